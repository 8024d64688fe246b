/*
 * Runs the relay against a site that gives ready-made replies and checks what each reply leads to.
 * Each test starts a CannedSite, starts the relay on it through startRelay(), calls withdraw() to
 * send a request, then compares the rig's log, raised alerts and state with what is expected.
 * Replies arrive asynchronously, so the checks wait with the QTRY macros before exact values are
 * compared. Two tests hold the first reply back and change the credentials meanwhile, which fixes
 * the order of the two events.
 */
#include "cannedsite.h"
#include "messagecapture.h"
#include "relayrig.h"
#include "testconfig.h"

#include <QLocale>
#include <QTest>

#include <memory>

// Each kind of reply of the results web site against the relay's log lines, its state and its
// alerts.
class TestReplies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void replyIsReportedByItsStatusAndBody_data();
    void replyIsReportedByItsStatusAndBody();
    void largeReplyBodyIsShortInTheLogAndOutput();
    void alertNamesTheIdentifierTheSiteRefused();
    void refusalRaisesOneAlertUntilTheCredentialsChange();
    void passwordCorrectedWhileTheRefusedPostWasOnItsWaySendsItAgain();

private:
    // A relay on the site at this port, with these credentials.
    void startRelay(const CannedSite &site, const QString &username,
                    const QString &password = QString());

    // Declared before rig, which is built from it: members are destroyed in reverse order, so
    // config outlives a rig still there at the end.
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<RelayRig> rig;
};

void TestReplies::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

// QTest calls this before each test function and each data row, so the log lines and alerts
// collected for one row are not counted in the next.
void TestReplies::init()
{
    rig = std::make_unique<RelayRig>(*config);
}

// Runs after the test function has returned, when its local CannedSite is already gone: the relay
// is taken down with no site left to answer it. QTest also calls it after a failed check, so a
// failure leaves no relay running into the next row.
void TestReplies::cleanup()
{
    rig.reset();
}

void TestReplies::startRelay(const CannedSite &site, const QString &username,
                             const QString &password)
{
    rig->start(site.address(), username, password);
    // The outbox's line at its opening comes before the request's.
    QTRY_VERIFY(
        rig->log.contains(QStringLiteral("Aucun envoi n'attendait depuis la dernière fois.")));
}

void TestReplies::replyIsReportedByItsStatusAndBody_data()
{
    // The columns are the raw HTTP reply, the log lines expected after the request's own, whether
    // the site must then count as Answering, and the full text of the alerts.
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QStringList>("alerts");

    const QString ok = QStringLiteral("Réponse du site web KESTRO: OK");
    QTest::newRow("200 without body")
        << CannedSite::reply("200 OK", "") << QStringList{ok} << true << QStringList();
    QTest::newRow("200 with body OK")
        << CannedSite::reply("200 OK", "OK") << QStringList{QStringLiteral("OK"), ok} << true
        << QStringList();
    // The length is passed to QByteArray because a plain C string would end at the NUL. Of the 5
    // bytes, 2 are shown and 3 are counted as left out: the NUL itself, C and D.
    QTest::newRow("body cut at its first NUL")
        << CannedSite::reply("200 OK", QByteArray("AB\0CD", 5))
        << QStringList{QStringLiteral("AB… (3 octets de plus)"), ok} << true << QStringList();
    // Here only the NUL is left out, 3 - 2 = 1, which checks the singular "octet".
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
    // The relay must not go to the Location given. The same text is expected as log line and as
    // alert, and the site does not count as answering.
    QTest::newRow("302 is not followed but holds")
        << CannedSite::reply("302 Found", "", "Location: http://127.0.0.1:1/ailleurs\r\n")
        << QStringList{moved} << false << QStringList{moved};
    // Unlike the other error replies here, a 413 drops the post instead of keeping it: the log
    // says so, no alert is raised and the site still counts as answering.
    QTest::newRow("413 is final")
        << CannedSite::reply("413 Payload Too Large", "")
        << QStringList{QStringLiteral(
               "Le site web KESTRO a refusé la demande d'effacement de l'évènement (0 octet "
               "envoyé) : réponse 413. Cet envoi est abandonné.")}
        << true << QStringList();
    // The body is logged before the verdict, and the alert has a text of its own, longer than the
    // log line.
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
    QFETCH(QStringList, alerts);

    CannedSite site(response);
    startRelay(site, QStringLiteral("club"));
    rig->relay->withdraw();
    const QString request = QStringLiteral("Demande au site web KESTRO: Effacer évènement...");
    // Gives the log lines that follow the request's, whose index plus one skips the request
    // itself. The log is read afresh at each call, so the QTRY check below sees lines as they
    // come.
    auto reported = [this, request] {
        return rig->log.mid(rig->log.indexOf(request) + 1);
    };
    // Waits on the number of lines first, then compares the content once, so that a wrong text is
    // reported at once instead of after the whole waiting time.
    QTRY_COMPARE(reported().size(), lines.size());
    QCOMPARE(reported(), lines);
    QTRY_COMPARE(rig->raised, alerts);
    // One request only: at this point no reply, not even the 500 whose post is to be sent again,
    // has led to a second one.
    QCOMPARE(site.requests.size(), 1);
    QCOMPARE(rig->state().site == RelayState::Site::Answering, pass);
}

// A page of 1 MiB, with line breaks and markup, as a failing site may send: its first line shows.
void TestReplies::largeReplyBodyIsShortInTheLogAndOutput()
{
    // The first line is 13 bytes long, the line break is not part of it. The whole body is 13 + 10
    // + 1048576 = 1048599 bytes, so both messages must count 1048586 more: the log with French
    // digit grouping, the debug output with plain digits.
    const QByteArray body = "<b>Erreur</b>\nligne 2\r\n" + QByteArray(1024 * 1024, 'x');
    CannedSite site(CannedSite::reply("200 OK", body));
    MessageCapture capture;
    startRelay(site, QStringLiteral("club"));
    rig->relay->withdraw();

    // Its first line only.
    const QString line = QStringLiteral("<b>Erreur</b>… (%1 octets de plus)")
                             .arg(QLocale(QLocale::French).toString(body.size() - 13));
    QTRY_VERIFY(rig->log.contains(QStringLiteral("Réponse du site web KESTRO: OK")));
    QCOMPARE(rig->log.filter(QStringLiteral("<b>Erreur</b>")), QStringList{line});

    const QStringList output = capture.lines().filter(QStringLiteral("Reply body:"));
    QCOMPARE(output.size(), 1);
    QCOMPARE(
        output.first(),
        QStringLiteral("DEBUG Reply body: <b>Erreur</b> (%1 more bytes)").arg(body.size() - 13));
}

// The alert names the identifier the site refused, not one given since and not yet confirmed;
// once it is confirmed, the held post goes with it.
void TestReplies::alertNamesTheIdentifierTheSiteRefused()
{
    CannedSite site(CannedSite::reply("404 Not Found", ""));
    // The site keeps its reply until answerHeld(), so the credentials change while the request is
    // surely under way.
    site.holding = true;
    startRelay(site, QStringLiteral("avant"));
    rig->relay->withdraw();
    QTRY_COMPARE(site.requests.size(), 1);
    rig->relay->setCredentials(QStringLiteral("après"), QString());
    site.answerHeld();
    QTRY_COMPARE(rig->raised,
                 QStringList{QStringLiteral("Le serveur web ne connait pas l'identifiant avant")});
    QTRY_VERIFY(rig->log.contains(
        QStringLiteral("Impossible de trouver l'URL %1/hide.php").arg(site.address())));
    QCOMPARE(rig->state().site, RelayState::Site::Refusing);
    // Still one request: setCredentials() alone must not send the held post again, that waits for
    // confirmCredentials().
    QCOMPARE(site.requests.size(), 1);

    rig->relay->confirmCredentials();
    QTRY_COMPARE(site.requests.size(), 2);
    // The body is built anew from the confirmed identifier, percent-encoded as UTF-8: è is the two
    // bytes C3 A8.
    QVERIFY(site.requests.at(1).body.startsWith("username=apr%C3%A8s&"));
    QTRY_COMPARE(rig->raised.size(), 2);
    QCOMPARE(rig->raised.at(1),
             QStringLiteral("Le serveur web ne connait pas l'identifiant après"));
}

// One alert per refusal: the posts that follow wait behind the refused one, and the alert is
// raised again only once the identifier or the password has changed.
void TestReplies::refusalRaisesOneAlertUntilTheCredentialsChange()
{
    CannedSite site(CannedSite::reply("401 Unauthorized", ""));
    startRelay(site, QString());
    rig->relay->withdraw();
    QTRY_COMPARE(rig->raised.size(), 1);
    QCOMPARE(rig->open.size(), 1);
    // Asked again, the request goes once more; the refusal goes on.
    rig->relay->withdraw();
    QTRY_COMPARE(site.requests.size(), 2);
    QCOMPARE(site.requests.at(1).body, site.requests.at(0).body);
    // The second request having reached the site does not mean that its refusal has been handled.
    // Waiting for this count first makes the next check meaningful: the second refusal is in, and
    // there is still one alert.
    QTRY_COMPARE(rig->state().refused, 2);
    QCOMPARE(rig->raised.size(), 1);

    // Only the password changes, the identifier stays empty. The site refuses again, and this
    // refusal must raise the second alert.
    rig->relay->setCredentials(QString(), QStringLiteral("autre"));
    rig->relay->confirmCredentials();
    QTRY_COMPARE(site.requests.size(), 3);
    QTRY_COMPARE(rig->raised.size(), 2);
    QCOMPARE(site.requests.at(2).body, QByteArray("username=&password=autre"));
}

// The refusal of the old password comes after the new one was given: the post goes again with the
// new one at once, and there is nothing to tell.
void TestReplies::passwordCorrectedWhileTheRefusedPostWasOnItsWaySendsItAgain()
{
    CannedSite site;
    // Only the first request is given a 401; the next one is expected to be accepted.
    site.responses = {CannedSite::reply("401 Unauthorized", "")};
    site.holding = true;
    startRelay(site, QStringLiteral("club"));
    rig->relay->withdraw();
    QTRY_COMPARE(site.requests.size(), 1);
    rig->relay->setCredentials(QStringLiteral("club"), QStringLiteral("juste"));
    // Confirmed before answerHeld(), so the refusal that comes back concerns credentials no longer
    // in use. In the other order this would be an ordinary refusal, with its alert.
    rig->relay->confirmCredentials();
    site.answerHeld();

    QTRY_COMPARE(site.requests.size(), 2);
    QCOMPARE(site.requests.at(0).body, QByteArray("username=club&password="));
    QCOMPARE(site.requests.at(1).body, QByteArray("username=club&password=juste"));
    QTRY_VERIFY(rig->log.contains(QStringLiteral("Réponse du site web KESTRO: OK")));
    QCOMPARE(rig->state().site, RelayState::Site::Answering);
    // Checked after the OK line, when both replies have been handled, so an alert from the first
    // refusal would show by now.
    QVERIFY(rig->raised.isEmpty());
}

QTEST_GUILESS_MAIN(TestReplies)
#include "tst_replies.moc"
