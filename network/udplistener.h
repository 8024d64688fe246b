#pragma once

#include <QObject>
#include <QString>

class QUdpSocket;

// Listens for the announcements of the local scoring server: passes on each new address, and
// every announcement, since a server that restarts announces the address it had.
class UDPListener : public QObject
{
    Q_OBJECT

public:
    explicit UDPListener(QObject *parent = nullptr);

public slots:
    void initSocket();

signals:
    void serverAddressChanged(QString host, int port);
    void serverAnnounced(QString host, int port);

private slots:
    void readPendingDatagrams();

private:
    QUdpSocket *udpSocket = nullptr;
    QString lastHost;
    // No announced port is 0, so the first announcement is always passed on.
    int lastPort = 0;
};
