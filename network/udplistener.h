#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <vector>

class QUdpSocket;
struct Announcement;

// Listens for the announcements of the local scoring server. Anyone on the network can send
// them, as fast as they like: each address is passed on at most once a minute to be shown and
// twice a second for the reconnection, a bounded number of addresses is remembered, and every
// datagram costs the same small work, so that a flood takes neither memory nor the other
// threads' time.
class UDPListener : public QObject
{
    Q_OBJECT

public:
    // Addresses remembered at once; a new one is dropped while all of them were heard within the
    // minute.
    static constexpr int maxServers = 32;
    // Read in one pass, so that the thread still handles its own events during a flood.
    static constexpr int maxDatagramsPerPass = 64;
    // Bytes read of each datagram: an announcement is far shorter.
    static constexpr int maxDatagramSize = 1024;

    explicit UDPListener(QObject *parent = nullptr);

    // How long an address stays quiet once passed on to be shown (a minute), and the time in
    // which it is passed on twice at most to the reconnection (a second). Dropped datagrams are
    // reported at most once per shownMs too.
    void setIntervals(int shownMs, int announcedMs);

public slots:
    void initSocket();

signals:
    // An address other than the one passed on last, not passed on within the minute.
    void serverAddressChanged(QString host, int port);
    // A server announcing itself, repeated or not: a server that restarts announces the address
    // it had. Two in a row pass, so that a restart just after an announcement is not missed.
    void serverAnnounced(QString host, int port);
    // The announcement port could not be bound: `fallbackBound` whether the fallback port was;
    // `taken` whether another program holds the port.
    void portUnavailable(int port, bool taken, bool fallbackBound, QString error);
    // Announcements are heard on this port from now on.
    void listening(int port);

private slots:
    void readPendingDatagrams();

private:
    struct Server
    {
        QString host;
        int port = 0;
        qint64 heardAt = 0;
        qint64 shownAt = -1;
        // The last two times it was passed on to the reconnection, the older first.
        qint64 announcedAt[2] = {-1, -1};
    };
    // Datagrams dropped since their kind was last reported.
    struct Drops
    {
        qint64 reportedAt = -1;
        int unreported = 0;
    };

    void take(const Announcement &announcement, qint64 now);
    Server *remember(const Announcement &announcement, qint64 now);
    bool isDue(qint64 at, int interval, qint64 now) const;
    // Whether this drop is to be reported now; gives how many went unreported before it.
    bool mayReport(Drops &drops, qint64 now, int *unreported);

    QUdpSocket *udpSocket = nullptr;
    QElapsedTimer clock;
    int shownInterval;
    int announcedInterval;
    std::vector<Server> servers;
    Drops badHosts;
    Drops crowded;
    QString lastHost;
    // No announced port is 0, so the first announcement is always passed on.
    int lastPort = 0;
};
