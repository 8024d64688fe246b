#include "faultrig.h"
#include "network/socketadapter.h"
#include "network/streamcutter.h"
#include "packetfilter.h"
#include "procmemory.h"
#include "tcpqueues.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSemaphore>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace FaultRigTexts;

namespace {

// Streams one document without its terminator from a thread of its own, in large blocking
// writes, so that the application's threads read at full speed. The stream opens with line feeds,
// which never enter a document: by the time the document's own bytes come, the kernel's buffers
// have grown, and a reader that falls behind finds megabytes waiting. Midway, the stream asks the
// relay's event loop to note how far it has gone, and goes no further than three quarters before
// the note is taken (or 30 s have passed). Then it ends the endless document and sends `tail`.
class Flood
{
public:
    Flood(qint64 size, const QByteArray &tail, QObject *context)
        : size(size)
        , tail(tail)
        , context(context)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~Flood()
    {
        // Wakes the thread if it still waits in accept or in a write.
        ::shutdown(listener, SHUT_RDWR);
        if (client >= 0)
            ::shutdown(client, SHUT_RDWR);
        noted.release();
        thread.join();
        ::close(listener);
        if (client >= 0)
            ::close(client);
    }

    quint16 port = 0;
    std::atomic<qint64> sentWhenNoted{-1};
    std::atomic<bool> finished{false};

private:
    void run()
    {
        client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        const QByteArray lineFeeds(1 << 20, '\n');
        QByteArray document(1 << 20, 'x');
        document.replace(0, 30, "{\"dataType\":\"ranking\",\"rows\":\"");
        bool asked = false;
        bool waited = false;
        while (sent < size) {
            if (!asked && sent >= size / 2) {
                asked = true;
                QMetaObject::invokeMethod(
                    context,
                    [this] {
                        sentWhenNoted = sent.load();
                        noted.release();
                    },
                    Qt::QueuedConnection);
            }
            if (asked && !waited && sent >= size * 3 / 4) {
                waited = true;
                noted.tryAcquire(1, 30000);
            }
            const QByteArray &block = sent < size / 4 ? lineFeeds : document;
            const qint64 length = qMin<qint64>(block.size(), size - sent);
            if (!writeAll(block.constData(), length))
                return;
            sent += length;
        }
        const QByteArray end = '\x04' + tail;
        finished = writeAll(end.constData(), end.size());
    }

    bool writeAll(const char *data, qint64 length)
    {
        while (length > 0) {
            const ssize_t written = ::send(client, data, static_cast<size_t>(length), MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            data += written;
            length -= written;
        }
        return true;
    }

    const qint64 size;
    const QByteArray tail;
    QObject *const context;
    int listener = -1;
    int client = -1;
    std::atomic<qint64> sent{0};
    QSemaphore noted;
    std::thread thread;
};

// Segments this end of a connection has received, the bare acknowledgements and keep-alive probes
// included.
quint32 segmentsReceived(const QTcpSocket &socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info,
                     &length) != 0)
        return 0;
    return info.tcpi_segs_in;
}

} // namespace

// The scoring server misbehaves, or cannot be found: each fault is reported as the connection
// control says, and a new connection relays again.
class TestFaultsScoringServer : public QObject, public FaultRig
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpRig(); }
    void cleanup() { tearDownTest(); }

    void lostConnectionIsReportedOnceAndItsHalfDocumentForgotten_data();
    void lostConnectionIsReportedOnceAndItsHalfDocumentForgotten();
    void restartedServerIsReconnectedWithoutAClick_data();
    void restartedServerIsReconnectedWithoutAClick();
    void endlessDocumentKeepsMemoryBoundedAndTheWindowResponsive();
    void randomBytesLeaveTheConnectionUsable();
    void rejectedDocumentsAreReportedAndCounted();
    void silentServerStaysConnectedUntilTheUserDisconnects();
    void deadLinkIsNoticedAndTheServerReachedAgain();
    void bothDiscoveryPortsTakenStillConnectsToTheDefaultAddress();
};

void TestFaultsScoringServer::lostConnectionIsReportedOnceAndItsHalfDocumentForgotten_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QByteArray>("lastWords");

    QTest::newRow("refused") << false << QByteArray();
    QTest::newRow("closed before any document") << true << QByteArray();
    QTest::newRow("closed mid-document")
        << true << QByteArray("{\"dataType\":\"ranking\",\"rows\":[{\"name\":\"L\xc3\xa9");
    QTest::newRow("closed after a document and half of the next")
        << true << framed({{QStringLiteral("dataType"), QStringLiteral("position")}}) + "{\"data";
}

void TestFaultsScoringServer::lostConnectionIsReportedOnceAndItsHalfDocumentForgotten()
{
    QFETCH(bool, listening);
    QFETCH(QByteArray, lastWords);

    startSite();
    startRelay(site->address);
    ScoringPeer server;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    announce(server.serverPort());
    if (listening) {
        connectTo(server);
        if (QTest::currentTestFailed())
            return;
        server.client->write(lastWords);
        if (!lastWords.isEmpty())
            QTRY_VERIFY(readByPeer(*server.client));
        server.client->disconnectFromHost();
        // Gone for good: the attempts that follow fail until the user stops them.
        server.close();
    } else {
        server.close();
        relay()->connectToServer();
    }

    QTRY_COMPARE(linkText(), QStringLiteral("Non connecté"));
    // A connection that never opened was neither interrupted nor disconnected.
    const QString lost = listening
                             ? QStringLiteral("La connexion au serveur %1 a été interrompue.")
                             : QStringLiteral("Impossible de se connecter au serveur %1 (aucun "
                                              "serveur KESTRO ne répond à cette adresse).");
    const QString lostLine = listening ? QStringLiteral("Déconnecté de ")
                                       : QStringLiteral("Impossible de se connecter au serveur ");
    QCOMPARE(alerts(), QStringList{lost.arg(address)});
    QTRY_COMPARE(lines(lostLine), 1);
    // The attempts run until the user stops them.
    QCOMPARE(state().link, RelayState::Link::Reconnecting);
    QTRY_COMPARE(site->documents().size(), int(lastWords.count('\x04')));

    relaysOnANewConnection();
    // The half document was not glued to the next connection's.
    QCOMPARE(state().rejected, 0);
    QTRY_COMPARE(lines(lostLine), 1);
    QCOMPARE(alerts().size(), 1);
}

void TestFaultsScoringServer::restartedServerIsReconnectedWithoutAClick_data()
{
    QTest::addColumn<bool>("announces");

    QTest::newRow("announces itself again: at once") << true;
    QTest::newRow("silent: after the first delay") << false;
}

// The scoring server restarts during the day, on the same port: nobody presses "Connecter".
void TestFaultsScoringServer::restartedServerIsReconnectedWithoutAClick()
{
    QFETCH(bool, announces);

    startSite();
    startRelay(site->address);
    const QJsonObject before{{QStringLiteral("dataType"), QStringLiteral("ranking")},
                             {QStringLiteral("check"), QStringLiteral("avant")}};
    const QJsonObject after{{QStringLiteral("dataType"), QStringLiteral("ranking")},
                            {QStringLiteral("check"), QStringLiteral("après")}};
    auto server = std::make_unique<ScoringPeer>();
    const quint16 port = server->serverPort();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    announce(port);
    connectTo(*server);
    if (QTest::currentTestFailed())
        return;
    server->client->write(framed(before));
    QTRY_COMPARE(site->documents().size(), 1);

    server->client->disconnectFromHost();
    server.reset();
    QTRY_COMPARE(alerts().size(), 1);
    ScoringPeer restarted(port);
    QVERIFY(restarted.isListening());
    if (announces)
        sendAnnouncement(port);

    QTRY_VERIFY(restarted.client);
    QTRY_COMPARE(linkText(), address);
    restarted.client->write(framed(after));
    QTRY_COMPARE(site->documents(),
                 (QList<QJsonDocument>{QJsonDocument(before), QJsonDocument(after)}));
    QCOMPARE(
        messages(QStringLiteral("DEBUG Server announced at %1 : reconnecting now").arg(address)),
        announces ? 1 : 0);
    QCOMPARE(
        alerts(),
        QStringList{QStringLiteral("La connexion au serveur %1 a été interrompue.").arg(address)});
    // The status log shows its lines in batches, which may come after the site's documents.
    QTRY_COMPARE(lines(QStringLiteral("Reconnecté à %1").arg(address)), 1);
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
    QCOMPARE(lines(QStringLiteral("Connecté à ")), 1);
    QVERIFY(disconnectable());
    QCOMPARE(state().link, RelayState::Link::Connected);
}

void TestFaultsScoringServer::endlessDocumentKeepsMemoryBoundedAndTheWindowResponsive()
{
    const qint64 size = 200 * 1024 * 1024;
    const QJsonObject after{{QStringLiteral("dataType"), QStringLiteral("position")},
                            {QStringLiteral("lane"), 4}};

    startSite();
    startRelay(site->address);
    [[maybe_unused]] const qint64 before = ProcMemory::kib("VmRSS");
    Flood flood(size, framed(after), relay());
    QVERIFY(flood.port != 0);
    announce(flood.port);
    relay()->connectToServer();
    QTRY_COMPARE(linkText(), QStringLiteral("127.0.0.1:%1").arg(flood.port));

    QTRY_VERIFY_WITH_TIMEOUT(flood.finished, 60000);
    QTRY_COMPARE(site->documents(), QList<QJsonDocument>{QJsonDocument(after)});
    QVERIFY2(flood.sentWhenNoted >= 0 && flood.sentWhenNoted < size,
             "the relay's event loop did not answer while the stream was flowing");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers keep shadow memory and freed blocks: the bounds hold in a plain build only.
    const qint64 peak = ProcMemory::kib("VmHWM");
    QVERIFY2(peak > 0 && peak < 150 * 1000 * 1000 / 1024,
             qPrintable(QStringLiteral("peak resident size %1 KiB").arg(peak)));
    // What the stream may add: the document buffer's bound and a few reads.
    QVERIFY2(peak - before < (StreamCutter::maxDocumentSize + 16 * 1024 * 1024) / 1024,
             qPrintable(QStringLiteral("the stream added %1 KiB").arg(peak - before)));
#endif
    QCOMPARE(messages(QStringLiteral("DEBUG Document longer than 67108864 bytes dropped")), 1);
    // That one alone: what follows it is no broken document.
    QCOMPARE(state().rejected, 1);
    QCOMPARE(linkText(), QStringLiteral("127.0.0.1:%1").arg(flood.port));
    QVERIFY(alerts().isEmpty());

    relaysOnANewConnection();
}

void TestFaultsScoringServer::randomBytesLeaveTheConnectionUsable()
{
    startSite();
    startRelay(site->address);
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;

    QRandomGenerator random(20150601);
    for (qint64 written = 0; written < 4 * 1024 * 1024;) {
        QByteArray piece(4 * random.bounded(1, 16384), Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        server.client->write(piece);
        written += piece.size();
    }
    QList<QJsonDocument> documents;
    QByteArray tail = "\x04";
    for (const QString &kind :
         {QStringLiteral("ranking"), QStringLiteral("position"), QStringLiteral("matches")}) {
        const QJsonObject document{{QStringLiteral("dataType"), kind},
                                   {QStringLiteral("club"), QStringLiteral("Tir & Co = 1+1")}};
        documents.append(QJsonDocument(document));
        tail += framed(document);
    }
    server.client->write(tail);

    QTRY_COMPARE_WITH_TIMEOUT(site->documents().size(), documents.size(), 20000);
    for (const QJsonDocument &document : documents)
        QVERIFY(site->documents().contains(document));
    QVERIFY(state().rejected > 0);
    QTRY_COMPARE(lines(sendingLine), documents.size());
    QCOMPARE(linkText(), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(alerts().isEmpty());

    relaysOnANewConnection();
}

// Documents that are not forwarded are not silent: each gets a status line and is counted.
void TestFaultsScoringServer::rejectedDocumentsAreReportedAndCounted()
{
    startSite();
    startRelay(site->address);
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;

    server.client->write(QByteArray("{\"dataType\":\"ranking\",\x04") +
                         framed({{QStringLiteral("dataType"), QStringLiteral("<b>Rang</b>")}}) +
                         framed({{QStringLiteral("n"), 1}}) +
                         framed({{QStringLiteral("dataType"), QStringLiteral("matches")}}));
    QTRY_COMPARE(site->documents().size(), 1);
    QTRY_COMPARE(lines(QStringLiteral("Document rejeté : ce n'est pas du JSON valide (22 octets). "
                                      "Il n'est pas envoyé sur internet.")),
                 1);
    QTRY_COMPARE(lines(QStringLiteral("Document rejeté : type « <b>Rang</b> » inconnu (26 octets). "
                                      "Il n'est pas envoyé sur internet.")),
                 1);
    QTRY_COMPARE(lines(QStringLiteral("Document rejeté : il n'a pas de type (7 octets). Il n'est "
                                      "pas envoyé sur internet.")),
                 1);
    QTRY_VERIFY(StatusLine::counters(state()).startsWith(
        QStringLiteral("Documents reçus : 4 · rejetés : 3 · acceptés : 1 ")));
    QVERIFY(alerts().isEmpty());
}

void TestFaultsScoringServer::silentServerStaysConnectedUntilTheUserDisconnects()
{
    startSite();
    startRelay(site->address);
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    QTcpSocket *client = server.client;

    // Between two series: the silence outlasts the 10 s allowed to connect and the probes that
    // would find a dead link, each answered by the server's system.
    QSignalSpy closed(client, &QTcpSocket::disconnected);
    const quint32 before = segmentsReceived(*client);
    QTRY_VERIFY_WITH_TIMEOUT(segmentsReceived(*client) >= before + SocketAdapter::keepAliveProbes,
                             60000);
    QVERIFY(closed.isEmpty());
    QCOMPARE(linkText(), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(disconnectable());
    QCOMPARE(state().link, RelayState::Link::Connected);
    QCOMPARE(state().received, 0);
    QCOMPARE(lines(sendingLine), 0);

    relay()->disconnectFromServer();
    QTRY_COMPARE(linkText(), QStringLiteral("Non connecté"));
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
    QVERIFY(alerts().isEmpty());

    relaysOnANewConnection();
}

// The link dies without a word (a Wi-Fi change, a switch restarted): the relay notices it in
// some 25 s, says so, and connects again once the server can be reached, announcing itself.
void TestFaultsScoringServer::deadLinkIsNoticedAndTheServerReachedAgain()
{
    PacketFilter filter;
    if (!filter.unavailable().isEmpty())
        QSKIP(qPrintable(QStringLiteral("packets cannot be dropped: ") + filter.unavailable()));
    startSite();
    startRelay(site->address);
    ScoringPeer server;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    const QJsonObject before{{QStringLiteral("dataType"), QStringLiteral("ranking")},
                             {QStringLiteral("check"), QStringLiteral("avant")}};
    server.client->write(framed(before));
    QTRY_COMPARE(site->documents().size(), 1);
    const QPointer<QTcpSocket> deadClient = server.client;

    QVERIFY(filter.drop(server.serverPort()));
    QElapsedTimer noticing;
    noticing.start();
    QTRY_COMPARE_WITH_TIMEOUT(linkText(), QStringLiteral("Liaison perdue"), 60000);
    // The figure the service's users are promised, beside the test's own output.
    std::printf("Dead link noticed after %.1f s\n", double(noticing.elapsed()) / 1000);
    QCOMPARE(messages(QStringLiteral("WARNING The connection to %1 died: ").arg(address)), 1);
    QCOMPARE(alerts(),
             QStringList{QStringLiteral("La liaison avec le serveur %1 est perdue : il ne répond "
                                        "plus. La connexion est refaite dès qu'il répond à "
                                        "nouveau.")
                             .arg(address)});
    QTRY_COMPARE(lines(QStringLiteral("Liaison perdue avec %1 : plus aucune réponse depuis 25 s. "
                                      "Reconnexion...")
                           .arg(address)),
                 1);
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), 0);
    QTRY_VERIFY(StatusLine::reconnection(state(), QDateTime::currentDateTime())
                    .contains(QRegularExpression(
                        QStringLiteral("^Liaison perdue avec le serveur KESTRO %1 depuis "
                                       "\\d\\d:\\d\\d \\(plus de réponse\\) : nouvel "
                                       "essai dans \\d+ s$")
                            .arg(QRegularExpression::escape(address)))));
    // Nothing reached the server's side either: it still holds the old connection.
    QVERIFY(deadClient && deadClient->state() == QAbstractSocket::ConnectedState);

    QVERIFY(filter.allow());
    sendAnnouncement(server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(server.client != deadClient, 30000);
    QTRY_COMPARE(linkText(), address);
    const QJsonObject after{{QStringLiteral("dataType"), QStringLiteral("ranking")},
                            {QStringLiteral("check"), QStringLiteral("après")}};
    server.client->write(framed(after));
    QTRY_COMPARE(site->documents(),
                 (QList<QJsonDocument>{QJsonDocument(before), QJsonDocument(after)}));
    QTRY_COMPARE(lines(QStringLiteral("Reconnecté à %1").arg(address)), 1);
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(state().link, RelayState::Link::Connected);
}

void TestFaultsScoringServer::bothDiscoveryPortsTakenStillConnectsToTheDefaultAddress()
{
    QUdpSocket first;
    QUdpSocket second;
    QVERIFY(first.bind(QHostAddress::Any, 5433, QAbstractSocket::DontShareAddress));
    QVERIFY(second.bind(QHostAddress::Any, 5434, QAbstractSocket::DontShareAddress));
    ScoringPeer server(8093);
    if (!server.isListening())
        QSKIP("port 8093 is in use on this machine");

    startSite();
    startRelay(site->address);
    QTRY_VERIFY(!state().discoveryProblem.isEmpty());
    QCOMPARE(state().discoveryPort, 0);
    QCOMPARE(linkText(), QStringLiteral("Non détecté"));

    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    // No announcement came before the connection to the default address.
    QTRY_COMPARE(log().filter(QStringLiteral("127.0.0.1:8093")).value(0),
                 QStringLiteral("Connexion à 127.0.0.1:8093..."));
    const QJsonObject document{{QStringLiteral("dataType"), QStringLiteral("ranking")}};
    server.client->write(framed(document));
    QTRY_COMPARE(site->documents(), QList<QJsonDocument>{QJsonDocument(document)});
    // The ports' alone: the connection raised none.
    QCOMPARE(alerts().size(), 1);
    QVERIFY2(alerts().first().startsWith(QStringLiteral("Le port 5433 est déjà pris")),
             qPrintable(alerts().first()));
}

QTEST_GUILESS_MAIN(TestFaultsScoringServer)
#include "tst_faults_scoringserver.moc"
