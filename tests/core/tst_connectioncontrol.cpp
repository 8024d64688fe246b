/*
 * Takes a relay through finding, joining, losing and leaving a scoring server, and checks the
 * status text, log lines, alerts and state that result. init() gives each test a new relay and a
 * new listener on loopback; the TestConfig is made once and shared. A test sends announcements as
 * UDP datagrams, asks the relay to connect, and gets the server's end of the connection in
 * `accepted`. The relay's answers arrive through the event loop, so tests first wait with a QTRY_
 * macro for an effect they expect, then check the rest with plain comparisons.
 */
#include "messagecapture.h"
#include "relay/statusline.h"
#include "relayrig.h"
#include "testconfig.h"

#include <QDir>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// The relay's side of the scoring server link, against a real listener on loopback and real
// announcements on the discovery port.
class TestConnectionControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectBeforeAnyAnnouncementUsesTheDefaultAddress();
    void announcementShowsTheServerAndAllowsConnecting();
    void userDisconnectRaisesNoAlert();
    void serverCloseGivesOneAlertAndOneLineThenReconnects();
    void disconnectDuringTheAttemptsStopsThem_data();
    void disconnectDuringTheAttemptsStopsThem();
    void announcementWhileConnectedWaitsForTheNextConnection();
    void lossAfterAnotherAnnouncementNamesTheLostServer();
    void reconnectionFollowsOnlyTheUsersServer();
    void announcementFloodDuringReconnectionIsBounded();

private:
    void sendAnnouncement(const QByteArray &host, quint16 port);
    void announce(quint16 port);
    void connectToTheServer();
    QStringList log() const;
    QString lastLine() const;
    int lines(const QString &prefix) const;
    // The link as the status line names it.
    QString linkText() const { return StatusLine::link(rig->state()); }
    // What the user may ask: to connect, or to disconnect (the link is open or being reopened).
    bool connectable() const;
    bool disconnectable() const;
    // Has the connection worker handle a connection of its own: every notice it had queued before
    // has then been handled.
    void settle();

    // RelayRig keeps a reference to the config, so the config is declared first and destroyed
    // last.
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<RelayRig> rig;
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<MessageCapture> capture;
    // The server's end of the latest connection, null until one comes. The listener owns it, so it
    // must not be used once `server` is reset.
    QTcpSocket *accepted = nullptr;
    QString address;
    // The relay's own lines at start, which log() leaves out.
    int startLines = 0;
};

void TestConnectionControl::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestConnectionControl::init()
{
    capture = std::make_unique<MessageCapture>();
    rig = std::make_unique<RelayRig>(*config);
    // A connection of the test before would open again by itself.
    rig->start(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("club"), QString());
    // A datagram sent before the relay listens is lost without a sign, so no test may begin
    // earlier.
    QTRY_VERIFY(rig->state().discoveryPort != 0);
    // log() skips this many lines: a count kept from the test before could hide the very line
    // awaited next.
    startLines = 0;
    QTRY_VERIFY(!log().filter(QStringLiteral("depuis la dernière fois")).isEmpty());
    startLines = log().size();

    server = std::make_unique<QTcpServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost));
    // The socket of the test before went with its listener; the stale pointer would satisfy the
    // wait in connectToTheServer() at once.
    accepted = nullptr;
    // Runs again at a reconnection and replaces `accepted`; a test that needs the older socket
    // keeps its own copy.
    connect(server.get(), &QTcpServer::newConnection, this,
            [this] { accepted = server->nextPendingConnection(); });
    address = QStringLiteral("127.0.0.1:%1").arg(server->serverPort());
}

void TestConnectionControl::cleanup()
{
    // The relay stops while the listener is still there, and the capture goes last so that it
    // outlives the relay's stop.
    rig.reset();
    server.reset();
    capture.reset();
}

void TestConnectionControl::sendAnnouncement(const QByteArray &host, quint16 port)
{
    QUdpSocket sender;
    const QByteArray datagram = "KESTRO,1.0,scoring," + host + ",tcp," + QByteArray::number(port);
    // The port is fixed here, so the relay must be listening on 5433. Nothing tells the sender
    // whether the datagram arrived: callers wait for an effect in the relay.
    sender.writeDatagram(datagram, QHostAddress::LocalHost, 5433);
}

void TestConnectionControl::announce(quint16 port)
{
    // Connected or stopped by the user, the relay keeps its status text when it hears an
    // announcement and the wait below would fail, so tests in those states call sendAnnouncement()
    // instead.
    sendAnnouncement("127.0.0.1", port);
    QTRY_COMPARE(linkText(), QStringLiteral("Détecté"));
}

void TestConnectionControl::connectToTheServer()
{
    announce(server->serverPort());
    rig->relay->connectToServer();
    QTRY_VERIFY(accepted);
    QTRY_COMPARE(linkText(), address);
}

QStringList TestConnectionControl::log() const
{
    return rig->log.mid(startLines);
}

QString TestConnectionControl::lastLine() const
{
    const QStringList lines = log();
    return lines.isEmpty() ? QString() : lines.last();
}

int TestConnectionControl::lines(const QString &prefix) const
{
    int count = 0;
    for (const QString &line : log())
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

bool TestConnectionControl::connectable() const
{
    using Link = RelayState::Link;
    // Not written as the opposite of disconnectable(): a state in neither list allows neither
    // request.
    const Link link = rig->state().link;
    return link == Link::NotDetected || link == Link::Detected || link == Link::Stopped ||
           link == Link::Chosen;
}

bool TestConnectionControl::disconnectable() const
{
    return rig->state().link == RelayState::Link::Connected ||
           rig->state().link == RelayState::Link::Reconnecting;
}

void TestConnectionControl::settle()
{
    // The probe's port tells its connection from an earlier one, which the check at the end relies
    // on. The probe closes on return and the relay then loses it, so call this last in a test and
    // check the alerts before events are handled again.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    rig->relay->setServerAddress(QStringLiteral("127.0.0.1"), probe.serverPort());
    rig->relay->connectToServer();
    QTRY_COMPARE(rig->state().link, RelayState::Link::Connected);
    QCOMPARE(rig->state().port, int(probe.serverPort()));
}

void TestConnectionControl::connectBeforeAnyAnnouncementUsesTheDefaultAddress()
{
    QTcpServer defaultServer;
    // The default address has a fixed port, so the test cannot pick a free one and is skipped when
    // the port is taken.
    if (!defaultServer.listen(QHostAddress::LocalHost, 8093))
        QSKIP("port 8093 is in use on this machine");
    rig->relay->connectToServer();
    QVERIFY(!connectable());
    QTRY_COMPARE(log().value(0), QStringLiteral("Connexion à 127.0.0.1:8093..."));
    QTRY_COMPARE(linkText(), QStringLiteral("127.0.0.1:8093"));
    QTRY_COMPARE(lastLine(), QStringLiteral("Connecté à 127.0.0.1:8093"));
}

void TestConnectionControl::announcementShowsTheServerAndAllowsConnecting()
{
    announce(server->serverPort());
    QTRY_COMPARE(
        log(),
        QStringList{QStringLiteral("Serveur KESTRO détecté à l'adresse: %1...").arg(address)});
    QVERIFY(connectable());
    QVERIFY(!disconnectable());
    QVERIFY(rig->state().link != RelayState::Link::Connected);
}

void TestConnectionControl::userDisconnectRaisesNoAlert()
{
    connectToTheServer();
    QVERIFY(!connectable());
    QVERIFY(disconnectable());
    QCOMPARE(rig->state().link, RelayState::Link::Connected);
    QTRY_COMPARE(lastLine(), QStringLiteral("Connecté à %1").arg(address));
    // The server connected to must have been saved. This second QSettings sees values the relay
    // has set but not yet written to disk, as objects of one process share them.
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.value(QStringLiteral("port")).toInt(), int(server->serverPort()));

    rig->relay->disconnectFromServer();
    QTRY_COMPARE(linkText(), QStringLiteral("Non connecté"));
    QTRY_COMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
    QTRY_COMPARE(lastLine(), QStringLiteral("Déconnecté de %1...").arg(address));
    QVERIFY(connectable());
    QVERIFY(!disconnectable());
    QVERIFY(rig->state().link != RelayState::Link::Connected);
    // An alert that must not come cannot be waited for, so settle() has queued notices handled
    // first; without it a late alert would miss the check.
    settle();
    QVERIFY(rig->raised.isEmpty());
}

void TestConnectionControl::serverCloseGivesOneAlertAndOneLineThenReconnects()
{
    connectToTheServer();
    // Closed but not deleted, this socket keeps its place in memory, so the reconnection's socket
    // is sure to differ from it in the comparison below.
    QTcpSocket *lost = accepted;
    lost->close();
    QTRY_COMPARE(rig->raised.size(), 1);
    QTRY_COMPARE(linkText(), QStringLiteral("Non connecté"));
    // The attempts run: "Déconnecter" stops them.
    QVERIFY(!connectable());
    QVERIFY(disconnectable());
    QVERIFY(rig->state().link != RelayState::Link::Connected);

    // The server still listens: the first attempt, 2 s later, gets through.
    QTRY_COMPARE(lastLine(), QStringLiteral("Reconnecté à %1").arg(address));
    QVERIFY(accepted != lost);
    QCOMPARE(
        rig->raised,
        QStringList{QStringLiteral("La connexion au serveur %1 a été interrompue.").arg(address)});
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
    QCOMPARE(lines(QStringLiteral("Connecté à ")), 1);
    QCOMPARE(linkText(), address);
    QCOMPARE(rig->state().link, RelayState::Link::Connected);
    QVERIFY(!connectable());
    QVERIFY(disconnectable());
}

void TestConnectionControl::disconnectDuringTheAttemptsStopsThem_data()
{
    QTest::addColumn<bool>("everConnected");

    // The user asked to be connected: a refused first attempt is retried like a lost connection.
    QTest::newRow("refused when connecting") << false;
    QTest::newRow("lost once connected") << true;
}

void TestConnectionControl::disconnectDuringTheAttemptsStopsThem()
{
    QFETCH(bool, everConnected);

    // Read before the listener closes, since serverPort() is 0 afterwards.
    const quint16 port = server->serverPort();
    if (everConnected) {
        connectToTheServer();
        // The listener goes first: with it still open, the first attempt would get through and end
        // the attempts under test. Closing it leaves the accepted socket open.
        server->close();
        accepted->close();
    } else {
        server->close();
        announce(port);
        rig->relay->connectToServer();
    }
    QTRY_COMPARE(rig->raised.size(), 1);
    QTRY_VERIFY(disconnectable());
    QVERIFY(!connectable());
    QCOMPARE(linkText(), QStringLiteral("Non connecté"));

    rig->relay->disconnectFromServer();
    QTRY_VERIFY(connectable());
    QVERIFY(!disconnectable());
    QTRY_COMPARE(lastLine(),
                 QStringLiteral("Tentatives de reconnexion à %1 arrêtées.").arg(address));
    // A connection that never opened was not interrupted, nor disconnected.
    const QString neverOpened =
        QStringLiteral("Impossible de se connecter au serveur %1 (aucun serveur KESTRO ne répond "
                       "à cette adresse).")
            .arg(address);
    QCOMPARE(rig->raised,
             QStringList{
                 everConnected
                     ? QStringLiteral("La connexion au serveur %1 a été interrompue.").arg(address)
                     : neverOpened});
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), everConnected ? 1 : 0);
    QCOMPARE(lines(neverOpened), everConnected ? 0 : 1);

    // The server comes back and announces itself. Nothing can be waited for: the silence must
    // outlast the first delay between attempts.
    QVERIFY(server->listen(QHostAddress::LocalHost, port));
    QSignalSpy connections(server.get(), &QTcpServer::newConnection);
    // Not announce(): after the user's stop the status keeps "Non connecté", so waiting for
    // "Détecté" would fail.
    sendAnnouncement("127.0.0.1", port);
    // 3000 ms covers the 2 s before a first attempt; wait() is false when no connection came in
    // that time.
    QVERIFY(!connections.wait(3000));
    QCOMPARE(linkText(), QStringLiteral("Non connecté"));
    QVERIFY(connectable());
}

void TestConnectionControl::announcementWhileConnectedWaitsForTheNextConnection()
{
    connectToTheServer();
    QTcpServer next;
    QVERIFY(next.listen(QHostAddress::LocalHost));
    const QString nextAddress = QStringLiteral("127.0.0.1:%1").arg(next.serverPort());
    sendAnnouncement("127.0.0.2", 9000);
    sendAnnouncement("127.0.0.2", 9000);
    sendAnnouncement("127.0.0.1", next.serverPort());

    const QString found = QStringLiteral("Serveur KESTRO détecté à l'adresse: ");
    const QString later = QStringLiteral(" : il sera utilisé à la prochaine connexion.");
    // Waits for the last datagram's line, so the list gathered next holds the earlier ones too.
    QTRY_VERIFY(log().contains(found + nextAddress + later));
    QStringList foundLines;
    for (const QString &line : log()) {
        if (line.startsWith(found))
            foundLines.append(line);
    }
    QCOMPARE(foundLines, (QStringList{found + address + QStringLiteral("..."),
                                      found + QStringLiteral("127.0.0.2:9000") + later,
                                      found + nextAddress + later}));
    QCOMPARE(linkText(), address);
    QVERIFY(!connectable());
    QVERIFY(disconnectable());
    QCOMPARE(rig->state().link, RelayState::Link::Connected);
    QCOMPARE(accepted->state(), QAbstractSocket::ConnectedState);

    rig->relay->disconnectFromServer();
    QTRY_COMPARE(linkText(), QStringLiteral("Non connecté"));
    QTRY_COMPARE(lastLine(), QStringLiteral("Déconnecté de %1...").arg(address));
    QVERIFY(connectable());

    rig->relay->connectToServer();
    QTRY_COMPARE(linkText(), nextAddress);
    QTRY_VERIFY(next.hasPendingConnections());
    QTRY_COMPARE(lastLine(), QStringLiteral("Connecté à %1").arg(nextAddress));
    QVERIFY(log().contains(QStringLiteral("Connexion à %1...").arg(nextAddress)));
}

// The texts about a connection name the server it was opened with; the attempts that follow its
// loss go to the one announced since.
void TestConnectionControl::lossAfterAnotherAnnouncementNamesTheLostServer()
{
    connectToTheServer();
    QTcpServer next;
    QVERIFY(next.listen(QHostAddress::LocalHost));
    const QString nextAddress = QStringLiteral("127.0.0.1:%1").arg(next.serverPort());
    // Same host as the lost server, another port: that is what lets the attempts move to it.
    sendAnnouncement("127.0.0.1", next.serverPort());
    QTRY_COMPARE(lines(QStringLiteral("Serveur KESTRO détecté à l'adresse: %1").arg(nextAddress)),
                 1);

    server->close();
    accepted->close();
    QTRY_COMPARE(rig->raised.size(), 1);
    QCOMPARE(
        rig->raised,
        QStringList{QStringLiteral("La connexion au serveur %1 a été interrompue.").arg(address)});
    QTRY_COMPARE(lastLine(), QStringLiteral("Déconnecté de %1...").arg(address));
    QCOMPARE(linkText(), QStringLiteral("Non connecté"));

    QTRY_COMPARE(lastLine(), QStringLiteral("Reconnecté à %1").arg(nextAddress));
    QTRY_VERIFY(next.hasPendingConnections());
    QCOMPARE(linkText(), nextAddress);
    QCOMPARE(rig->raised.size(), 1);
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
}

// Any host on the network may announce itself: the automatic reconnection goes to the server the
// user connected to, at the port it announces now; another host waits for "Connecter".
void TestConnectionControl::reconnectionFollowsOnlyTheUsersServer()
{
    QTcpServer other;
    if (!other.listen(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 is not a loopback address here");
    connectToTheServer();
    server->close();
    accepted->close();
    QTRY_COMPARE(rig->raised.size(), 1);

    const QString otherAddress = QStringLiteral("127.0.0.2:%1").arg(other.serverPort());
    // The other host is heard first and its line awaited, so the relay has had the chance to go to
    // it before the right server speaks.
    sendAnnouncement("127.0.0.2", other.serverPort());
    QTRY_VERIFY(log().contains(QStringLiteral("Serveur KESTRO détecté à l'adresse: %1 : il sera "
                                              "utilisé à la prochaine connexion.")
                                   .arg(otherAddress)));
    QTcpServer moved;
    QVERIFY(moved.listen(QHostAddress::LocalHost));
    const QString movedAddress = QStringLiteral("127.0.0.1:%1").arg(moved.serverPort());
    sendAnnouncement("127.0.0.1", moved.serverPort());

    QTRY_COMPARE(lastLine(), QStringLiteral("Reconnecté à %1").arg(movedAddress));
    QVERIFY(moved.hasPendingConnections());
    QVERIFY(!other.hasPendingConnections());
    QCOMPARE(linkText(), movedAddress);
    QCOMPARE(rig->raised.size(), 1);
}

// Thousands of announcements while the connection is being reopened: forged ports of the user's
// server and other hosts. Each used to start an attempt, whose socket waited for the connection
// thread to delete it, and a line in the log.
void TestConnectionControl::announcementFloodDuringReconnectionIsBounded()
{
    // Each entry of /proc/self/fd is one open descriptor of the process. QDir::System is needed
    // for the links to sockets and pipes, which point to no file and would be left out.
    const auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    connectToTheServer();
    // Listening for a moment finds a free port; closed again, it refuses attempts until the server
    // comes back on it below.
    QTcpServer moved;
    QVERIFY(moved.listen(QHostAddress::LocalHost));
    const quint16 movedPort = moved.serverPort();
    moved.close();
    server->close();
    accepted->close();
    QTRY_COMPARE(rig->raised.size(), 1);

    // Fewer addresses than the listener remembers, so that the last one is still heard.
    QList<QPair<QByteArray, quint16>> forged;
    for (quint16 port = 1; port <= 15; ++port)
        forged.append({"127.0.0.1", port});
    for (int host = 3; host < 17; ++host)
        forged.append({"127.0.0." + QByteArray::number(host), 9000});
    // Counted before `sender` opens its own socket, which is one of the 4 allowed above this
    // number.
    const int before = openDescriptors();
    int most = before;
    QUdpSocket sender;
    for (int i = 0; i < 20000; ++i) {
        const QPair<QByteArray, quint16> &address = forged.at(i % forged.size());
        sender.writeDatagram("KESTRO,1.0,scoring," + address.first + ",tcp," +
                                 QByteArray::number(address.second),
                             QHostAddress::LocalHost, 5433);
        // Every 200th datagram, so 100 counts: sockets that pile up show during the flood, even if
        // they are gone after it.
        if (i % 200 == 0)
            most = qMax(most, openDescriptors());
    }

    // The user's server comes back on a new port.
    QVERIFY(moved.listen(QHostAddress::LocalHost, movedPort));
    const QString movedAddress = QStringLiteral("127.0.0.1:%1").arg(movedPort);
    // Announced anew at each poll, since datagrams may be dropped while the relay works through
    // the flood. The extra parentheses make the comma expression one macro argument. 40 s, against
    // the macro's usual 5, leaves time for several attempts.
    QTRY_VERIFY_WITH_TIMEOUT((sendAnnouncement("127.0.0.1", movedPort),
                              log().contains(QStringLiteral("Reconnecté à %1").arg(movedAddress))),
                             40000);
    QVERIFY2(most <= before + 4, qPrintable(QStringLiteral("%1 descriptors open, %2 before the "
                                                           "flood")
                                                .arg(most)
                                                .arg(before)));
    const QString detected = QStringLiteral("Serveur KESTRO détecté à l'adresse: ");
    QStringList detectedLines;
    for (const QString &line : log()) {
        if (line.startsWith(detected))
            detectedLines.append(line);
    }
    // 29 forged addresses, the first server and the new port: 31 lines at most, and the set below
    // shows that none is repeated.
    QVERIFY(detectedLines.size() <= forged.size() + 2);
    QCOMPARE(QSet<QString>(detectedLines.begin(), detectedLines.end()).size(),
             detectedLines.size());
    int attempts = 0;
    for (const QString &line : capture->lines())
        attempts += line.startsWith(QStringLiteral("DEBUG Connecting to ")) ? 1 : 0;
    // At most 10 attempts for 20000 datagrams: hearing an announcement must not be enough to start
    // one.
    QVERIFY2(attempts <= 10, qPrintable(QString::number(attempts)));
    QCOMPARE(rig->raised.size(), 1);
}

QTEST_GUILESS_MAIN(TestConnectionControl)
#include "tst_connectioncontrol.moc"
