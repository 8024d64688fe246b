#pragma once

#include "streamcutter.h"

#include <QAbstractSocket>
#include <QJsonDocument>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// The TCP client of the local scoring server: opens one connection at a time and turns the
// stream it receives into JSON documents.
class SocketAdapter : public QObject
{
    Q_OBJECT

public:
    explicit SocketAdapter(QObject *parent = nullptr);

public slots:
    void connectToServer(const QString &host, int port);
    void disconnectFromServer(bool error = true);
    void errorHandler(QAbstractSocket::SocketError);
    void read();

signals:
    void connected();
    void disconnected(bool error);
    void jsonDocUpdate(QJsonDocument jsonDoc);

private slots:
    void socketConnected();
    void connectionTimedOut();

private:
    void handOverDocuments(bool all);
    void documentHandled(int size);
    void releaseSocket();

    QTcpSocket *tcpSocket = nullptr;
    QTimer *connectionTimer;
    StreamCutter jsonBuffer;
    // Cut from the stream, not yet parsed and handed to the window.
    QList<QByteArray> cutDocuments;
    int documentsInFlight = 0;
    int bytesInFlight = 0;
};
