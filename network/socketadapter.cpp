#include "socketadapter.h"

#include "jsontext.h"
#include "keepalive.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

const int connectionTimeout = 10000;
const int firstRetryDelayDefault = 2000;
const int maxRetryDelayDefault = 30000;
// The kernel may hold tens of megabytes of a fast stream; taken in one read, they would come on
// top of the document buffer's own bound. Each read is copied once more as it is cut, so a burst
// holds about twice this.
const qint64 readBufferSize = 256 * 1024;

// Addresses are compared as addresses, so that an IPv4 address matches its IPv6-mapped form.
bool sameHost(const QString &first, const QString &second)
{
    const QHostAddress firstAddress(first);
    const QHostAddress secondAddress(second);
    if (!firstAddress.isNull() && !secondAddress.isNull())
        return firstAddress.isEqual(secondAddress, QHostAddress::TolerantConversion);
    return first.compare(second, Qt::CaseInsensitive) == 0;
}

} // namespace

SocketAdapter::SocketAdapter(QObject *parent)
    : QObject(parent)
    , connectionTimer(new QTimer(this))
    , retryTimer(new QTimer(this))
    , firstRetryDelay(firstRetryDelayDefault)
    , maxRetryDelay(maxRetryDelayDefault)
    , retryDelay(firstRetryDelayDefault)
{
    qRegisterMetaType<Document>();
    qRegisterMetaType<RejectedDocument>();
    connectionTimer->setSingleShot(true);
    connectionTimer->setInterval(connectionTimeout);
    connect(connectionTimer, &QTimer::timeout, this, &SocketAdapter::connectionTimedOut);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, [this] {
        announcementUsed = false;
        attemptReconnection();
    });
}

void SocketAdapter::setRetryDelays(int firstMs, int maxMs)
{
    firstRetryDelay = firstMs;
    maxRetryDelay = maxMs;
    retryDelay = firstMs;
}

void SocketAdapter::connectToServer(const QString &host, int port)
{
    if (stopped)
        return;
    stopReconnecting();
    nextHost = host;
    nextPort = port;
    open(host, port);
}

void SocketAdapter::open(const QString &host, int port)
{
    handOverDocuments(true);
    qDebug() << "Connecting to " << host << ", port " << port;
    // A second request replaces the open connection; only the new one is reported.
    if (tcpSocket)
        releaseSocket();
    jsonBuffer.clear();
    connectionHost = host;
    connectionPort = port;

    tcpSocket = new QTcpSocket(this);
    tcpSocket->setReadBufferSize(readBufferSize);
    connect(tcpSocket, &QAbstractSocket::errorOccurred, this, &SocketAdapter::errorHandler);
    connect(tcpSocket, &QIODevice::readyRead, this, &SocketAdapter::read);
    connect(tcpSocket, &QAbstractSocket::disconnected, this, &SocketAdapter::connectionLost);
    connect(tcpSocket, &QAbstractSocket::connected, this, &SocketAdapter::socketConnected);
    // Started first: an error raised inside connectToHost releases the socket and stops it.
    connectionTimer->start();
    tcpSocket->connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite,
                             QAbstractSocket::AnyIPProtocol);
}

void SocketAdapter::disconnectFromServer(bool error)
{
    if (!tcpSocket && !reconnecting) {
        qDebug() << "No connection to close";
        return;
    }
    handOverDocuments(true);
    qDebug() << "Disconnecting from server with error=" << error;
    if (error) {
        if (tcpSocket)
            connectionLost();
        return;
    }
    if (tcpSocket)
        releaseSocket();
    if (reconnecting)
        qDebug() << "Reconnection stopped";
    stopReconnecting();
    emit disconnected(connectionHost, connectionPort, false);
}

void SocketAdapter::serverAnnounced(const QString &host, int port)
{
    // Not connected, the window passes the address with its request. Any host on the network can
    // announce itself: another one than the user chose waits for the user to choose it.
    if ((!tcpSocket && !reconnecting) || !sameHost(host, nextHost))
        return;
    nextPort = port;
    // One attempt at a time, and a flood of announcements brings no more than one forward.
    if (!reconnecting || announcementUsed || (tcpSocket && port == connectionPort))
        return;
    announcementUsed = true;
    qDebug().noquote() << "Server announced at" << host + QLatin1Char(':') + QString::number(port)
                       << ": reconnecting now";
    retryTimer->stop();
    attemptReconnection();
}

void SocketAdapter::stop()
{
    stopped = true;
    stopReconnecting();
    if (!tcpSocket)
        return;
    // The socket is buffered: emptying its buffer takes nothing more from the kernel.
    handOverDocuments(true);
    if (jsonBuffer.bufferedSize() > 0)
        qDebug() << "Stopped with" << jsonBuffer.bufferedSize()
                 << "bytes of an unfinished document";
    releaseSocket();
}

void SocketAdapter::errorHandler(QAbstractSocket::SocketError error)
{
    if (!tcpSocket)
        return;
    handOverDocuments(true);
    qDebug() << "Handling socket error";
    qDebug() << tcpSocket->errorString();
    if (connectionTimer->isActive() && !reconnecting)
        qCritical() << "Cannot connect to KESTRO !";
    // An open connection that fails otherwise than by the server's closing it: the probes went
    // unanswered, or the system gave the link up.
    if (!connectionTimer->isActive() && error != QAbstractSocket::RemoteHostClosedError) {
        qWarning().noquote() << "The connection to"
                             << connectionHost + QLatin1Char(':') + QString::number(connectionPort)
                             << "died:" << tcpSocket->errorString();
        emit linkDied(connectionHost, connectionPort);
    }
    connectionLost();
}

void SocketAdapter::read()
{
    if (!tcpSocket)
        return;
    qDebug() << "Reading from socket";
    handOverDocuments(false);
}

// Takes the documents of the stream in order. Unless told to take them all, it stops while the
// receiver is busy with the ones before: the rest waits in the socket.
void SocketAdapter::handOverDocuments(bool all)
{
    for (;;) {
        if (cutDocuments.isEmpty()) {
            if (!tcpSocket || tcpSocket->bytesAvailable() == 0)
                return;
            const StreamCutter::Output output = jsonBuffer.feed(tcpSocket->readAll());
            for (int i = 0; i < output.droppedDocuments; ++i) {
                qDebug() << "Document longer than" << StreamCutter::maxDocumentSize
                         << "bytes dropped";
                emit documentRejected(
                    {RejectedDocument::TooLarge, StreamCutter::maxDocumentSize, QString()});
            }
            cutDocuments = output.documents;
            continue;
        }
        const int size = cutDocuments.first().size();
        const bool receiverFree =
            documentsInFlight == 0 ||
            (documentsInFlight < maxDocumentsInFlight && bytesInFlight + size <= maxBytesInFlight);
        if (!all && !receiverFree)
            return;
        const JsonText::Result parsed = JsonText::compact(cutDocuments.takeFirst());
        if (!parsed.valid) {
            qDebug() << "Parsing error: " << parsed.error << " offset: " << parsed.offset;
            emit documentRejected({RejectedDocument::NotJson, size, QString()});
            continue;
        }
        // Counted as the receiver will count it when it gives it back.
        ++documentsInFlight;
        bytesInFlight += parsed.compact.size();
        emit jsonDocUpdate(Document{parsed.compact, parsed.kind});
        // Written once the document is on its way, and quoted without escaping its own quotes:
        // escaping a large document character by character would delay it.
        qDebug().noquote() << QLatin1Char('"') + QString::fromUtf8(parsed.compact) +
                                  QLatin1Char('"');
    }
}

void SocketAdapter::documentTaken(int size)
{
    --documentsInFlight;
    bytesInFlight -= size;
    handOverDocuments(false);
}

void SocketAdapter::socketConnected()
{
    connectionTimer->stop();
    if (!KeepAlive::enable(tcpSocket->socketDescriptor(), keepAliveIdleSeconds,
                           keepAliveIntervalSeconds, keepAliveProbes))
        qWarning() << "No keep-alive on the connection: a dead link would go unnoticed";
    const bool reconnection = reconnecting;
    stopReconnecting();
    emit connected(connectionHost, connectionPort, reconnection);
}

void SocketAdapter::connectionTimedOut()
{
    if (!tcpSocket)
        return;
    if (reconnecting)
        qDebug() << "No answer from the server";
    else
        qCritical() << "Cannot connect to KESTRO !";
    connectionLost();
}

// The connection ended, or could not be opened, without being asked to: only the first failure
// is reported, each one puts the next attempt further off.
void SocketAdapter::connectionLost()
{
    handOverDocuments(true);
    releaseSocket();
    if (!reconnecting) {
        reconnecting = true;
        emit disconnected(connectionHost, connectionPort, true);
    }
    qDebug() << "Next reconnection attempt in" << retryDelay << "ms";
    retryTimer->start(retryDelay);
    emit reconnectionScheduled(retryDelay);
    retryDelay = retryDelay > maxRetryDelay / 2 ? maxRetryDelay : retryDelay * 2;
}

void SocketAdapter::attemptReconnection()
{
    ++attempts;
    qDebug().noquote() << "Reconnection attempt" << attempts << "to"
                       << nextHost + QLatin1Char(':') + QString::number(nextPort);
    open(nextHost, nextPort);
}

void SocketAdapter::stopReconnecting()
{
    retryTimer->stop();
    reconnecting = false;
    announcementUsed = false;
    attempts = 0;
    retryDelay = firstRetryDelay;
}

// The socket's signals are cut before it is closed, so that closing it reports nothing by itself:
// every end of a connection is reported exactly once, by the caller.
void SocketAdapter::releaseSocket()
{
    connectionTimer->stop();
    tcpSocket->disconnect(this);
    tcpSocket->close();
    tcpSocket->deleteLater();
    tcpSocket = nullptr;
}
