#include "scoringserver.h"

#include "documents.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTextStream>

namespace {

const char terminator = '\x04';
const int lineFeedSpacing = 40;

void say(const QString &line)
{
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

} // namespace

ScoringServer::ScoringServer(const Settings &settings, const QList<QByteArray> &documents,
                             QObject *parent)
    : QObject(parent)
    , settings(settings)
    , documents(documents)
{
    announcement = QString("KESTRO,1.0,scoring,%1,tcp,%2")
                       .arg(settings.announcedHost)
                       .arg(settings.port)
                       .toUtf8();
    announceTimer.setInterval(settings.announceInterval);
    connect(&announceTimer, &QTimer::timeout, this, &ScoringServer::announce);
    sendTimer.setInterval(qMax(1, qRound(1000 / settings.rate)));
    connect(&sendTimer, &QTimer::timeout, this, &ScoringServer::sendNextDocument);
    pieceTimer.setSingleShot(true);
    pieceTimer.setInterval(settings.chunkDelay);
    connect(&pieceTimer, &QTimer::timeout, this, &ScoringServer::writeNextPiece);
    connect(&server, &QTcpServer::newConnection, this, &ScoringServer::acceptClients);
}

// The client socket is a child of the TCP server member: destroying it reports a disconnection,
// which must not reach this half-destroyed object.
ScoringServer::~ScoringServer()
{
    if (client)
        client->disconnect(this);
}

bool ScoringServer::start(QString *error)
{
    if (!server.listen(settings.listenAddress, settings.port)) {
        *error = QString("cannot listen on %1:%2: %3")
                     .arg(settings.listenAddress.toString())
                     .arg(settings.port)
                     .arg(server.errorString());
        return false;
    }
    say(QString("Listening on %1:%2, %3 documents to send")
            .arg(settings.listenAddress.toString())
            .arg(settings.port)
            .arg(total()));
    say(QString("Announcing \"%1\" to %2:%3 every %4 ms")
            .arg(QString::fromUtf8(announcement), settings.announceAddress.toString())
            .arg(settings.announcePort)
            .arg(settings.announceInterval));
    announce();
    announceTimer.start();
    sendTimer.start();
    return true;
}

QString ScoringServer::summary() const
{
    int sent = 0;
    for (const int count : sentByKind)
        sent += count;
    QString text = QString("Documents sent: %1 of %2\n").arg(sent).arg(total());
    for (auto kind = sentByKind.cbegin(); kind != sentByKind.cend(); ++kind)
        text += QString("  %1: %2\n").arg(kind.key()).arg(kind.value());
    text += QString("Malformed documents sent: %1").arg(malformedSent);
    return text;
}

void ScoringServer::announce()
{
    if (announcer.writeDatagram(announcement, settings.announceAddress, settings.announcePort) < 0)
        say("Announcement not sent: " + announcer.errorString());
}

// A newer client replaces the current one, as the real server serves a single connection.
void ScoringServer::acceptClients()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        if (client) {
            say("New client: closing the previous connection");
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
        client = socket;
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sentOnConnection = 0;
        pieces.clear();
        pieceTimer.stop();
        connect(client, &QTcpSocket::disconnected, this, &ScoringServer::forgetClient);
        // The client is not expected to say anything; whatever it sends is thrown away.
        connect(client, &QTcpSocket::readyRead, client, [socket] { socket->readAll(); });
        say(QString("Client connected from %1:%2")
                .arg(client->peerAddress().toString())
                .arg(client->peerPort()));
    }
}

// A document cut short by the end of its connection is sent again whole to the next client.
void ScoringServer::forgetClient()
{
    say("Client disconnected");
    client->disconnect(this);
    client->deleteLater();
    client = nullptr;
    pieces.clear();
    pieceTimer.stop();
    quitIfDone();
}

void ScoringServer::sendNextDocument()
{
    if (!client || !pieces.isEmpty() || next >= total())
        return;

    QByteArray text = documents.at(next % documents.size());
    piecesMalformed = settings.malformedEvery > 0 && sentSinceMalformed >= settings.malformedEvery;
    if (piecesMalformed)
        text.truncate(text.size() / 2);
    // The receiver drops line feeds wherever they stand, inside strings too.
    if (settings.lineFeeds) {
        for (int at = text.size() - text.size() % lineFeedSpacing; at > 0; at -= lineFeedSpacing)
            text.insert(at, '\n');
    }
    text.append(terminator);
    if (settings.lineFeeds)
        text.append('\n');

    const int pieceSize = settings.chunk > 0 ? settings.chunk : text.size();
    for (int i = 0; i < text.size(); i += pieceSize)
        pieces.append(text.mid(i, pieceSize));
    writeNextPiece();
}

void ScoringServer::writeNextPiece()
{
    if (!client || pieces.isEmpty())
        return;
    client->write(pieces.takeFirst());
    client->flush();
    if (pieces.isEmpty())
        documentWritten();
    else
        pieceTimer.start();
}

void ScoringServer::documentWritten()
{
    ++sentOnConnection;
    if (piecesMalformed) {
        ++malformedSent;
        sentSinceMalformed = 0;
        say("Sent a malformed document");
    } else {
        const QString kind = documentKind(documents.at(next % documents.size()));
        ++sentByKind[kind];
        ++sentSinceMalformed;
        ++next;
        say(QString("Sent document %1/%2 (%3)").arg(next).arg(total()).arg(kind));
        if (next == total())
            say("All documents sent");
    }

    if (settings.dropAfter > 0 && sentOnConnection >= settings.dropAfter) {
        say(QString("Dropping the connection after %1 documents").arg(sentOnConnection));
        client->disconnectFromHost();
    }
}

void ScoringServer::quitIfDone()
{
    if (settings.exitWhenDone && next >= total() && !client)
        QCoreApplication::quit();
}
