#include "network/socketadapter.h"
#include "tcpqueues.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

// Plays the window, the discovery worker and the delivery engine: drives the adapter, moved to a
// thread of its own, through queued connections made by signature, records the notices in the
// order they arrive and takes each document in as it comes.
class tst_SocketAdapter : public QObject
{
    Q_OBJECT

signals:
    void connectToServer(const QString &host, int port);
    void disconnectFromServer(bool error);
    void announce(const QString &host, int port);

public slots:
    void connectedToServer(const QString &host, int port, bool reconnection)
    {
        events.append(reconnection ? "reconnected" : "connected");
        addresses.append(host + ':' + QString::number(port));
    }
    void disconnectedFromServer(const QString &host, int port, bool error)
    {
        events.append(error ? "disconnected(true)" : "disconnected(false)");
        addresses.append(host + ':' + QString::number(port));
    }
    void forward(const Document &document)
    {
        events.append("doc:" + QString::fromUtf8(document.text));
        kinds.append(document.kind);
        QMetaObject::invokeMethod(adapter, "documentTaken", Q_ARG(int, document.text.size()));
    }
    void linkDiedOnServer(const QString &, int) { events.append("linkDied"); }
    void marker() { events.append("marker"); }

private slots:
    void init();
    void cleanup();
    void failedConnectionGivesOneErrorNotice_data();
    void failedConnectionGivesOneErrorNotice();
    void serverCloseGivesOneErrorNotice();
    void quietConnectionIsProbedAfterTenSeconds();
    void userDisconnectGivesOnlyItsOwnNotice();
    void disconnectRequestWhileConnectingIsHandledAtOnce();
    void disconnectRequestWithoutConnectionIsSilent_data();
    void disconnectRequestWithoutConnectionIsSilent();
    void failedAttemptsWaitTwiceAsLongUpToTheCap();
    void reconnectionGoesToTheLatestAnnouncedAddress_data();
    void reconnectionGoesToTheLatestAnnouncedAddress();
    void anotherHostIsNeverFollowed_data();
    void anotherHostIsNeverFollowed();
    void announcementFloodBringsOneAttemptForward_data();
    void announcementFloodBringsOneAttemptForward();
    void disconnectRequestStopsTheAttempts_data();
    void disconnectRequestStopsTheAttempts();
    void documentsArriveWholeAndInOrder_data();
    void documentsArriveWholeAndInOrder();
    void oversizedDocumentIsDroppedWithMessage();
    void burstWaitsWhileWindowIsBusy();
    void waitingDocumentsArriveBeforeConnectionEnds_data();
    void waitingDocumentsArriveBeforeConnectionEnds();
    void newConnectionForgetsHalfDocument();
    void connectWhileConnectedClosesOldQuietly();
    void shutDownWithOpenSocketIsClean_data();
    void shutDownWithOpenSocketIsClean();
    void stopHandsOverEveryDocumentRead_data();
    void stopHandsOverEveryDocumentRead();

private:
    QTcpSocket *connectAndAccept();
    void sendMarker();
    // Writes a burst of small documents and waits, as a window busy with other work, until the
    // adapter has handed over the first ones; gives the notices the whole burst should bring.
    QStringList sendBurstToBusyWindow(QTcpSocket *serverSide, int count);
    quint16 saturatedPort();
    void setRetryDelays(int firstMs, int maxMs);
    void shutDown();
    int notJson() const { return int(rejections.count(RejectedDocument::NotJson)); }

    QThread *connectionThread = nullptr;
    QPointer<SocketAdapter> adapter;
    QTcpServer server;
    int saturatedListener = -1;
    QStringList events;
    // The address each connection notice names, in the same order.
    QStringList addresses;
    QStringList kinds;
    // Why each document the adapter rejected was, in order.
    QList<RejectedDocument::Reason> rejections;
    // Documents the adapter has handed over, counted in its own thread as it emits them.
    std::atomic<int> handedOver{0};
    // The adapter has told the end of a connection, noted in its own thread.
    std::atomic<bool> ended{false};
    // Attempts to reconnect the adapter has scheduled, counted in its own thread.
    std::atomic<int> scheduled{0};
    QtMessageHandler previousHandler = nullptr;
};

namespace {

// Not a QMutex: the thread sanitizer cannot see its locking inside the uninstrumented Qt library.
std::mutex logMutex;
QStringList logLines;

void recordMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const std::lock_guard<std::mutex> locker(logMutex);
    const char *const prefix = type == QtCriticalMsg  ? "CRITICAL "
                               : type == QtWarningMsg ? "WARNING "
                                                      : "";
    logLines.append(prefix + message);
}

int countLog(const QString &prefix)
{
    const std::lock_guard<std::mutex> locker(logMutex);
    int count = 0;
    for (const QString &line : std::as_const(logLines))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

const QString localHost = "127.0.0.1";

QString address(quint16 port)
{
    return localHost + ':' + QString::number(port);
}

// The waits before each attempt to reconnect, in the order they were set.
QList<int> retryDelays()
{
    const std::lock_guard<std::mutex> locker(logMutex);
    const QRegularExpression delay("^Next reconnection attempt in (\\d+) ms$");
    QList<int> delays;
    for (const QString &line : std::as_const(logLines)) {
        const QRegularExpressionMatch match = delay.match(line);
        if (match.hasMatch())
            delays.append(match.captured(1).toInt());
    }
    return delays;
}

// Waits while this thread handles no event at all, like a window thread busy with other work.
bool waitWithoutEvents(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

} // namespace

void tst_SocketAdapter::init()
{
    events.clear();
    addresses.clear();
    kinds.clear();
    rejections.clear();
    handedOver = 0;
    ended = false;
    scheduled = 0;
    {
        const std::lock_guard<std::mutex> locker(logMutex);
        logLines.clear();
    }
    previousHandler = qInstallMessageHandler(recordMessage);

    connectionThread = new QThread;
    adapter = new SocketAdapter;
    // No attempt to reconnect comes within a test unless it asks for one.
    adapter->setRetryDelays(60000, 60000);
    adapter->moveToThread(connectionThread);
    connect(connectionThread, &QThread::finished, adapter, &QObject::deleteLater);
    connect(this, SIGNAL(connectToServer(QString, int)), adapter,
            SLOT(connectToServer(QString, int)));
    connect(this, SIGNAL(disconnectFromServer(bool)), adapter, SLOT(disconnectFromServer(bool)));
    connect(this, SIGNAL(announce(QString, int)), adapter, SLOT(serverAnnounced(QString, int)));
    connect(adapter, SIGNAL(connected(QString, int, bool)), this,
            SLOT(connectedToServer(QString, int, bool)));
    connect(adapter, SIGNAL(disconnected(QString, int, bool)), this,
            SLOT(disconnectedFromServer(QString, int, bool)));
    connect(adapter, SIGNAL(linkDied(QString, int)), this, SLOT(linkDiedOnServer(QString, int)));
    qRegisterMetaType<RejectedDocument>();
    connect(adapter, &SocketAdapter::documentRejected, this,
            [this](const RejectedDocument &rejected) { rejections.append(rejected.reason); });
    connect(adapter, SIGNAL(jsonDocUpdate(Document)), this, SLOT(forward(Document)));
    connect(
        adapter, &SocketAdapter::jsonDocUpdate, this, [this] { ++handedOver; },
        Qt::DirectConnection);
    connect(
        adapter, &SocketAdapter::disconnected, this, [this] { ended = true; },
        Qt::DirectConnection);
    connect(
        adapter, &SocketAdapter::reconnectionScheduled, this, [this] { ++scheduled; },
        Qt::DirectConnection);
    connectionThread->start();
    QVERIFY(server.listen(QHostAddress::LocalHost));
}

void tst_SocketAdapter::cleanup()
{
    shutDown();
    // What the adapter reported as the test's servers went away is not the next test's.
    QCoreApplication::removePostedEvents(this);
    // Closing deletes the connections still pending; the others are deleted after it.
    server.close();
    qDeleteAll(server.findChildren<QTcpSocket *>());
    if (saturatedListener >= 0) {
        ::close(saturatedListener);
        saturatedListener = -1;
    }
    qInstallMessageHandler(previousHandler);
    QCOMPARE(countLog("WARNING "), 0);
}

// Quits the connection thread the way the window does at shut-down.
void tst_SocketAdapter::shutDown()
{
    if (!connectionThread)
        return;
    connectionThread->quit();
    connectionThread->wait();
    delete connectionThread;
    connectionThread = nullptr;
}

QTcpSocket *tst_SocketAdapter::connectAndAccept()
{
    emit connectToServer(localHost, server.serverPort());
    if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }))
        return nullptr;
    QTcpSocket *serverSide = server.nextPendingConnection();
    return QTest::qWaitFor([this] { return events.contains("connected"); }) ? serverSide : nullptr;
}

// Goes through the connection thread and back: when the marker arrives, every notice the adapter
// sent before it has arrived too.
void tst_SocketAdapter::sendMarker()
{
    QMetaObject::invokeMethod(
        adapter, [this] { QMetaObject::invokeMethod(this, "marker", Qt::QueuedConnection); });
}

// Queued like the requests, so that it applies to the ones that follow.
void tst_SocketAdapter::setRetryDelays(int firstMs, int maxMs)
{
    SocketAdapter *target = adapter;
    QMetaObject::invokeMethod(adapter,
                              [target, firstMs, maxMs] { target->setRetryDelays(firstMs, maxMs); });
}

QStringList tst_SocketAdapter::sendBurstToBusyWindow(QTcpSocket *serverSide, int count)
{
    QByteArray burst;
    QStringList notices{"connected"};
    for (int i = 0; i < count; ++i) {
        burst += "{\"n\":" + QByteArray::number(i) + "}\x04";
        notices.append(QStringLiteral("doc:{\"n\":%1}").arg(i));
    }
    serverSide->write(burst);
    if (!serverSide->waitForBytesWritten(5000) ||
        !waitWithoutEvents([this] { return handedOver >= SocketAdapter::maxDocumentsInFlight; }))
        return QStringList();
    return notices;
}

// A listening port whose accept queue is full: a connection attempt gets no answer.
quint16 tst_SocketAdapter::saturatedPort()
{
    saturatedListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(saturatedListener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(saturatedListener, 0) != 0 ||
        ::getsockname(saturatedListener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    const quint16 port = ntohs(address.sin_port);
    auto *filler = new QTcpSocket(&server);
    filler->connectToHost(localHost, port);
    return filler->waitForConnected(5000) ? port : 0;
}

void tst_SocketAdapter::failedConnectionGivesOneErrorNotice_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<int>("errorMessages");

    QTest::newRow("refused by address") << localHost << true << 1;
    QTest::newRow("refused by host name") << "localhost" << true << 1;
    QTest::newRow("no answer within 10 s") << localHost << false << 0;
}

void tst_SocketAdapter::failedConnectionGivesOneErrorNotice()
{
    QFETCH(QString, host);
    QFETCH(bool, answers);
    QFETCH(int, errorMessages);

    quint16 port = server.serverPort();
    server.close();
    if (!answers)
        QVERIFY((port = saturatedPort()) != 0);

    emit connectToServer(host, port);
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"disconnected(true)"}, 20000);
    sendMarker();
    QTRY_COMPARE(events, (QStringList{"disconnected(true)", "marker"}));
    QCOMPARE(countLog("CRITICAL Cannot connect to KESTRO !"), 1);
    QCOMPARE(countLog("Handling socket error"), errorMessages);
}

void tst_SocketAdapter::serverCloseGivesOneErrorNotice()
{
    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    serverSide->write(bytes("{\"dataType\":\"ranking\"}\x04"));
    serverSide->disconnectFromHost();

    QTRY_COMPARE(
        events, (QStringList{"connected", "doc:{\"dataType\":\"ranking\"}", "disconnected(true)"}));
    sendMarker();
    QTRY_COMPARE(events, (QStringList{"connected", "doc:{\"dataType\":\"ranking\"}",
                                      "disconnected(true)", "marker"}));
    QCOMPARE(countLog("CRITICAL"), 0);
}

// A server quiet between two series is probed, not left unwatched: a dead link shows within
// seconds rather than never.
void tst_SocketAdapter::quietConnectionIsProbedAfterTenSeconds()
{
    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    const quint16 adapterPort = serverSide->peerPort();
    QTRY_VERIFY(tcpQueues(adapterPort, server.serverPort()).keepAliveSeconds > 0);
    QVERIFY(tcpQueues(adapterPort, server.serverPort()).keepAliveSeconds <=
            SocketAdapter::keepAliveIdleSeconds);
    // Nothing of the sort on the server's end, which asked for none: the reading is of the
    // adapter's choice.
    QCOMPARE(tcpQueues(server.serverPort(), adapterPort).keepAliveSeconds, -1.0);
    QCOMPARE(events, QStringList{"connected"});
}

void tst_SocketAdapter::userDisconnectGivesOnlyItsOwnNotice()
{
    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);

    emit disconnectFromServer(false);
    QTRY_COMPARE(events, (QStringList{"connected", "disconnected(false)"}));
    sendMarker();
    QTRY_COMPARE(events, (QStringList{"connected", "disconnected(false)", "marker"}));
    QTRY_COMPARE(serverSide->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(countLog("Disconnecting from server with error= false"), 1);
}

// A blocking wait for the connection would take the time-out first and report an error.
void tst_SocketAdapter::disconnectRequestWhileConnectingIsHandledAtOnce()
{
    const quint16 port = saturatedPort();
    QVERIFY(port != 0);

    emit connectToServer(localHost, port);
    emit disconnectFromServer(false);
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"disconnected(false)"}, 20000);
    sendMarker();
    QTRY_COMPARE(events, (QStringList{"disconnected(false)", "marker"}));
    QCOMPARE(countLog("CRITICAL"), 0);
}

void tst_SocketAdapter::disconnectRequestWithoutConnectionIsSilent_data()
{
    QTest::addColumn<bool>("connectFirst");

    QTest::newRow("never connected") << false;
    QTest::newRow("connection already closed on request") << true;
}

void tst_SocketAdapter::disconnectRequestWithoutConnectionIsSilent()
{
    QFETCH(bool, connectFirst);

    QStringList expected;
    if (connectFirst) {
        QVERIFY(connectAndAccept());
        emit disconnectFromServer(false);
        expected = QStringList{"connected", "disconnected(false)"};
        QTRY_COMPARE(events, expected);
    }

    emit disconnectFromServer(false);
    sendMarker();
    QTRY_COMPARE(events, expected + QStringList{"marker"});
    QCOMPARE(countLog("No connection to close"), 1);
}

// A scoring server that restarts is found again without hammering one that stays down; the loss
// is reported once, however many attempts fail.
void tst_SocketAdapter::failedAttemptsWaitTwiceAsLongUpToTheCap()
{
    const quint16 port = server.serverPort();
    server.close();
    setRetryDelays(20, 80);

    emit connectToServer(localHost, port);
    QTRY_VERIFY(retryDelays().size() >= 6);
    QCOMPARE(retryDelays().mid(0, 6), (QList<int>{20, 40, 80, 80, 80, 80}));
    QCOMPARE(events, QStringList{"disconnected(true)"});
    QCOMPARE(countLog("CRITICAL Cannot connect to KESTRO !"), 1);

    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE(events, (QStringList{"disconnected(true)", "reconnected"}));
    QCOMPARE(addresses, (QStringList{address(port), address(port)}));

    // A new loss starts again from the first delay.
    QTRY_VERIFY(server.hasPendingConnections());
    const int delaysBefore = retryDelays().size();
    server.nextPendingConnection()->disconnectFromHost();
    QTRY_COMPARE(events, (QStringList{"disconnected(true)", "reconnected", "disconnected(true)",
                                      "reconnected"}));
    QCOMPARE(retryDelays().mid(delaysBefore), QList<int>{20});
}

void tst_SocketAdapter::reconnectionGoesToTheLatestAnnouncedAddress_data()
{
    QTest::addColumn<bool>("announcedWhileConnected");
    QTest::addColumn<bool>("otherServer");
    QTest::addColumn<int>("firstDelay");

    // A minute's delay: only the announcement can bring the connection back within the test.
    QTest::newRow("lost server announced again: at once") << false << false << 60000;
    QTest::newRow("other server announced after the loss: at once") << false << true << 60000;
    QTest::newRow("other server announced while connected: after the delay") << true << true << 20;
    QTest::newRow("lost server announced while connected: after the delay") << true << false << 20;
}

void tst_SocketAdapter::reconnectionGoesToTheLatestAnnouncedAddress()
{
    QFETCH(bool, announcedWhileConnected);
    QFETCH(bool, otherServer);
    QFETCH(int, firstDelay);

    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost));
    const quint16 lostPort = server.serverPort();
    const quint16 announcedPort = otherServer ? other.serverPort() : lostPort;
    setRetryDelays(firstDelay, firstDelay);

    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    if (announcedWhileConnected) {
        emit announce(localHost, announcedPort);
        sendMarker();
        QTRY_COMPARE(events, (QStringList{"connected", "marker"}));
        events.removeLast();
    }
    serverSide->disconnectFromHost();
    if (!announcedWhileConnected) {
        QTRY_COMPARE(events, (QStringList{"connected", "disconnected(true)"}));
        emit announce(localHost, announcedPort);
    }

    QTRY_COMPARE(events, (QStringList{"connected", "disconnected(true)", "reconnected"}));
    QCOMPARE(addresses,
             (QStringList{address(lostPort), address(lostPort), address(announcedPort)}));
    QCOMPARE(countLog("Reconnection attempt 1 to " + address(announcedPort)), 1);
}

// Any host on the network can announce itself; the attempts go to the server the user chose.
void tst_SocketAdapter::anotherHostIsNeverFollowed_data()
{
    QTest::addColumn<bool>("announcedWhileConnected");

    QTest::newRow("announced while connected: the delay brings the user's server back") << true;
    QTest::newRow("announced after the loss: the user's server announcing brings it back") << false;
}

void tst_SocketAdapter::anotherHostIsNeverFollowed()
{
    QFETCH(bool, announcedWhileConnected);

    QTcpServer other;
    if (!other.listen(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 is not a loopback address here");
    const quint16 port = server.serverPort();
    setRetryDelays(announcedWhileConnected ? 20 : 60000, 60000);

    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    if (announcedWhileConnected)
        emit announce(QStringLiteral("127.0.0.2"), other.serverPort());
    serverSide->disconnectFromHost();
    if (!announcedWhileConnected) {
        QTRY_COMPARE(events, (QStringList{"connected", "disconnected(true)"}));
        emit announce(QStringLiteral("127.0.0.2"), other.serverPort());
        emit announce(localHost, port);
    }

    QTRY_COMPARE(events, (QStringList{"connected", "disconnected(true)", "reconnected"}));
    QCOMPARE(addresses, (QStringList{address(port), address(port), address(port)}));
    QCOMPARE(countLog("Connecting to "), 2);
    QVERIFY(!other.hasPendingConnections());
}

// Each announcement of the user's server, at one port then another, would replace the attempt
// under way by a new one: a flood of them would open connections as fast as they come.
void tst_SocketAdapter::announcementFloodBringsOneAttemptForward_data()
{
    QTest::addColumn<bool>("silent");

    QTest::newRow("announced port refuses") << false;
    QTest::newRow("announced port never answers") << true;
}

void tst_SocketAdapter::announcementFloodBringsOneAttemptForward()
{
    QFETCH(bool, silent);

    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 refusingPort = closed.serverPort();
    closed.close();
    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    const quint16 lostPort = server.serverPort();
    server.close();
    serverSide->disconnectFromHost();
    QTRY_COMPARE(events, (QStringList{"connected", "disconnected(true)"}));
    const quint16 firstPort = silent ? saturatedPort() : refusingPort;
    QVERIFY(firstPort != 0);

    for (int i = 0; i < 50; ++i)
        emit announce(localHost, i % 2 == 0 ? firstPort : lostPort);
    sendMarker();
    QTRY_COMPARE(events, (QStringList{"connected", "disconnected(true)", "marker"}));
    QCOMPARE(countLog("Server announced at "), 1);
    QCOMPARE(countLog("Reconnection attempt "), 1);
    QCOMPARE(countLog("Reconnection attempt 1 to " + address(firstPort)), 1);
    QCOMPARE(countLog("Connecting to "), 2);
}

void tst_SocketAdapter::disconnectRequestStopsTheAttempts_data()
{
    QTest::addColumn<bool>("duringAnAttempt");

    QTest::newRow("waiting for the next attempt") << false;
    QTest::newRow("while an attempt gets no answer") << true;
}

void tst_SocketAdapter::disconnectRequestStopsTheAttempts()
{
    QFETCH(bool, duringAnAttempt);

    const quint16 port = server.serverPort();
    setRetryDelays(20, 20);
    QStringList expected;
    QString attemptsTo = address(port);
    if (duringAnAttempt) {
        const quint16 silentPort = saturatedPort();
        QVERIFY(silentPort != 0);
        QTcpSocket *serverSide = connectAndAccept();
        QVERIFY(serverSide);
        emit announce(localHost, silentPort);
        sendMarker();
        QTRY_COMPARE(events, (QStringList{"connected", "marker"}));
        events.removeLast();
        serverSide->disconnectFromHost();
        attemptsTo = address(silentPort);
        QTRY_COMPARE(connectionsOpeningTo(silentPort), 1);
        expected = QStringList{"connected", "disconnected(true)"};
    } else {
        server.close();
        emit connectToServer(localHost, port);
        // The first failure's, then one after each attempt.
        QTRY_VERIFY(scheduled >= 3);
        expected = QStringList{"disconnected(true)"};
    }

    emit disconnectFromServer(false);
    expected.append("disconnected(false)");
    QTRY_COMPARE(events, expected);
    QCOMPARE(addresses.last(), attemptsTo);
    QCOMPARE(countLog("Reconnection stopped"), 1);

    // Neither an announcement nor the delay brings a connection back.
    if (!server.isListening())
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    const int attempts = countLog("Connecting to ");
    emit announce(localHost, port);
    sendMarker();
    QTRY_COMPARE(events, expected + QStringList{"marker"});
    QCOMPARE(countLog("Connecting to "), attempts);
    // Nothing can be waited for: ten times the delay passes without a connection.
    QVERIFY(!server.waitForNewConnection(200));
    QCOMPARE(countLog("Connecting to "), attempts);
}

void tst_SocketAdapter::documentsArriveWholeAndInOrder_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<int>("parseErrors");

    QTest::newRow("two documents in one write")
        << QByteArrayList{bytes("{\"dataType\":\"ranking\"}\x04{\"dataType\":\"matches\"}\x04")}
        << QStringList{"{\"dataType\":\"ranking\"}", "{\"dataType\":\"matches\"}"} << 0;
    QTest::newRow("one document in three reads")
        << QByteArrayList{"{\"dataType\"", ":\"position\",\"n\":", bytes("[1,2]}\x04")}
        << QStringList{"{\"dataType\":\"position\",\"n\":[1,2]}"} << 0;
    QTest::newRow("line feeds and carriage returns")
        << QByteArrayList{bytes("{\r\n  \"a\": 1\r\n}\r\n\x04\n")} << QStringList{"{\"a\":1}"} << 0;
    QTest::newRow("white space between tokens goes, number texts stay")
        << QByteArrayList{bytes("{ \"b\" : 12345678901234567890 ,\t\"a\": [ 100.0, 1e400 ],"
                                "\"a\":\" x y \" }\x04")}
        << QStringList{"{\"b\":12345678901234567890,\"a\":[100.0,1e400],\"a\":\" x y \"}"} << 0;
    QTest::newRow("invalid then valid")
        << QByteArrayList{bytes("{\"a\":}\x04{\"b\":2}\x04")} << QStringList{"{\"b\":2}"} << 1;
    QTest::newRow("empty document")
        << QByteArrayList{bytes("\x04[3]\x04")} << QStringList{"[3]"} << 1;
    QTest::newRow("accented names and form characters")
        << QByteArrayList{bytes("{\"club\":\"Tir & Co + 1 = 2\",\"nom\":\"Ren\xc3\xa9\"}\x04")}
        << QStringList{QString::fromUtf8("{\"club\":\"Tir & Co + 1 = 2\",\"nom\":\"Ren\xc3\xa9\"}")}
        << 0;

    const QByteArray big = "{\"d\":\"" + QByteArray(100000 - 8, 'x') + "\"}";
    QByteArrayList pieces;
    for (int i = 0; i < big.size(); i += 1000)
        pieces.append(big.mid(i, 1000));
    pieces.append(bytes("\x04"));
    QTest::newRow("100000-byte document over 101 reads")
        << pieces << QStringList{QString::fromLatin1(big)} << 0;
}

void tst_SocketAdapter::documentsArriveWholeAndInOrder()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QStringList, documents);
    QFETCH(int, parseErrors);

    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    for (const QByteArray &piece : pieces) {
        serverSide->write(piece);
        QTRY_VERIFY(readByPeer(*serverSide));
    }

    QStringList expected{"connected"};
    for (const QString &document : documents)
        expected.append("doc:" + document);
    QTRY_COMPARE(events, expected);
    QCOMPARE(notJson(), parseErrors);
}

void tst_SocketAdapter::oversizedDocumentIsDroppedWithMessage()
{
    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    serverSide->write(QByteArray(StreamCutter::maxDocumentSize + 1, ' '));
    serverSide->write(bytes("\x04{\"b\":2}\x04"));

    QTRY_COMPARE(events, (QStringList{"connected", "doc:{\"b\":2}"}));
    QCOMPARE(countLog("Document longer than 67108864 bytes dropped"), 1);
    QCOMPARE(notJson(), 0);
}

// Documents handed over faster than the window handles them would pile up in its event queue,
// which it then empties in one go, frozen meanwhile.
void tst_SocketAdapter::burstWaitsWhileWindowIsBusy()
{
    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    const QStringList expected = sendBurstToBusyWindow(serverSide, 50);
    QVERIFY(!expected.isEmpty());
    // Once the adapter has run a call queued now, it has done all it would with the burst.
    std::atomic<bool> adapterIdle{false};
    QMetaObject::invokeMethod(
        adapter, [&adapterIdle] { adapterIdle = true; }, Qt::QueuedConnection);
    QVERIFY(waitWithoutEvents([&adapterIdle] { return adapterIdle.load(); }));
    QCOMPARE(handedOver.load(), SocketAdapter::maxDocumentsInFlight);

    QTRY_COMPARE(events, expected);
}

void tst_SocketAdapter::waitingDocumentsArriveBeforeConnectionEnds_data()
{
    QTest::addColumn<bool>("serverCloses");

    QTest::newRow("server closes") << true;
    QTest::newRow("window disconnects") << false;
}

// Documents still waiting for the window when the connection ends are neither lost nor reported
// after its end.
void tst_SocketAdapter::waitingDocumentsArriveBeforeConnectionEnds()
{
    QFETCH(bool, serverCloses);

    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    QStringList expected = sendBurstToBusyWindow(serverSide, 20);
    QVERIFY(!expected.isEmpty());
    if (serverCloses)
        serverSide->disconnectFromHost();
    else
        emit disconnectFromServer(false);
    QVERIFY(waitWithoutEvents([this] { return ended.load(); }));

    expected.append(serverCloses ? "disconnected(true)" : "disconnected(false)");
    QTRY_COMPARE(events, expected);
}

void tst_SocketAdapter::newConnectionForgetsHalfDocument()
{
    QTcpSocket *first = connectAndAccept();
    QVERIFY(first);
    first->write("{\"a\":");
    QTRY_VERIFY(readByPeer(*first));
    emit disconnectFromServer(false);
    QTRY_COMPARE(events, (QStringList{"connected", "disconnected(false)"}));

    events.clear();
    QTcpSocket *second = connectAndAccept();
    QVERIFY(second);
    second->write(bytes("{\"b\":2}\x04"));
    QTRY_COMPARE(events, (QStringList{"connected", "doc:{\"b\":2}"}));
    QCOMPARE(notJson(), 0);
}

void tst_SocketAdapter::connectWhileConnectedClosesOldQuietly()
{
    QTcpSocket *first = connectAndAccept();
    QVERIFY(first);
    first->write("{\"a\":");
    QTRY_VERIFY(readByPeer(*first));

    events.clear();
    QTcpSocket *second = connectAndAccept();
    QVERIFY(second);
    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);

    second->write(bytes("{\"b\":2}\x04"));
    QTRY_COMPARE(events, (QStringList{"connected", "doc:{\"b\":2}"}));
    sendMarker();
    QTRY_COMPARE(events, (QStringList{"connected", "doc:{\"b\":2}", "marker"}));
}

void tst_SocketAdapter::shutDownWithOpenSocketIsClean_data()
{
    QTest::addColumn<bool>("connectionOpen");

    QTest::newRow("connected") << true;
    QTest::newRow("still connecting") << false;
}

void tst_SocketAdapter::shutDownWithOpenSocketIsClean()
{
    QFETCH(bool, connectionOpen);

    QTcpSocket *serverSide = nullptr;
    if (connectionOpen) {
        serverSide = connectAndAccept();
        QVERIFY(serverSide);
    } else {
        const quint16 port = saturatedPort();
        QVERIFY(port != 0);
        emit connectToServer(localHost, port);
        QTRY_COMPARE(connectionsOpeningTo(port), 1);
    }

    shutDown();
    QVERIFY(adapter.isNull());
    QCoreApplication::sendPostedEvents();
    if (serverSide)
        QTRY_COMPARE(serverSide->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(events, connectionOpen ? QStringList{"connected"} : QStringList{});
}

void tst_SocketAdapter::stopHandsOverEveryDocumentRead_data()
{
    QTest::addColumn<QByteArray>("unfinished");

    QTest::newRow("documents only") << QByteArray();
    QTest::newRow("and half a document") << QByteArray("{\"half\":");
}

// At the end of the application the receiver is still busy with the first documents; the rest of
// what the process has read (cut, in the cutter, in the socket's buffer) must reach it all the
// same. Only the unfinished document, which cannot be sent, stays out.
void tst_SocketAdapter::stopHandsOverEveryDocumentRead()
{
    QFETCH(QByteArray, unfinished);

    QTcpSocket *serverSide = connectAndAccept();
    QVERIFY(serverSide);
    const quint16 clientPort = serverSide->peerPort();
    const quint16 serverPort = serverSide->localPort();
    const QStringList expected = sendBurstToBusyWindow(serverSide, 300);
    QVERIFY(!expected.isEmpty());
    if (!unfinished.isEmpty()) {
        serverSide->write(unfinished);
        QVERIFY(serverSide->waitForBytesWritten(5000));
    }
    // Everything written has left the kernel for the adapter's socket.
    QVERIFY(waitWithoutEvents([clientPort, serverPort] {
        return tcpQueues(clientPort, serverPort).receive == 0 &&
               tcpQueues(serverPort, clientPort).send == 0;
    }));
    QVERIFY(handedOver < 300);

    QVERIFY(QMetaObject::invokeMethod(adapter, "stop", Qt::BlockingQueuedConnection));
    QCOMPARE(handedOver.load(), 300);
    QTRY_COMPARE(events, expected);
    QTRY_COMPARE(serverSide->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(countLog("Stopped with "), unfinished.isEmpty() ? 0 : 1);

    // Nothing opens a connection any more.
    emit connectToServer(localHost, server.serverPort());
    sendMarker();
    QTRY_COMPARE(events, expected + QStringList{"marker"});
    QCOMPARE(countLog("Connecting to "), 1);
}

QTEST_GUILESS_MAIN(tst_SocketAdapter)
#include "tst_socketadapter.moc"
