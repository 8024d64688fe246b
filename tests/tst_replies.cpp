#include "cannedsite.h"
#include "log/dayjournal.h"
#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "panelcloser.h"
#include "settings/passwordstore.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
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
    void largeReplyBodyIsShortInTheViewJournalAndOutput();
    void panelNamesTheIdentifierTheSiteRefused();
    void refusalOpensOnePanelUntilTheCredentialsChange();
    void passwordCorrectedWhileTheRefusedPostWasOnItsWaySendsItAgain();

private:
    // A window on the site at this port, once the keyring has answered.
    std::unique_ptr<MainWindow> openWindow(quint16 sitePort, const QByteArray &username);
    static void click(MainWindow &window, const char *button);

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

std::unique_ptr<MainWindow> TestReplies::openWindow(quint16 sitePort, const QByteArray &username)
{
    config->writeRaw("[General]\naddress=http://127.0.0.1:" + QByteArray::number(sitePort) +
                     "\nusername=" + username + "\n");
    auto window = std::make_unique<MainWindow>();
    QSignalSpy passwordRead(window.get(), &MainWindow::passwordLoaded);
    passwordRead.wait(5000);
    window->show();
    return window;
}

void TestReplies::click(MainWindow &window, const char *button)
{
    QTest::mouseClick(window.findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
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
        << QStringList{QStringLiteral("AB… (3 octets de plus)"), ok} << true << QStringList();
    QTest::newRow("one byte after the first NUL")
        << CannedSite::reply("200 OK", QByteArray("AB\0", 3))
        << QStringList{QStringLiteral("AB… (1 octet de plus)"), ok} << true << QStringList();
    QTest::newRow("500 with an error page")
        << CannedSite::reply("500 Internal Server Error", "<html><body>Erreur</body></html>")
        << QStringList{QStringLiteral("<html><body>Erreur</body></html>"),
                       QStringLiteral("Réponse du site web KESTRO: 500")}
        << false
        << QStringList{QStringLiteral("Le site web KESTRO répond en erreur 500 : les envois sont "
                                      "gardés et seront refaits.")};
    const QString moved = QStringLiteral(
        "Le site web KESTRO a répondu 302 : les envois sont retenus. Vérifiez l'adresse du site.");
    QTest::newRow("302 is not followed but holds")
        << CannedSite::reply("302 Found", "", "Location: http://127.0.0.1:1/ailleurs\r\n")
        << QStringList{moved} << false << QStringList{moved};
    QTest::newRow("413 is final")
        << CannedSite::reply("413 Payload Too Large", "")
        << QStringList{QStringLiteral(
               "Le site web KESTRO a refusé la demande d'effacement de l'évènement (0 octet "
               "envoyé) : réponse 413. Cet envoi est abandonné.")}
        << true << QStringList();
    QTest::newRow("401") << CannedSite::reply("401 Unauthorized", "Refus")
                         << QStringList{QStringLiteral("Refus"),
                                        QStringLiteral("Mauvais mot de passe !")}
                         << false
                         << QStringList{QStringLiteral(
                                "Vous n'êtes pas autorisés à poster sous cet identifiant ou le "
                                "mot de passe n'est pas valide.")};
    QTest::newRow("403") << CannedSite::reply("403 Forbidden", "")
                         << QStringList{QStringLiteral("Mauvais mot de passe !")} << false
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
    // The outbox's line at its opening comes before the request's.
    QTRY_VERIFY(log->toPlainText().contains(
        QStringLiteral("Aucun envoi n'attendait depuis la dernière fois.")));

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

// A page of 1 MiB, with line breaks and markup, as a failing site may send: its first line shows.
void TestReplies::largeReplyBodyIsShortInTheViewJournalAndOutput()
{
    const QByteArray body = "<b>Erreur</b>\nligne 2\r\n" + QByteArray(1024 * 1024, 'x');
    CannedSite site(CannedSite::reply("200 OK", body));
    MessageCapture capture;
    const auto window = openWindow(site.serverPort(), "club");
    PanelCloser closer(window.get());
    click(*window, "resetEventButton");

    // Its first line only.
    const QString line = QStringLiteral("<b>Erreur</b>… (%1 octets de plus)")
                             .arg(QLocale(QLocale::French).toString(body.size() - 13));
    auto *log = window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("Réponse du site web KESTRO: OK")));
    const QStringList viewLines =
        log->toPlainText().split(QLatin1Char('\n')).filter(QStringLiteral("<b>Erreur</b>"));
    QCOMPARE(viewLines.size(), 1);
    QCOMPARE(viewLines.first().mid(13), line);

    QFile journal(DayJournal().path(QDate::currentDate()));
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QStringList journalLines = QString::fromUtf8(journal.readAll())
                                         .split(QLatin1Char('\n'))
                                         .filter(QStringLiteral("<b>Erreur</b>"));
    QCOMPARE(journalLines.size(), 1);
    QCOMPARE(journalLines.first().mid(13), line);

    const QStringList output = capture.lines().filter(QStringLiteral("Reply body:"));
    QCOMPARE(output.size(), 1);
    QCOMPARE(
        output.first(),
        QStringLiteral("DEBUG Reply body: <b>Erreur</b> (%1 more bytes)").arg(body.size() - 13));
}

// The panel names the identifier the site refused, not one typed since and not yet confirmed;
// once it is confirmed, the held post goes with it.
void TestReplies::panelNamesTheIdentifierTheSiteRefused()
{
    CannedSite site(CannedSite::reply("404 Not Found", ""));
    site.holding = true;
    const auto window = openWindow(site.serverPort(), "avant");
    PanelCloser closer(window.get());
    click(*window, "resetEventButton");
    QTRY_COMPARE(site.requests.size(), 1);
    auto *identifier = window->findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
    identifier->setText(QStringLiteral("après"));
    site.answerHeld();
    QTRY_COMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen.first(),
             QStringLiteral("Le serveur web ne connait pas l'identifiant avant"));
    QTRY_VERIFY(
        window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))
            ->toPlainText()
            .contains(QStringLiteral("Impossible de trouver l'URL http://127.0.0.1:%1/hide.php")
                          .arg(site.serverPort())));
    QCOMPARE(site.requests.size(), 1);

    QTest::keyClick(identifier, Qt::Key_Return);
    QTRY_COMPARE(site.requests.size(), 2);
    QVERIFY(site.requests.at(1).body.startsWith("username=apr%C3%A8s&"));
    QTRY_COMPARE(closer.seen.size(), 2);
    QCOMPARE(closer.seen.at(1),
             QStringLiteral("Le serveur web ne connait pas l'identifiant après"));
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

// The refusal of the old password comes after the new one was typed: the post goes again with the
// new one at once, and there is nothing to tell.
void TestReplies::passwordCorrectedWhileTheRefusedPostWasOnItsWaySendsItAgain()
{
    CannedSite site;
    site.responses = {CannedSite::reply("401 Unauthorized", "")};
    site.holding = true;
    const auto window = openWindow(site.serverPort(), "club");
    PanelCloser closer(window.get());
    click(*window, "resetEventButton");
    QTRY_COMPARE(site.requests.size(), 1);
    auto *password = window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QTest::keyClicks(password, QStringLiteral("juste"));
    QTest::keyClick(password, Qt::Key_Return);
    site.answerHeld();

    QTRY_COMPARE(site.requests.size(), 2);
    QCOMPARE(site.requests.at(0).body, QByteArray("username=club&password="));
    QCOMPARE(site.requests.at(1).body, QByteArray("username=club&password=juste"));
    QTRY_VERIFY(window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))
                    ->toPlainText()
                    .contains(QStringLiteral("Réponse du site web KESTRO: OK")));
    QVERIFY(closer.seen.isEmpty());
}

QTEST_MAIN(TestReplies)
#include "tst_replies.moc"
