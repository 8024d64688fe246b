#pragma once

#include "document.h"
#include "rejecteddocument.h"
#include "streamcutter.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// The TCP client of the local scoring server: opens one connection at a time and turns the
// stream it receives into JSON documents. A connection lost by error is opened again by itself,
// to the host the user chose only (at the port it last announced): after a delay that doubles at
// each failure. An announcement of that host cuts a delay short, but not again before a delay
// has run its full course. A connection that goes quiet is probed: a server silent between two
// series answers the probes and stays connected; a link that died without a word (a Wi-Fi
// change, a switch restarted) is noticed once the probes go unanswered, and is then lost by
// error like any other.
class SocketAdapter : public QObject
{
    Q_OBJECT

public:
    // Documents handed over and not yet taken in. A few keep both threads busy; the rest of the
    // stream waits in the socket, whose bounded buffer then holds the server back.
    static constexpr int maxDocumentsInFlight = 16;
    static constexpr int maxBytesInFlight = 1024 * 1024;
    // The keep-alive probes: the first after this much silence, then one every interval; a link
    // is dead once this many go unanswered, some 25 s after the last thing received.
    static constexpr int keepAliveIdleSeconds = 10;
    static constexpr int keepAliveIntervalSeconds = 5;
    static constexpr int keepAliveProbes = 3;

    explicit SocketAdapter(QObject *parent = nullptr);

    // The wait before the first attempt after a loss, doubled after each failed one up to `maxMs`.
    void setRetryDelays(int firstMs, int maxMs);

public slots:
    void connectToServer(const QString &host, int port);
    // Without error, the user's request: closes the connection or ends the attempts to reopen it.
    void disconnectFromServer(bool error = true);
    // A server announcing itself: if it is the one in use, it may be up again or on a new port.
    void serverAnnounced(const QString &host, int port);
    // The end of the application: stops reading, hands over every document already read (cut,
    // in the cutter or in the socket's buffer, whatever the receiver's load) and closes the
    // connection without a notice. Nothing opens a connection afterwards.
    void stop();
    void errorHandler(QAbstractSocket::SocketError);
    void read();
    // A document handed over has been taken in by its receiver.
    void documentTaken(int size);

signals:
    // Each notice names the address the connection was opened with. A connection lost by error is
    // reported once, however many attempts follow; the one that succeeds is a reconnection.
    void connected(const QString &host, int port, bool reconnection);
    void disconnected(const QString &host, int port, bool error);
    // Comes just before disconnected(error): the open connection ended without the server
    // closing it; nothing answered from it any more.
    void linkDied(const QString &host, int port);
    // After a loss, the next attempt to reopen the connection comes in this many milliseconds.
    void reconnectionScheduled(int delayMs);
    void jsonDocUpdate(const Document &document);
    void documentRejected(const RejectedDocument &rejected);

private slots:
    void socketConnected();
    void connectionTimedOut();
    void attemptReconnection();

private:
    void open(const QString &host, int port);
    void connectionLost();
    void stopReconnecting();
    void handOverDocuments(bool all);
    void releaseSocket();

    QTcpSocket *tcpSocket = nullptr;
    QTimer *connectionTimer;
    QTimer *retryTimer;
    QString connectionHost;
    int connectionPort = 0;
    // Where the next attempt goes: the host the user connected to, at the port it last announced.
    QString nextHost;
    int nextPort = 0;
    // A loss has been reported and attempts follow until one succeeds or the user disconnects.
    bool reconnecting = false;
    // An announcement has brought an attempt forward since the delay last ran its course.
    bool announcementUsed = false;
    bool stopped = false;
    int attempts = 0;
    int firstRetryDelay;
    int maxRetryDelay;
    int retryDelay;
    StreamCutter jsonBuffer;
    // Cut from the stream, not yet parsed and handed to the window.
    QList<QByteArray> cutDocuments;
    int documentsInFlight = 0;
    int bytesInFlight = 0;
};
