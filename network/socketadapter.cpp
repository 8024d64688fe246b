#include "socketadapter.h"

#include <QDebug>
#include <QJsonParseError>
#include <QTcpSocket>
#include <QTimer>

namespace {

const int connectionTimeout = 10000;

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
    qDebug() << "Connecting to " << host << ", port " << port;
    // A second request replaces the open connection; only the new one is reported.
    if (tcpSocket)
        releaseSocket();
    jsonBuffer.clear();

    tcpSocket = new QTcpSocket(this);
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
    qDebug() << "Disconnecting from server with error=" << error;
    releaseSocket();
    emit disconnected(error);
}

void SocketAdapter::errorHandler(QAbstractSocket::SocketError)
{
    if (!tcpSocket)
        return;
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
    const StreamCutter::Output output = jsonBuffer.feed(tcpSocket->readAll());
    for (int i = 0; i < output.droppedDocuments; ++i)
        qDebug() << "Document longer than" << StreamCutter::maxDocumentSize << "bytes dropped";
    for (const QByteArray &text : output.documents) {
        QJsonParseError parseError;
        const QJsonDocument jsonDoc = QJsonDocument::fromJson(text, &parseError);
        if (jsonDoc.isNull())
            qDebug() << "Parsing error: " << parseError.errorString()
                     << " offset: " << parseError.offset;
        else
            emit jsonDocUpdate(jsonDoc);
    }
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
