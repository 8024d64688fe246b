#pragma once

#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

class QTcpSocket;

// Plays the local scoring server: announces itself by UDP, accepts one client at a time and
// streams the documents to it, each followed by the byte 0x04.
class ScoringServer : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QHostAddress listenAddress{QHostAddress::LocalHost};
        quint16 port = 8093;
        QString announcedHost = "127.0.0.1";
        QHostAddress announceAddress{QHostAddress::LocalHost};
        quint16 announcePort = 5433;
        int announceInterval = 1000;
        double rate = 2;
        int repeat = 1;
        int chunk = 0;
        int chunkDelay = 0;
        bool lineFeeds = false;
        int malformedEvery = 0;
        int dropAfter = 0;
        bool exitWhenDone = false;
    };

    ScoringServer(const Settings &settings, const QList<QByteArray> &documents,
                  QObject *parent = nullptr);
    ~ScoringServer() override;

    bool start(QString *error);
    QString summary() const;

private:
    void announce();
    void acceptClients();
    void forgetClient();
    void sendNextDocument();
    void writeNextPiece();
    void documentWritten();
    void quitIfDone();
    int total() const { return documents.size() * settings.repeat; }

    Settings settings;
    QList<QByteArray> documents;
    QTcpServer server;
    QUdpSocket announcer;
    QByteArray announcement;
    QTimer announceTimer;
    QTimer sendTimer;
    QTimer pieceTimer;
    QTcpSocket *client = nullptr;

    int next = 0;
    int sentOnConnection = 0;
    int sentSinceMalformed = 0;
    // The document being written, piece by piece; it counts as sent once its last piece is out.
    QByteArrayList pieces;
    bool piecesMalformed = false;
    QMap<QString, int> sentByKind;
    int malformedSent = 0;
};
