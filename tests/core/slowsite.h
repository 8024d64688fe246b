#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A results site whose replies do not end: the status line and headers, then a byte every 100 ms
// (trickling) or data without pause (endless), each fast enough never to look silent. Once
// mended, it answers the next requests at once with "200 OK".
class SlowSite : public QTcpServer
{
public:
    enum Kind { Trickling, Endless };

    explicit SlowSite(Kind kind)
        : kind(kind)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
        listen(QHostAddress::LocalHost);
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    int requests = 0;
    bool mended = false;

private:
    void answer(QTcpSocket *socket)
    {
        // Only the end of the request's header matters: the body of these small posts follows it
        // at once.
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        const QByteArray received = socket->property("received").toByteArray() + socket->readAll();
        socket->setProperty("received", received);
        if (!received.contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        ++requests;
        if (mended) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
            socket->disconnectFromHost();
            return;
        }
        socket->write(kind == Trickling ? "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"
                                        : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        auto *timer = new QTimer(socket);
        const QPointer<QTcpSocket> alive(socket);
        connect(timer, &QTimer::timeout, socket, [this, alive] {
            if (alive && alive->state() == QAbstractSocket::ConnectedState)
                alive->write(kind == Trickling ? QByteArray("x")
                                               : "400\r\n" + QByteArray(1024, 'x') + "\r\n");
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        timer->start(kind == Trickling ? 100 : 5);
    }

    Kind kind;
};
