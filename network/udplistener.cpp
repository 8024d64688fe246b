#include "udplistener.h"

#include "announcement.h"

#include <QByteArray>
#include <QDebug>
#include <QHostAddress>
#include <QUdpSocket>

namespace {

const quint16 announcementPort = 5433;
const quint16 fallbackPort = 5434;

// The socket listens on both protocols, so an IPv4 sender comes as an IPv4-mapped IPv6 address.
QString endpoint(const QHostAddress &address, quint16 port)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    const QString host = isIPv4 ? QHostAddress(ipv4).toString()
                                : QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}

} // namespace

UDPListener::UDPListener(QObject *parent)
    : QObject(parent)
{}

void UDPListener::initSocket()
{
    udpSocket = new QUdpSocket(this);
    if (!udpSocket->bind(QHostAddress::Any, announcementPort,
                         QAbstractSocket::DefaultForPlatform)) {
        qDebug() << "Cannot init udp socket on port 5433";
        if (!udpSocket->bind(QHostAddress::Any, fallbackPort,
                             QAbstractSocket::DefaultForPlatform)) {
            qDebug() << "Cannot init udp socket on port 5434";
            return;
        }
    }
    connect(udpSocket, &QUdpSocket::readyRead, this, &UDPListener::readPendingDatagrams);
    qDebug() << "UDP listener started";
}

// A malformed datagram ends the pass; the socket signals readyRead again for the datagrams still
// queued, because this pass has read at least one.
void UDPListener::readPendingDatagrams()
{
    while (udpSocket->hasPendingDatagrams()) {
        QByteArray datagram;
        datagram.resize(static_cast<int>(udpSocket->pendingDatagramSize()));
        QHostAddress sender;
        quint16 senderPort = 0;
        udpSocket->readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);

        AnnouncementFault fault = AnnouncementFault::Malformed;
        const std::optional<Announcement> announcement = parseAnnouncement(datagram, &fault);
        if (!announcement) {
            if (fault == AnnouncementFault::BadHost)
                qDebug() << "Announcement from" << endpoint(sender, senderPort)
                         << "dropped: not a host name or address";
            return;
        }
        if (announcement->host != lastHost || announcement->port != lastPort) {
            lastHost = announcement->host;
            lastPort = announcement->port;
            emit serverAddressChanged(lastHost, lastPort);
        }
        emit serverAnnounced(announcement->host, announcement->port);
    }
}
