#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <ctime>
#include <utility>

// Answers every complete HTTP request with the bytes of the first of `responses` not yet used, or
// of `response` once they are all used (or of `responseOf` its path), then closes the connection,
// so that each kind of reply, well-formed or cut short, is exact. While `holding`, requests wait
// for answerHeld(), as they would on a slow site. Given a certificate and its key it speaks HTTPS.
// Each request's path, body and time of arrival are kept in the order they arrived.
class CannedSite : public QTcpServer
{
public:
    struct Request
    {
        QByteArray path;
        QByteArray body;
        // In milliseconds of the system's monotonic clock.
        qint64 arrivedMs = 0;
    };

    explicit CannedSite(const QByteArray &response = ok(),
                        const QSslCertificate &certificate = QSslCertificate(),
                        const QSslKey &key = QSslKey())
        : response(response)
        , certificate(certificate)
        , key(key)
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

    QString address() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"))
            .arg(serverPort());
    }

    // Answers the requests held so far, and the next ones at once.
    void answerHeld()
    {
        holding = false;
        for (const auto &request : std::exchange(held, {}))
            reply(request.first, request.second);
    }

    QByteArray response;
    QList<QByteArray> responses;
    QHash<QByteArray, QByteArray> responseOf;
    QList<Request> requests;
    bool holding = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (certificate.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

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
        const int from = at + lengthField.size();
        const int length =
            at < 0 ? 0 : received.mid(from, received.indexOf('\r', at) - from).toInt();
        if (received.size() < headerEnd + 4 + length)
            return;
        const QByteArray requestLine = received.left(received.indexOf("\r\n"));
        const QByteArray path = requestLine.split(' ').value(1);
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        requests.append({path, received.mid(headerEnd + 4, length),
                         now.tv_sec * 1000LL + now.tv_nsec / 1000000});
        pending.remove(socket);
        if (holding)
            held.append({socket, path});
        else
            reply(socket, path);
    }

    void reply(QTcpSocket *socket, const QByteArray &path)
    {
        socket->write(responseOf.contains(path) ? responseOf.value(path)
                      : responses.isEmpty()     ? response
                                                : responses.takeFirst());
        socket->disconnectFromHost();
    }

    QSslCertificate certificate;
    QSslKey key;
    QHash<QTcpSocket *, QByteArray> pending;
    QList<QPair<QTcpSocket *, QByteArray>> held;
};
