#include "cannedsite.h"
#include "delivery/siteprotocol.h"
#include "dialogs/dialogbox.h"
#include "loopbackpeers.h"
#include "mainwindow/mainwindow.h"
#include "relay/statusline.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// What ends the episode: the site started again, nothing (it mends by itself), or the user.
enum class Mend { SiteBack, Nothing, Password, Identifier };
Q_DECLARE_METATYPE(Mend)
Q_DECLARE_METATYPE(RelayState::Site)

// An episode of the results site, from its first failure to its end, as the window tells it: the
// relay's state, the status line, the site's picture, one panel that closes by itself, the
// counters and the log.
class TestEpisodes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void episodeIsToldOnceAndEndsByItself_data();
    void episodeIsToldOnceAndEndsByItself();
    void onlyTheFailingPageIsBlamedWhileTheOthersAnswer_data();
    void onlyTheFailingPageIsBlamedWhileTheOthersAnswer();

private:
    std::unique_ptr<TestConfig> config;
};

namespace {

QStringList openPanels(QWidget *window)
{
    QStringList texts;
    for (DialogBox *panel : window->findChildren<DialogBox *>()) {
        if (panel->isVisible())
            texts.append(panel->findChild<QLabel *>(QStringLiteral("label"))->text());
    }
    return texts;
}

bool showsPass(const MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("LabelInternetConnect"))->pixmap().toImage() ==
           QPixmap(QStringLiteral(":/pass.png")).toImage();
}

int count(const QString &text, const QString &line)
{
    return text.split(QLatin1Char('\n')).filter(line).size();
}

} // namespace

void TestEpisodes::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestEpisodes::init()
{
    forgetStoredPassword();
}

void TestEpisodes::episodeIsToldOnceAndEndsByItself_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("down");
    QTest::addColumn<Mend>("mend");
    QTest::addColumn<RelayState::Site>("site");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("panel");

    using Site = RelayState::Site;
    const QString noAnswer = QStringLiteral(
        "Le site web KESTRO ne répond pas (%0) : les envois attendent et seront refaits.");
    const QString failing = QStringLiteral(
        "Le site web KESTRO répond en erreur %0 : les envois sont gardés et seront refaits.");
    QTest::newRow("no answer")
        << QByteArrayList() << true << Mend::SiteBack << Site::Unreachable
        << "Site web injoignable depuis .* \\(connexion refusée\\) : 1 envoi en attente, nouvel "
           "essai dans \\d+ s"
        << noAnswer.arg(QStringLiteral("connexion refusée"));
    QTest::newRow("reply cut short")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"} << false
        << Mend::Nothing << Site::Unreachable
        << "Site web injoignable depuis .* \\(réponse interrompue\\) : 1 envoi en attente, "
           "nouvel essai dans \\d+ s"
        << noAnswer.arg(QStringLiteral("réponse interrompue"));
    QTest::newRow("500")
        << QByteArrayList{CannedSite::reply("500 Internal Server Error", "<p>Erreur</p>\nsuite")}
        << false << Mend::Nothing << Site::Failing
        << "Site web en erreur 500 depuis .* : 1 envoi en attente, nouvel essai dans \\d+ s"
        << failing.arg(500);
    QTest::newRow("503 twice then 200")
        << QByteArrayList{CannedSite::reply("503 Service Unavailable", ""),
                          CannedSite::reply("503 Service Unavailable", "")}
        << false << Mend::Nothing << Site::Failing
        << "Site web en erreur 503 depuis .* : 1 envoi en attente, nouvel essai dans \\d+ s"
        << failing.arg(503);
    QTest::newRow("401 then the right password")
        << QByteArrayList{CannedSite::reply("401 Unauthorized", "Refus")} << false << Mend::Password
        << Site::Refusing << "Le site web refuse l'identifiant ou le mot de passe : 1 envoi retenu"
        << QStringLiteral("Vous n'êtes pas autorisés à poster sous cet identifiant ou le mot "
                          "de passe n'est pas valide.");
    QTest::newRow("404 then the right identifier")
        << QByteArrayList{CannedSite::reply("404 Not Found", "")} << false << Mend::Identifier
        << Site::Refusing << "Le site web refuse l'identifiant ou le mot de passe : 1 envoi retenu"
        << QStringLiteral("Le serveur web ne connait pas l'identifiant club");
}

void TestEpisodes::episodeIsToldOnceAndEndsByItself()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, down);
    QFETCH(Mend, mend);
    QFETCH(RelayState::Site, site);
    QFETCH(QString, status);
    QFETCH(QString, panel);

    CannedSite canned;
    canned.responses = replies;
    const quint16 port = canned.serverPort();
    if (down)
        canned.close();
    config->writeRaw("[General]\naddress=http://127.0.0.1:" + QByteArray::number(port) +
                     "\nusername=club\n");
    MainWindow window;
    window.show();
    Relay *relay = window.relay();
    auto *statusLabel = window.findChild<QLabel *>(QStringLiteral("statusLabel"));
    auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("Aucun envoi n'attendait")));
    QTRY_COMPARE(statusLabel->text(), QStringLiteral("Site web : pas encore contacté"));

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("resetEventButton")),
                      Qt::LeftButton);
    QTRY_COMPARE(openPanels(&window),
                 QStringList{QStringLiteral("Retirer l'évènement «  » du site web ?")});
    for (DialogBox *question : window.findChildren<DialogBox *>())
        question->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_COMPARE(relay->state().site, site);
    QTRY_COMPARE(openPanels(&window), QStringList{panel});
    QVERIFY(!showsPass(window));
    QTRY_VERIFY2(QRegularExpression(QLatin1Char('^') + status + QLatin1Char('$'))
                     .match(statusLabel->toolTip())
                     .hasMatch(),
                 qPrintable(statusLabel->toolTip()));
    const bool held = site == RelayState::Site::Refusing;
    QCOMPARE(relay->state().waiting, 1);
    QCOMPARE(relay->state().refused, held ? 1 : 0);

    switch (mend) {
    case Mend::SiteBack:
        QVERIFY(canned.listen(QHostAddress::LocalHost, port));
        break;
    case Mend::Nothing:
        break;
    case Mend::Password:
    case Mend::Identifier: {
        auto *field =
            window.findChild<QLineEdit *>(mend == Mend::Password ? QStringLiteral("passwordEdit")
                                                                 : QStringLiteral("usernameEdit"));
        field->setText(QStringLiteral("corrigé"));
        emit field->editingFinished();
        break;
    }
    }

    QTRY_COMPARE_WITH_TIMEOUT(relay->state().site, RelayState::Site::Answering, 10000);
    QTRY_VERIFY(openPanels(&window).isEmpty());
    QTRY_VERIFY(showsPass(window));
    QTRY_COMPARE(statusLabel->text(), QStringLiteral("Site web : tout est remis"));
    QCOMPARE(relay->state().waiting, 0);
    QCOMPARE(relay->state().refused, 0);
    const QString text = log->toPlainText();
    QTRY_COMPARE(count(log->toPlainText(), QStringLiteral("Le site web KESTRO répond à nouveau : "
                                                          "1 envoi en attente a été remis.")),
                 1);
    // The site's page is told by its first line, once, however many times it was sent again.
    QVERIFY(!text.contains(QStringLiteral("suite")));
    QCOMPARE(count(text, QStringLiteral("Réponse du site web KESTRO: 50")),
             site == RelayState::Site::Failing ? 1 : 0);
}

void TestEpisodes::onlyTheFailingPageIsBlamedWhileTheOthersAnswer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<RelayState::Site>("site");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("panel");

    QTest::newRow("503") << CannedSite::reply("503 Service Unavailable", "")
                         << RelayState::Site::Failing << QStringLiteral("erreur 503")
                         << QStringLiteral("Le site web KESTRO répond en erreur 503 : les envois "
                                           "sont gardés et seront refaits.");
    QTest::newRow("reply cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")
        << RelayState::Site::Unreachable << QStringLiteral("réponse interrompue")
        << QStringLiteral("Le site web KESTRO ne répond pas (réponse interrompue) : les envois "
                          "attendent et seront refaits.");
}

// The rankings' page fails while the positions' answers: the status line, the log and the message
// name the rankings alone, until they pass again.
void TestEpisodes::onlyTheFailingPageIsBlamedWhileTheOthersAnswer()
{
    QFETCH(QByteArray, reply);
    QFETCH(RelayState::Site, site);
    QFETCH(QString, cause);
    QFETCH(QString, panel);

    const QByteArray rankings = SiteProtocol::pathFor(QStringLiteral("ranking")).toUtf8();
    CannedSite canned;
    canned.responseOf.insert(rankings, reply);
    config->writeRaw("[General]\naddress=" + canned.address().toUtf8() + "\nusername=club\n");
    MainWindow window;
    window.show();
    Relay *relay = window.relay();
    auto *statusLabel = window.findChild<QLabel *>(QStringLiteral("statusLabel"));
    auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    QTRY_COMPARE(statusLabel->text(), QStringLiteral("Site web : pas encore contacté"));
    ScoringPeer server;
    relay->setServerAddress(QStringLiteral("127.0.0.1"), server.serverPort());
    relay->connectToServer();
    QTRY_VERIFY(server.client);

    // Nothing else has answered yet: the site as a whole is blamed.
    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("ranking")}}));
    QTRY_COMPARE(relay->state().site, site);
    QVERIFY(relay->state().failingLines.isEmpty());
    QVERIFY(!statusLabel->toolTip().contains(QStringLiteral("ne passent plus")));
    QTRY_COMPARE(openPanels(&window), QStringList{panel});

    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("position")}}));
    QTRY_COMPARE(relay->state().failingLines, QStringList{QString::fromUtf8(rankings)});
    QCOMPARE(relay->state().site, site);
    QCOMPARE(relay->state().accepted, 1);
    const QString since = relay->state().failingLinesSince.toString(QStringLiteral("HH:mm"));
    QTRY_VERIFY2(QRegularExpression(QStringLiteral("^Site web : les classements ne passent plus "
                                                   "depuis %1 \\(%2\\) : 1 envoi en attente, "
                                                   "nouvel essai dans \\d+ s$")
                                        .arg(since, QRegularExpression::escape(cause)))
                     .match(statusLabel->toolTip())
                     .hasMatch(),
                 qPrintable(statusLabel->toolTip()));
    const QString blamed = QStringLiteral("Le site web KESTRO répond, mais les classements ne "
                                          "passent plus depuis %1 : ces envois sont gardés et "
                                          "seront refaits.")
                               .arg(since);
    QTRY_COMPARE(openPanels(&window), QStringList{blamed});
    QTRY_COMPARE(count(log->toPlainText(), blamed), 1);
    QVERIFY(!showsPass(window));

    // Other answers of the positions change nothing of it.
    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("position")}}));
    QTRY_COMPARE(relay->state().accepted, 2);
    QCOMPARE(relay->state().failingLines, QStringList{QString::fromUtf8(rankings)});
    QCOMPARE(openPanels(&window), QStringList{blamed});

    // The positions fail as well: the site as a whole is blamed again.
    const QByteArray positions = SiteProtocol::pathFor(QStringLiteral("position")).toUtf8();
    canned.responseOf.insert(positions, reply);
    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("position")}}));
    QTRY_VERIFY(relay->state().failingLines.isEmpty());
    QCOMPARE(relay->state().site, site);
    QTRY_COMPARE(openPanels(&window), QStringList{panel});
    QTRY_VERIFY(!statusLabel->toolTip().contains(QStringLiteral("ne passent plus")));

    canned.responseOf.clear();
    QTRY_COMPARE_WITH_TIMEOUT(relay->state().site, RelayState::Site::Answering, 30000);
    QVERIFY(relay->state().failingLines.isEmpty());
    QTRY_COMPARE(statusLabel->text(), QStringLiteral("Site web : tout est remis"));
    QTRY_VERIFY(openPanels(&window).isEmpty());
    QTRY_VERIFY(showsPass(window));
    QCOMPARE(relay->state().accepted, 4);
}

QTEST_MAIN(TestEpisodes)
#include "tst_episodes.moc"
