#include "relay/relay.h"
#include "settings/settingskeys.h"
#include "testconfig.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// The relay without a window: where its first connection goes, what it resumes, the servers it
// offers, and that nothing reaches its workers once it has stopped.
class TestRelayStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectionOpenAtTheEndOpensAgainAtStart_data();
    void connectionOpenAtTheEndOpensAgainAtStart();
    void serversTakingTurnsAreLoggedOnceAndOffered();
    void callsAfterStopReachNoWorker();
    void takenDiscoveryPortRaisesOneAlert();

private:
    std::unique_ptr<TestConfig> config;
};

namespace {

int count(const QSignalSpy &logged, const QString &start)
{
    int n = 0;
    for (const QList<QVariant> &line : logged)
        n += line.first().toString().startsWith(start) ? 1 : 0;
    return n;
}

} // namespace

void TestRelayStart::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestRelayStart::connectionOpenAtTheEndOpensAgainAtStart_data()
{
    QTest::addColumn<bool>("resume");
    QTest::newRow("ended while connected") << true;
    QTest::newRow("disconnected by the user") << false;
}

void TestRelayStart::connectionOpenAtTheEndOpensAgainAtStart()
{
    QFETCH(bool, resume);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    config->writeRaw("[General]\nhost=127.0.0.1\nport=" + QByteArray::number(server.serverPort()) +
                     "\nresume=" + (resume ? "true" : "false") + "\n");
    {
        Relay relay;
        relay.start();
        // The stored server is the one to use until another is announced.
        QCOMPARE(relay.state().host, QStringLiteral("127.0.0.1"));
        QCOMPARE(relay.state().port, int(server.serverPort()));
        if (!resume) {
            QVERIFY(!server.waitForNewConnection(1500));
            QCOMPARE(relay.state().link, RelayState::Link::NotDetected);
            return;
        }
        QTRY_COMPARE(relay.state().link, RelayState::Link::Connected);
        QVERIFY(server.hasPendingConnections());
        // Ended by the application, not the user: the next start resumes too.
        relay.stop();
    }
    QVERIFY(QSettings().value(SettingsKeys::resume).toBool());

    Relay relay;
    relay.start();
    QTRY_COMPARE(relay.state().link, RelayState::Link::Connected);
    relay.disconnectFromServer();
    QTRY_COMPARE(relay.state().link, RelayState::Link::Stopped);
    QVERIFY(!QSettings().value(SettingsKeys::resume).toBool());
}

void TestRelayStart::serversTakingTurnsAreLoggedOnceAndOffered()
{
    config->writeRaw("[General]\n");
    Relay relay;
    QSignalSpy logged(&relay, &Relay::logged);
    relay.start();
    QUdpSocket sender;
    // Two servers announcing in turn, as often as the listener passes them on.
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray port : {"8093", "9093"}) {
            const QString address = QStringLiteral("127.0.0.1:") + QString::fromLatin1(port);
            // Sent again until heard: the listener may not have its socket yet.
            QTRY_VERIFY((sender.writeDatagram("KESTRO,1.0,scoring,127.0.0.1,tcp," + port,
                                              QHostAddress::LocalHost, 5433),
                         relay.recentServers().value(0) == address));
        }
    }
    QCOMPARE(relay.recentServers(),
             (QStringList{QStringLiteral("127.0.0.1:9093"), QStringLiteral("127.0.0.1:8093")}));
    QCOMPARE(count(logged, QStringLiteral("Serveur KESTRO détecté à l'adresse: 127.0.0.1:8093")),
             1);
    QCOMPARE(count(logged, QStringLiteral("Serveur KESTRO détecté à l'adresse: 127.0.0.1:9093")),
             1);

    // The user's choice holds until another server is announced.
    QVERIFY(relay.chooseServer(QStringLiteral("stand-tir.local:7000")));
    QCOMPARE(relay.state().host, QStringLiteral("stand-tir.local"));
    QCOMPARE(relay.state().port, 7000);
    QVERIFY(!relay.chooseServer(QStringLiteral("stand-tir.local")));
    QCOMPARE(relay.state().port, 7000);
}

void TestRelayStart::callsAfterStopReachNoWorker()
{
    config->writeRaw("[General]\n");
    Relay relay;
    relay.start();
    relay.stop();
    // A window closing leaves its fields, which passes them on.
    relay.setCredentials(QStringLiteral("club"), QStringLiteral("secret"));
    relay.confirmCredentials();
    relay.setSiteAddress(QStringLiteral("http://127.0.0.1:1"));
    relay.releasePosts();
    relay.withdraw();
    relay.connectToServer();
    relay.disconnectFromServer();
    QCOMPARE(relay.state().link, RelayState::Link::NotDetected);
}

// What the window shows: one message and one log line, and the state keeps the reason.
void TestRelayStart::takenDiscoveryPortRaisesOneAlert()
{
    config->writeRaw("[General]\n");
    QUdpSocket first;
    QUdpSocket second;
    QVERIFY(first.bind(QHostAddress::Any, 5433));
    QVERIFY(second.bind(QHostAddress::Any, 5434));
    Relay relay;
    QSignalSpy logged(&relay, &Relay::logged);
    QSignalSpy alerts(&relay, &Relay::alertRaised);
    relay.start();
    QTRY_COMPARE(alerts.size(), 1);
    const QString text = alerts.first().at(1).toString();
    QVERIFY2(text.startsWith(QStringLiteral("Le port 5433 est déjà pris par un autre programme, le "
                                            "port 5434 aussi")),
             qPrintable(text));
    QCOMPARE(alerts.first().at(0).value<Relay::Alert>(), Relay::Alert::ServerLink);
    QCOMPARE(relay.state().discoveryProblem, text);
    QCOMPARE(count(logged, text), 1);
}

QTEST_GUILESS_MAIN(TestRelayStart)
#include "tst_relaystart.moc"
