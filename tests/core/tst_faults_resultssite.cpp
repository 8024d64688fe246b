#include "cannedsite.h"
#include "delivery/deliveryengine.h"
#include "delivery/transfer.h"
#include "faultrig.h"
#include "slowsite.h"

using namespace FaultRigTexts;

// The results web site misbehaves: each document still gets exactly one report, and the relay
// goes on once the site behaves again.
class TestFaultsResultsSite : public QObject, public FaultRig
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpRig(); }
    void cleanup() { tearDownTest(); }

    void replyCutShortIsReportedAsNoAnswer_data();
    void replyCutShortIsReportedAsNoAnswer();
    void slowSiteAnswersEveryDocumentOfABurstInOrder();
    void replyPastTheDeadlineIsToldOnceAndSentUntilTheSiteIsMended();
};

void TestFaultsResultsSite::replyCutShortIsReportedAsNoAnswer_data()
{
    QTest::addColumn<QByteArray>("cut");

    QTest::newRow("closed before answering") << QByteArray();
    QTest::newRow("closed inside the status line") << QByteArray("HTTP/1.1 20");
    QTest::newRow("closed inside the headers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConn");
    QTest::newRow("closed after a 200 header")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    QTest::newRow("closed in the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nOK");
    QTest::newRow("chunked body that never ends")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n");
}

void TestFaultsResultsSite::replyCutShortIsReportedAsNoAnswer()
{
    QFETCH(QByteArray, cut);

    CannedSite cuttingSite(cut);
    startRelay(QStringLiteral("http://127.0.0.1:%1").arg(cuttingSite.serverPort()));
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;

    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("ranking")}}));
    QTRY_COMPARE(lines(cutLine), 1);
    QTRY_COMPARE(alerts(), QStringList{cutAlert});
    QCOMPARE(log().filter(QStringLiteral("Réponse du site web")), QStringList());
    QVERIFY(state().site != RelayState::Site::Answering);

    // The site recovers: the cut document is sent again, and the next one is posted too.
    cuttingSite.response = CannedSite::ok();
    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("matches")}}));
    QTRY_COMPARE(lines(okLine), 2);
    QCOMPARE(cuttingSite.requests.size(), 3);
    QCOMPARE(lines(cutLine), 1);
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(state().site, RelayState::Site::Answering);
}

// One request per endpoint at a time: a burst waits its turn behind the slow answers, the relay's
// thread stays responsive, no document is given up unsent and each endpoint gets its documents in
// order.
void TestFaultsResultsSite::slowSiteAnswersEveryDocumentOfABurstInOrder()
{
    const int burst = 60;
    startSite({QStringLiteral("--delay-ms"), QStringLiteral("500")});
    startRelay(site->address);
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;

    const QStringList kinds = {QStringLiteral("ranking"), QStringLiteral("position"),
                               QStringLiteral("matches")};
    QByteArray stream;
    for (int i = 0; i < burst; ++i)
        stream += framed(
            {{QStringLiteral("dataType"), kinds.at(i % kinds.size())}, {QStringLiteral("n"), i}});
    server.client->write(stream);

    const auto reports = [this] {
        return lines(okLine) + lines(siteDownLine);
    };
    QTRY_VERIFY_WITH_TIMEOUT(reports() >= burst / 4, 30000);
    int reportsWhenRun = -1;
    QMetaObject::invokeMethod(
        relay(), [&] { reportsWhenRun = reports(); }, Qt::QueuedConnection);
    QTRY_VERIFY(reportsWhenRun >= 0);
    QVERIFY2(reportsWhenRun < burst, "the relay's event loop did not answer during the burst");

    QTRY_COMPARE_WITH_TIMEOUT(reports(), burst, 60000);
    QCOMPARE(lines(sendingLine), burst);
    QCOMPARE(lines(siteDownLine), 0);
    QVERIFY(alerts().isEmpty());
    QList<int> received;
    for (const QJsonDocument &document : site->documents())
        received.append(document.object().value(QLatin1String("n")).toInt());
    for (int kind = 0; kind < kinds.size(); ++kind) {
        QList<int> ofKind;
        QList<int> expected;
        for (int n : received) {
            if (n % kinds.size() == kind)
                ofKind.append(n);
        }
        for (int i = kind; i < burst; i += kinds.size())
            expected.append(i);
        QCOMPARE(ofKind, expected);
    }

    relaysOnANewConnection();
}

// The site trickles its reply: the document is not stuck behind it, the user is told once, and it
// reaches the site once the site answers whole again.
void TestFaultsResultsSite::replyPastTheDeadlineIsToldOnceAndSentUntilTheSiteIsMended()
{
    const QString lateLine =
        QStringLiteral("Le site web KESTRO n'a pas fini de répondre à temps : "
                       "l'envoi sera refait jusqu'à ce que sa réponse arrive.");
    const QString lateAlert = QStringLiteral("Le site web KESTRO ne termine pas ses réponses. Les "
                                             "envois sont gardés et seront refaits.");
    SlowSite slowSite(SlowSite::Trickling);
    DeliveryEngine::setReplyDeadline(800);
    startRelay(slowSite.address());
    DeliveryEngine::setReplyDeadline(Transfer::deadlineMs);
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;

    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("ranking")}}));
    QTRY_COMPARE_WITH_TIMEOUT(slowSite.requests, 2, 10000);
    QCOMPARE(lines(lateLine), 1);
    QCOMPARE(alerts(), QStringList{lateAlert});
    QVERIFY(state().site != RelayState::Site::Answering);

    // The second try is late too, and said no more; the third is answered.
    slowSite.mended = true;
    QTRY_COMPARE_WITH_TIMEOUT(lines(okLine), 1, 10000);
    QCOMPARE(slowSite.requests, 3);
    QCOMPARE(lines(lateLine), 1);
    QCOMPARE(lines(siteDownLine), 0);
    QCOMPARE(alerts(), QStringList{lateAlert});
    QCOMPARE(state().site, RelayState::Site::Answering);
}

QTEST_GUILESS_MAIN(TestFaultsResultsSite)
#include "tst_faults_resultssite.moc"
