#include "cannedsite.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/passwordstore.h"
#include "panelcloser.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Each kind of reply of the results web site against its status log lines, picture and panel.
class TestReplies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void replyIsReportedByItsStatusAndBody_data();
    void replyIsReportedByItsStatusAndBody();
    void panelNamesTheIdentifierAsItReadsNow();
    void refusalOpensOnePanelUntilTheCredentialsChange();

private:
    std::unique_ptr<TestConfig> config;
};

void TestReplies::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

// A password left in the keyring by another program of the suite would reach the field whenever the
// keyring answers, after a refusal too, and send the refused post again with it.
void TestReplies::init()
{
    forgetStoredPassword();
}

void TestReplies::replyIsReportedByItsStatusAndBody_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QStringList>("panels");

    const QString ok = QStringLiteral("Réponse du site web KESTRO: OK");
    QTest::newRow("200 without body")
        << CannedSite::reply("200 OK", "") << QStringList{ok} << true << QStringList();
    QTest::newRow("200 with body OK")
        << CannedSite::reply("200 OK", "OK") << QStringList{QStringLiteral("OK"), ok} << true
        << QStringList();
    QTest::newRow("body cut at its first NUL")
        << CannedSite::reply("200 OK", QByteArray("AB\0CD", 5))
        << QStringList{QStringLiteral("AB"), ok} << true << QStringList();
    QTest::newRow("500 with an error page")
        << CannedSite::reply("500 Internal Server Error", "<html><body>Erreur</body></html>")
        << QStringList{QStringLiteral("<html><body>Erreur</body></html>"),
                       QStringLiteral("Réponse du site web KESTRO: 500")}
        << true << QStringList();
    QTest::newRow("302 is not followed")
        << CannedSite::reply("302 Found", "", "Location: http://127.0.0.1:1/ailleurs\r\n")
        << QStringList{QStringLiteral("Réponse du site web KESTRO: 302")} << true << QStringList();
    QTest::newRow("401") << CannedSite::reply("401 Unauthorized", "Refus")
                         << QStringList{QStringLiteral("Refus"),
                                        QStringLiteral("Mauvais mot de passe !")}
                         << false
                         << QStringList{QStringLiteral(
                                "Vous n'êtes pas autorisés à poster sous cet identifiant ou le "
                                "mot de passe n'est pas valide.")};
}

void TestReplies::replyIsReportedByItsStatusAndBody()
{
    QFETCH(QByteArray, response);
    QFETCH(QStringList, lines);
    QFETCH(bool, pass);
    QFETCH(QStringList, panels);

    CannedSite site(response);
    config->writeRaw("[General]\naddress=http://127.0.0.1:" +
                     QByteArray::number(site.serverPort()) + "\nusername=club\n");
    MainWindow window;
    window.show();
    PanelCloser closer(&window);
    auto *picture = window.findChild<QLabel *>(QStringLiteral("LabelInternetConnect"));
    picture->setPixmap(QPixmap(pass ? QStringLiteral(":/fail.png") : QStringLiteral(":/pass.png")));
    auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("resetEventButton")),
                      Qt::LeftButton);
    const QString request = QStringLiteral("Demande au site web KESTRO: Effacer évènement...");
    auto reported = [log, request] {
        QStringList after;
        bool seen = false;
        for (const QString &line : log->toPlainText().split(QLatin1Char('\n'))) {
            if (seen)
                after.append(line.mid(13));
            seen = seen || line.endsWith(request);
        }
        return after;
    };
    QTRY_COMPARE(reported().size(), lines.size());
    QCOMPARE(reported(), lines);
    QTRY_COMPARE(closer.seen, panels);
    QCOMPARE(site.requests.size(), 1);
    QCOMPARE(picture->pixmap().toImage(),
             QPixmap(pass ? QStringLiteral(":/pass.png") : QStringLiteral(":/fail.png")).toImage());
}

void TestReplies::panelNamesTheIdentifierAsItReadsNow()
{
    CannedSite site(CannedSite::reply("404 Not Found", ""));
    config->writeRaw("[General]\naddress=http://127.0.0.1:" +
                     QByteArray::number(site.serverPort()) + "\nusername=avant\n");
    MainWindow window;
    window.show();
    PanelCloser closer(&window);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("resetEventButton")),
                      Qt::LeftButton);
    window.findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(QStringLiteral("après"));
    QTRY_COMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen.first(),
             QStringLiteral("Le serveur web ne connait pas l'identifiant après"));
    QTRY_VERIFY(
        window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))
            ->toPlainText()
            .contains(QStringLiteral("Impossible de trouver l'URL http://127.0.0.1:%1/hide.php")
                          .arg(site.serverPort())));
}

// One panel per refusal: the posts that follow wait behind the refused one, and the panel opens
// again only once the user has changed the identifier or the password.
void TestReplies::refusalOpensOnePanelUntilTheCredentialsChange()
{
    CannedSite site(CannedSite::reply("401 Unauthorized", ""));
    config->writeRaw(
        "[General]\naddress=http://127.0.0.1:" + QByteArray::number(site.serverPort()) + "\n");
    MainWindow window;
    window.show();
    PanelCloser closer(&window);
    auto *button = window.findChild<QPushButton *>(QStringLiteral("resetEventButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(closer.seen.size(), 1);
    // Pressed again, the button sends the refused post once more; the refusal goes on.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(site.requests.size(), 2);
    QCOMPARE(site.requests.at(1).body, site.requests.at(0).body);

    auto *password = window.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QTest::keyClicks(password, QStringLiteral("autre"));
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_COMPARE(site.requests.size(), 3);
    QTRY_COMPARE(closer.seen.size(), 2);
    QCOMPARE(site.requests.at(2).body, QByteArray("username=&password=autre"));
}

QTEST_MAIN(TestReplies)
#include "tst_replies.moc"
