#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTcpSocket>

#include <unistd.h>

// What the kernel still holds of one end of a TCP connection of this network namespace, from
// /proc/net/tcp and /proc/net/tcp6: the bytes written there and not yet acknowledged by the other
// end (send), the bytes received there and not yet read by its program (receive), and the seconds
// until its keep-alive timer fires (-1 when that end has none running: the system's own default
// waits two hours before its first probe, and only where the program asked for keep-alive). All
// -1 when no such connection is found.
struct TcpQueues
{
    qint64 send = -1;
    qint64 receive = -1;
    double keepAliveSeconds = -1;
};

inline TcpQueues tcpQueues(quint16 localPort, quint16 remotePort)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 6)
                continue;
            bool localOk = false;
            bool remoteOk = false;
            const quint16 local = fields.at(1).split(':').last().toUShort(&localOk, 16);
            const quint16 remote = fields.at(2).split(':').last().toUShort(&remoteOk, 16);
            if (!localOk || !remoteOk || local != localPort || remote != remotePort)
                continue;
            const QList<QByteArray> queues = fields.at(4).split(':');
            // "tr:when": the timer running (2 for keep-alive) and its delay in clock ticks.
            const QList<QByteArray> timer = fields.at(5).split(':');
            const bool keepAlive = timer.value(0).toInt(nullptr, 16) == 2;
            return {queues.value(0).toLongLong(nullptr, 16),
                    queues.value(1).toLongLong(nullptr, 16),
                    keepAlive ? double(timer.value(1).toLongLong(nullptr, 16)) /
                                    double(sysconf(_SC_CLK_TCK))
                              : -1};
        }
    }
    return {};
}

// Everything written on this end of a loopback connection has been read by the program at the
// other end: nothing waits in this socket, the kernel holds nothing unacknowledged here and
// nothing unread there.
inline bool readByPeer(const QTcpSocket &socket)
{
    return socket.bytesToWrite() == 0 &&
           tcpQueues(socket.localPort(), socket.peerPort()).send == 0 &&
           tcpQueues(socket.peerPort(), socket.localPort()).receive == 0;
}

// Connections of this network namespace being opened to this port: their first segment sent,
// no answer yet.
inline int connectionsOpeningTo(quint16 remotePort)
{
    int count = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4)
                continue;
            bool ok = false;
            const quint16 remote = fields.at(2).split(':').last().toUShort(&ok, 16);
            // State 02: SYN_SENT.
            count += ok && remote == remotePort && fields.at(3) == "02" ? 1 : 0;
        }
    }
    return count;
}
