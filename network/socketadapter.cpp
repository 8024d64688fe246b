#include "socketadapter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonParseError>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

const int connectionTimeout = 10000;
// The kernel may hold tens of megabytes of a fast stream; taken in one read, they would come on
// top of the document buffer's own bound.
const qint64 readBufferSize = 1024 * 1024;
// Documents handed to the window and not yet handled there. Two keep both threads busy; more
// would pile up in the window thread's event queue, which it empties in one go without redrawing.
// A large document waits until the window has nothing else in hand.
const int maxDocumentsInFlight = 2;
const int maxBytesInFlight = 256 * 1024;

} // namespace

SocketAdapter::SocketAdapter(QObject *parent)
    : QObject(parent)
    , connectionTimer(new QTimer(this))
{
    connectionTimer->setSingleShot(true);
    connectionTimer->setInterval(connectionTimeout);
    connect(connectionTimer, &QTimer::timeout, this, &SocketAdapter::connectionTimedOut);
}

void SocketAdapter::connectToServer(const QString &host, int port)
{
    handOverDocuments(true);
    qDebug() << "Connecting to " << host << ", port " << port;
    // A second request replaces the open connection; only the new one is reported.
    if (tcpSocket)
        releaseSocket();
    jsonBuffer.clear();

    tcpSocket = new QTcpSocket(this);
    tcpSocket->setReadBufferSize(readBufferSize);
    connect(tcpSocket, &QAbstractSocket::errorOccurred, this, &SocketAdapter::errorHandler);
    connect(tcpSocket, &QIODevice::readyRead, this, &SocketAdapter::read);
    connect(tcpSocket, &QAbstractSocket::disconnected, this, [this] { disconnectFromServer(); });
    connect(tcpSocket, &QAbstractSocket::connected, this, &SocketAdapter::socketConnected);
    // Started first: an error raised inside connectToHost releases the socket and stops it.
    connectionTimer->start();
    tcpSocket->connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite,
                             QAbstractSocket::AnyIPProtocol);
}

void SocketAdapter::disconnectFromServer(bool error)
{
    if (!tcpSocket) {
        qDebug() << "No connection to close";
        return;
    }
    handOverDocuments(true);
    qDebug() << "Disconnecting from server with error=" << error;
    releaseSocket();
    emit disconnected(error);
}

void SocketAdapter::errorHandler(QAbstractSocket::SocketError)
{
    if (!tcpSocket)
        return;
    handOverDocuments(true);
    qDebug() << "Handling socket error";
    qDebug() << tcpSocket->errorString();
    if (connectionTimer->isActive())
        qCritical() << "Cannot connect to KESTRO !";
    releaseSocket();
    emit disconnected(true);
}

void SocketAdapter::read()
{
    if (!tcpSocket)
        return;
    qDebug() << "Reading from socket";
    handOverDocuments(false);
}

// Takes the documents of the stream in order. Unless told to take them all, it stops while the
// window is busy with the ones before: the rest waits in the socket, whose bounded buffer then
// holds the sender back.
void SocketAdapter::handOverDocuments(bool all)
{
    for (;;) {
        if (cutDocuments.isEmpty()) {
            if (!tcpSocket || tcpSocket->bytesAvailable() == 0)
                return;
            const StreamCutter::Output output = jsonBuffer.feed(tcpSocket->readAll());
            for (int i = 0; i < output.droppedDocuments; ++i)
                qDebug() << "Document longer than" << StreamCutter::maxDocumentSize
                         << "bytes dropped";
            cutDocuments = output.documents;
            continue;
        }
        const int size = cutDocuments.first().size();
        const bool windowFree =
            documentsInFlight == 0 ||
            (documentsInFlight < maxDocumentsInFlight && bytesInFlight + size <= maxBytesInFlight);
        if (!all && !windowFree)
            return;
        QJsonParseError parseError;
        const QJsonDocument jsonDoc =
            QJsonDocument::fromJson(cutDocuments.takeFirst(), &parseError);
        if (jsonDoc.isNull()) {
            qDebug() << "Parsing error: " << parseError.errorString()
                     << " offset: " << parseError.offset;
            continue;
        }
        emit jsonDocUpdate(jsonDoc);
        ++documentsInFlight;
        bytesInFlight += size;
        // Queued in the window's thread behind the document, this comes back once the window has
        // handled it. The adapter is only deleted with its thread, after the window's thread has
        // waited for that thread to end.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [adapter = QPointer<SocketAdapter>(this), size] {
                if (adapter)
                    QMetaObject::invokeMethod(
                        adapter, [adapter, size] { adapter->documentHandled(size); },
                        Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
}

void SocketAdapter::documentHandled(int size)
{
    --documentsInFlight;
    bytesInFlight -= size;
    handOverDocuments(false);
}

void SocketAdapter::socketConnected()
{
    connectionTimer->stop();
    emit connected();
}

void SocketAdapter::connectionTimedOut()
{
    if (!tcpSocket)
        return;
    qCritical() << "Cannot connect to KESTRO !";
    releaseSocket();
    emit disconnected(true);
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
