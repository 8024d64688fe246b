#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// Answers every complete HTTP request with the bytes of `response`, then closes the connection,
// so that each kind of reply, well-formed or cut short, is exact.
class CannedSite : public QTcpServer
{
public:
    explicit CannedSite(const QByteArray &response = ok())
        : response(response)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
        listen(QHostAddress::LocalHost);
    }

    static QByteArray reply(const QByteArray &status, const QByteArray &body,
                            const QByteArray &extraHeaders = QByteArray())
    {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }
    static QByteArray ok() { return reply("200 OK", QByteArray()); }

    QByteArray response;
    int requests = 0;

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &received = pending[socket];
        received += socket->readAll();
        const int headerEnd = received.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QByteArray lengthField = "Content-Length: ";
        const int at = received.indexOf(lengthField);
        const int length =
            at < 0 ? 0 : received.mid(at + lengthField.size(), received.indexOf('\r', at)).toInt();
        if (received.size() < headerEnd + 4 + length)
            return;
        ++requests;
        pending.remove(socket);
        socket->write(response);
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket *, QByteArray> pending;
};
