#pragma once

#include "delivery/deliveryoutcome.h"
#include "delivery/post.h"
#include "network/rejecteddocument.h"
#include "process/workerthread.h"
#include "relaystate.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class DeliveryEngine;
class SocketAdapter;
class UDPListener;

// The relay from the local scoring server to the results web site: discovery, the connection,
// the delivery engine and its outbox, each in a thread of its own, wired together. It holds one
// state, emits each change of it, and tells in French what happens (log lines) and what the user
// must know at once (alerts, each open until its cause ends).
class Relay : public QObject
{
    Q_OBJECT
public:
    // One alert of each kind at a time.
    enum class Alert { ServerLink, Site, Outbox };
    Q_ENUM(Alert)

    explicit Relay(QObject *parent = nullptr);
    ~Relay() override;

    // Servers announced within this time are offered to choose from.
    static constexpr int recentServerMs = 10000;

    const RelayState &state() const { return current; }
    // "host:port" of each server announced within recentServerMs, the latest first.
    QStringList recentServers() const;
    bool hasStopped() const { return stopped; }

public slots:
    // Opens the outbox in the application's data folder and listens for announcements. Nothing
    // is sent before releasePosts().
    void start();
    // The end of the application, however it comes: stops reading the scoring server, has every
    // document already read committed to the outbox and ends the threads. Once is enough.
    void stop();
    // A scoring server announced, or given by hand: the next connection goes there.
    void setServerAddress(const QString &host, int port);
    // An address typed by the user, "host:port": false, and nothing changes, when it is not one.
    bool chooseServer(const QString &text);
    // To the server last detected.
    void connectToServer();
    // The user's: closes the connection, or ends the attempts to reopen it.
    void disconnectFromServer();
    // Posts leave with the identifier and the password as they read at that time.
    void setCredentials(const QString &username, const QString &password);
    // The user has finished changing them: posts refused with others go again.
    void confirmCredentials();
    void setSiteAddress(const QString &baseUrl);
    // Sends what waits for the password, the identifier or the address, and lets sending begin.
    void releasePosts();
    void publish(const QString &eventName, const QDate &date, int hourIndex, int minuteIndex);
    void withdraw();

signals:
    void stateChanged(const RelayState &state);
    // A line of the status log; a detail is one a service's journal keeps for debugging.
    void logged(const QString &line, bool detail = false);
    void alertRaised(Relay::Alert alert, const QString &text);
    // The cause of the alert has ended.
    void alertCleared(Relay::Alert alert);

private:
    void change(const std::function<void(RelayState &)> &edit);
    // The next connection goes there; announced, the server is "detected", else chosen.
    void useServer(const QString &host, int port, bool announced);
    void serverHeard(const QString &host, int port);
    void discoveryPortUnavailable(int port, bool taken, bool fallbackBound, const QString &error);
    void connected(const QString &host, int port, bool reconnection);
    void disconnected(const QString &host, int port, bool error);
    void linkDied();
    void documentForwarded(int waiting);
    void documentRejected(const RejectedDocument &rejected);
    void replyFinished(const DeliveryOutcome &outcome);
    void logReply(const DeliveryOutcome &outcome);
    void siteFailed(const DeliveryOutcome &outcome, RelayState::Site site);
    void siteAnswered(const DeliveryOutcome &outcome);
    void tellFailingLines(const QStringList &before);
    void outboxOpened(int waiting, const QString &movedAside, const QString &error);
    void outboxFull(bool full);
    void outboxWriteFailed(const QString &error, bool sameEpisode);
    void outboxWritable();
    QString memoryAlert() const;
    void backlogDelivered(int count);
    void submit(const QString &path, const FormPost::Fields &fields);

    RelayState current;
    // The server announced last: the next connection goes there. Before any announcement, a
    // server on this computer.
    QString detectedHost = QStringLiteral("127.0.0.1");
    int detectedPort = 8093;
    // When each server was last heard, and those already written in the log.
    QHash<QString, qint64> heardAt;
    QSet<QString> loggedServers;
    // The message of the site's episode under way, told again when the whole site fails again.
    QString siteAlert;
    QElapsedTimer clock;
    bool started = false;
    bool stopped = false;
    // The outbox's file could not be opened; the engine tries it again.
    bool outboxUnavailable = false;
    QString outboxError;
    // The event as the site last took it, shown again if a later request is refused for good.
    RelayState::Event settledEvent = RelayState::Event::NotPublished;
    // The connection's next loss is a link that died silently.
    bool dying = false;
    UDPListener *udpListener;
    SocketAdapter *socketAdapter;
    DeliveryEngine *deliveryEngine;
    WorkerThread discoveryThread;
    WorkerThread connectionThread;
    WorkerThread deliveryThread;
};
