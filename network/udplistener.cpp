#include "udplistener.h"

#include "announcement.h"

#include <QByteArray>
#include <QDebug>
#include <QHostAddress>
#include <QUdpSocket>

#include <utility>

namespace {

const quint16 announcementPort = 5433;
const quint16 fallbackPort = 5434;
const int shownIntervalDefault = 60000;
const int announcedIntervalDefault = 1000;

// The socket listens on both protocols, so an IPv4 sender comes as an IPv4-mapped IPv6 address.
QString endpoint(const QHostAddress &address, quint16 port)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    const QString host = isIPv4 ? QHostAddress(ipv4).toString()
                                : QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}

QString since(int unreported)
{
    return unreported == 0 ? QString()
                           : QStringLiteral(" (%1 more since the last report)").arg(unreported);
}

} // namespace

UDPListener::UDPListener(QObject *parent)
    : QObject(parent)
    , shownInterval(shownIntervalDefault)
    , announcedInterval(announcedIntervalDefault)
{
    clock.start();
    servers.reserve(maxServers);
}

void UDPListener::setIntervals(int shownMs, int announcedMs)
{
    shownInterval = shownMs;
    announcedInterval = announcedMs;
}

void UDPListener::initSocket()
{
    udpSocket = new QUdpSocket(this);
    if (!udpSocket->bind(QHostAddress::Any, announcementPort,
                         QAbstractSocket::DefaultForPlatform)) {
        qDebug() << "Cannot init udp socket on port 5433";
        const bool taken = udpSocket->error() == QAbstractSocket::AddressInUseError;
        const QString error = udpSocket->errorString();
        if (!udpSocket->bind(QHostAddress::Any, fallbackPort,
                             QAbstractSocket::DefaultForPlatform)) {
            qDebug() << "Cannot init udp socket on port 5434";
            emit portUnavailable(announcementPort, taken, false, error);
            return;
        }
        emit portUnavailable(announcementPort, taken, true, error);
    }
    connect(udpSocket, &QUdpSocket::readyRead, this, &UDPListener::readPendingDatagrams);
    qDebug() << "UDP listener started";
    emit listening(udpSocket->localPort());
}

// The socket signals readyRead again for the datagrams still queued after a pass, because the
// pass has read at least one.
void UDPListener::readPendingDatagrams()
{
    char data[maxDatagramSize];
    for (int i = 0; i < maxDatagramsPerPass && udpSocket->hasPendingDatagrams(); ++i) {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 size = udpSocket->readDatagram(data, sizeof data, &sender, &senderPort);
        if (size < 0)
            return;
        const qint64 now = clock.elapsed();
        AnnouncementFault fault = AnnouncementFault::Malformed;
        const std::optional<Announcement> announcement =
            parseAnnouncement(QByteArray::fromRawData(data, static_cast<int>(size)), &fault);
        if (announcement) {
            take(*announcement, now);
            continue;
        }
        int unreported = 0;
        if (fault == AnnouncementFault::BadHost && mayReport(badHosts, now, &unreported))
            qDebug().noquote() << "Announcement from"
                               << QLatin1Char('"') + endpoint(sender, senderPort) + QLatin1Char('"')
                               << "dropped: not a host name or address" + since(unreported);
    }
}

void UDPListener::take(const Announcement &announcement, qint64 now)
{
    Server *server = remember(announcement, now);
    if (!server)
        return;
    server->heardAt = now;
    const bool isLast = announcement.host == lastHost && announcement.port == lastPort;
    if (!isLast && isDue(server->shownAt, shownInterval, now)) {
        server->shownAt = now;
        lastHost = announcement.host;
        lastPort = announcement.port;
        emit serverAddressChanged(announcement.host, announcement.port);
    }
    if (isDue(server->announcedAt[0], announcedInterval, now)) {
        server->announcedAt[0] = server->announcedAt[1];
        server->announcedAt[1] = now;
        emit serverAnnounced(announcement.host, announcement.port);
    }
}

// The address's entry; a new one takes the place of one not heard within the minute, which would
// be shown again anyway.
UDPListener::Server *UDPListener::remember(const Announcement &announcement, qint64 now)
{
    Server *oldest = nullptr;
    for (Server &server : servers) {
        if (server.port == announcement.port && server.host == announcement.host)
            return &server;
        if (!oldest || server.heardAt < oldest->heardAt)
            oldest = &server;
    }
    if (servers.size() < static_cast<size_t>(maxServers)) {
        servers.push_back(Server{announcement.host, announcement.port});
        return &servers.back();
    }
    if (now - oldest->heardAt >= shownInterval) {
        *oldest = Server{announcement.host, announcement.port};
        return oldest;
    }
    int unreported = 0;
    if (mayReport(crowded, now, &unreported))
        qDebug().noquote() << "Announcement of"
                           << announcement.host + QLatin1Char(':') +
                                  QString::number(announcement.port)
                           << "dropped:" << maxServers
                           << "servers announced within the minute" + since(unreported);
    return nullptr;
}

bool UDPListener::isDue(qint64 at, int interval, qint64 now) const
{
    return at < 0 || now - at >= interval;
}

bool UDPListener::mayReport(Drops &drops, qint64 now, int *unreported)
{
    if (!isDue(drops.reportedAt, shownInterval, now)) {
        ++drops.unreported;
        return false;
    }
    drops.reportedAt = now;
    *unreported = std::exchange(drops.unreported, 0);
    return true;
}
