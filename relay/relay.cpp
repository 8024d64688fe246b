#include "relay.h"

#include "buildconfig.h"
#include "delivery/deliveryengine.h"
#include "delivery/siteprotocol.h"
#include "narration.h"
#include "network/announcement.h"
#include "network/socketadapter.h"
#include "network/udplistener.h"
#include "process/blockingcall.h"
#include "settings/linksettings.h"
#include "settings/settingskeys.h"
#include "text/hostport.h"
#include "text/oneline.h"
#include "text/utf8prefix.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>
#include <utility>

namespace {

// Characters of a reply body shown: the site may answer with a whole page, or with anything.
const int replyChars = 200;

void forgetFailingLines(RelayState &state)
{
    state.failingLines.clear();
    state.failingLinesSince = QDateTime();
    state.failingLinesStatus = 0;
    state.failingLinesCause = Unanswered::Answered;
}

void showFailingLines(RelayState &state, const DeliveryOutcome &outcome)
{
    state.failingLines = outcome.failingLines;
    state.failingLinesSince = outcome.failingSince;
    state.failingLinesStatus = outcome.failingStatus;
    state.failingLinesCause = outcome.failingCause;
}

} // namespace

Relay::Relay(QObject *parent)
    : QObject(parent)
    , udpListener(new UDPListener)
    , socketAdapter(new SocketAdapter)
    , deliveryEngine(new DeliveryEngine)
    , discoveryThread(udpListener, QStringLiteral("discovery"))
    , connectionThread(socketAdapter, QStringLiteral("connection"))
    , deliveryThread(deliveryEngine, QStringLiteral("delivery"))
{
    qRegisterMetaType<RelayState>();
    current.host = detectedHost;
    current.port = detectedPort;

    connect(deliveryEngine, &DeliveryEngine::finished, this, &Relay::replyFinished);
    connect(deliveryEngine, &DeliveryEngine::documentForwarded, this, &Relay::documentForwarded);
    connect(deliveryEngine, &DeliveryEngine::documentRejected, this, &Relay::documentRejected);
    connect(deliveryEngine, &DeliveryEngine::outboxOpened, this, &Relay::outboxOpened);
    connect(deliveryEngine, &DeliveryEngine::outboxFull, this, &Relay::outboxFull);
    connect(deliveryEngine, &DeliveryEngine::outboxWriteFailed, this, &Relay::outboxWriteFailed);
    connect(deliveryEngine, &DeliveryEngine::outboxWritable, this, &Relay::outboxWritable);
    connect(deliveryEngine, &DeliveryEngine::backlogDelivered, this, &Relay::backlogDelivered);
    connect(deliveryEngine, &DeliveryEngine::heldChanged, this,
            [this](int posts) { change([posts](RelayState &s) { s.refused = posts; }); });
    connect(deliveryEngine, &DeliveryEngine::postUnreadable, this,
            [this](const QString &error) { emit logged(Narration::postUnreadable(error)); });
    connect(deliveryEngine, &DeliveryEngine::postMissing, this, [this](int waiting) {
        emit logged(Narration::postMissing());
        change([waiting](RelayState &s) { s.waiting = waiting; });
    });

    connect(socketAdapter, &SocketAdapter::connected, this, &Relay::connected);
    connect(socketAdapter, &SocketAdapter::disconnected, this, &Relay::disconnected);
    connect(socketAdapter, &SocketAdapter::linkDied, this, &Relay::linkDied);
    connect(socketAdapter, &SocketAdapter::reconnectionScheduled, this, [this](int delayMs) {
        const QDateTime at = QDateTime::currentDateTime().addMSecs(delayMs);
        change([at](RelayState &s) { s.linkRetryAt = at; });
    });
    connect(socketAdapter, &SocketAdapter::jsonDocUpdate, deliveryEngine, &DeliveryEngine::forward);
    connect(socketAdapter, &SocketAdapter::documentRejected, this, &Relay::documentRejected);
    connect(deliveryEngine, &DeliveryEngine::documentTaken, socketAdapter,
            &SocketAdapter::documentTaken);

    connect(udpListener, &UDPListener::serverAddressChanged, this, &Relay::setServerAddress);
    connect(udpListener, &UDPListener::serverAnnounced, socketAdapter,
            &SocketAdapter::serverAnnounced);
    connect(udpListener, &UDPListener::serverAnnounced, this, &Relay::serverHeard);
    connect(udpListener, &UDPListener::portUnavailable, this, &Relay::discoveryPortUnavailable);
    connect(udpListener, &UDPListener::listening, this,
            [this](int port) { change([port](RelayState &s) { s.discoveryPort = port; }); });
    clock.start();

    for (WorkerThread *thread : {&deliveryThread, &connectionThread, &discoveryThread})
        thread->start();
}

Relay::~Relay()
{
    stop();
}

void Relay::start()
{
    if (started || stopped)
        return;
    started = true;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    emit logged(
        Narration::starting(QStringLiteral(KESTRO_VERSION), QDir::toNativeSeparators(dataFolder)));
    const QString outboxFile = dataFolder + QStringLiteral("/outbox.sqlite");
    const qint64 limitBytes =
        QSettings()
            .value(SettingsKeys::outboxLimitMiB, SettingsKeys::defaultOutboxLimitMiB)
            .toLongLong() *
        1024 * 1024;
    DeliveryEngine *engine = deliveryEngine;
    QMetaObject::invokeMethod(
        engine, [engine, outboxFile, limitBytes] { engine->start(outboxFile, limitBytes); });
    QMetaObject::invokeMethod(udpListener, &UDPListener::initSocket);

    // The event as the site last took it, until it is asked again.
    const QSettings settings;
    const QString eventState = settings.value(SettingsKeys::eventState).toString();
    const QDateTime eventAt = settings.value(SettingsKeys::eventAt).toDateTime();
    if (eventAt.isValid() &&
        (eventState == QLatin1String("published") || eventState == QLatin1String("withdrawn"))) {
        settledEvent = eventState == QLatin1String("published") ? RelayState::Event::Published
                                                                : RelayState::Event::Withdrawn;
        const RelayState::Event event = settledEvent;
        change([event, eventAt](RelayState &s) {
            s.event = event;
            s.eventAt = eventAt;
        });
    }

    // The server of the last connection is the one to use until another is announced; if the
    // application ended while connected to it, the connection opens again by itself.
    const LinkSettings link = LinkSettings::load();
    const std::optional<Announcement> stored = parseServerAddress(link.server());
    if (!stored)
        return;
    detectedHost = stored->host;
    detectedPort = stored->port;
    change([&stored](RelayState &s) {
        s.host = stored->host;
        s.port = stored->port;
    });
    if (link.resume) {
        emit logged(Narration::resuming(hostPort(stored->host, stored->port)));
        connectToServer();
    }
}

QStringList Relay::recentServers() const
{
    QVector<QPair<qint64, QString>> recent;
    const qint64 now = clock.elapsed();
    for (auto it = heardAt.cbegin(); it != heardAt.cend(); ++it) {
        if (now - it.value() <= recentServerMs)
            recent.append({it.value(), it.key()});
    }
    std::sort(recent.begin(), recent.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList servers;
    for (const auto &server : std::as_const(recent))
        servers.append(server.second);
    return servers;
}

void Relay::serverHeard(const QString &host, int port)
{
    heardAt.insert(hostPort(host, port), clock.elapsed());
}

void Relay::discoveryPortUnavailable(int port, bool taken, bool fallbackBound, const QString &error)
{
    const QString text = Narration::discoveryPortUnavailable(port, taken, fallbackBound, error);
    change([text](RelayState &s) { s.discoveryProblem = text; });
    emit alertRaised(Alert::ServerLink, text);
    emit logged(text);
}

bool Relay::chooseServer(const QString &text)
{
    const std::optional<Announcement> server = parseServerAddress(text);
    if (!server)
        return false;
    useServer(server->host, server->port, false);
    return true;
}

void Relay::stop()
{
    if (stopped)
        return;
    stopped = true;
    // A relay that never started has read nothing.
    if (started)
        qDebug("Stopping: the documents read are committed to the outbox");
    // No announcement may open a connection while the stream is emptied.
    discoveryThread.stop();
    SocketAdapter *adapter = socketAdapter;
    blockingCall(adapter, [adapter] { adapter->stop(); });
    // The engine takes in what is on its way to it, however full the outbox, so that its last
    // commit, as it is deleted, saves every post.
    DeliveryEngine *engine = deliveryEngine;
    const int waiting = blockingCall(engine, [engine] { return engine->waiting(); });
    if (started)
        emit logged(Narration::stopping(waiting));
    // Each worker is deleted in its own thread as that thread finishes.
    for (WorkerThread *thread : {&connectionThread, &deliveryThread})
        thread->stop();
}

void Relay::change(const std::function<void(RelayState &)> &edit)
{
    RelayState next = current;
    edit(next);
    if (next == current)
        return;
    current = next;
    emit stateChanged(current);
}

void Relay::setServerAddress(const QString &host, int port)
{
    qDebug() << "KESTRO server address: " << host;
    useServer(host, port, true);
}

void Relay::useServer(const QString &host, int port, bool announced)
{
    const RelayState::Link link = current.link;
    const bool inUse = link == RelayState::Link::Connecting ||
                       link == RelayState::Link::Connected ||
                       link == RelayState::Link::Reconnecting;
    if (inUse && host == detectedHost && port == detectedPort)
        return;
    detectedHost = host;
    detectedPort = port;
    // Each server is written in the log once, however often servers take turns.
    const bool told = announced && loggedServers.contains(hostPort(host, port));
    if (announced)
        loggedServers.insert(hostPort(host, port));
    if (inUse) {
        // The link in use keeps its server: the texts about it name the one it was opened with.
        if (!told)
            emit logged(Narration::serverForNextConnection(hostPort(host, port), announced));
        return;
    }
    // Only a server that announced itself is "detected".
    change([host, port, announced](RelayState &s) {
        s.link = announced ? RelayState::Link::Detected : RelayState::Link::Chosen;
        s.host = host;
        s.port = port;
    });
    if (!told)
        emit logged(Narration::serverInUse(hostPort(host, port), announced));
}

void Relay::connectToServer()
{
    if (stopped)
        return;
    const RelayState::Link link = current.link;
    if (link == RelayState::Link::Connecting || link == RelayState::Link::Connected ||
        link == RelayState::Link::Reconnecting)
        return;
    const QString host = detectedHost;
    const int port = detectedPort;
    change([host, port](RelayState &s) {
        s.link = RelayState::Link::Connecting;
        s.host = host;
        s.port = port;
    });
    emit logged(Narration::connecting(hostPort(host, port)));
    SocketAdapter *adapter = socketAdapter;
    QMetaObject::invokeMethod(adapter,
                              [adapter, host, port] { adapter->connectToServer(host, port); });
}

void Relay::disconnectFromServer()
{
    // The workers are gone once stopped; a field left as the window closes may still come.
    if (stopped)
        return;
    SocketAdapter *adapter = socketAdapter;
    QMetaObject::invokeMethod(adapter, [adapter] { adapter->disconnectFromServer(false); });
}

void Relay::connected(const QString &host, int port, bool reconnection)
{
    LinkSettings::connectedTo(host, port);
    change([host, port](RelayState &s) {
        s.link = RelayState::Link::Connected;
        s.host = host;
        s.port = port;
        s.linkRetryAt = QDateTime();
        s.linkLostAt = QDateTime();
        s.linkDied = false;
    });
    emit logged(Narration::connected(hostPort(host, port), reconnection));
    emit alertCleared(Alert::ServerLink);
}

void Relay::linkDied()
{
    dying = true;
}

void Relay::disconnected(const QString &host, int port, bool error)
{
    const bool wasReconnecting = current.link == RelayState::Link::Reconnecting;
    const bool died = std::exchange(dying, false);
    if (error) {
        // A connection that never opened was not interrupted.
        const bool opened = current.link != RelayState::Link::Connecting;
        const QDateTime now = QDateTime::currentDateTime();
        change([now, died](RelayState &s) {
            s.link = RelayState::Link::Reconnecting;
            s.linkLostAt = now;
            s.linkDied = died;
        });
        if (died) {
            const int silence =
                SocketAdapter::keepAliveIdleSeconds +
                SocketAdapter::keepAliveIntervalSeconds * SocketAdapter::keepAliveProbes;
            emit alertRaised(Alert::ServerLink, Narration::linkLostAlert(hostPort(host, port)));
            emit logged(Narration::linkLost(hostPort(host, port), silence));
            return;
        }
        const QString text = opened ? Narration::interrupted(hostPort(host, port))
                                    : Narration::cannotConnect(hostPort(host, port));
        emit alertRaised(Alert::ServerLink, text);
        emit logged(opened ? Narration::disconnected(hostPort(host, port)) : text);
        return;
    }
    // The user's: the next start does not connect by itself.
    LinkSettings::stoppedByUser();
    // The next connection goes to the server announced last.
    const QString nextHost = detectedHost;
    const int nextPort = detectedPort;
    change([nextHost, nextPort](RelayState &s) {
        s.link = RelayState::Link::Stopped;
        s.host = nextHost;
        s.port = nextPort;
        s.linkRetryAt = QDateTime();
        s.linkLostAt = QDateTime();
        s.linkDied = false;
    });
    emit alertCleared(Alert::ServerLink);
    emit logged(wasReconnecting ? Narration::reconnectionStopped(hostPort(host, port))
                                : Narration::disconnected(hostPort(host, port)));
}

void Relay::documentForwarded(int waiting)
{
    const RelayState::Site site = current.site;
    if (site == RelayState::Site::Unknown || site == RelayState::Site::Answering)
        emit logged(Narration::forwarding());
    else
        emit logged(Narration::queued(waiting));
    change([waiting](RelayState &s) {
        ++s.received;
        s.waiting = waiting;
    });
    if (outboxUnavailable)
        emit alertRaised(Alert::Outbox, memoryAlert());
}

void Relay::documentRejected(const RejectedDocument &rejected)
{
    emit logged(Narration::rejected(rejected));
    change([](RelayState &s) {
        ++s.received;
        ++s.rejected;
    });
}

// The beginning of the reply body, on one line: the site may answer with a whole page, or with
// anything.
void Relay::logReply(const DeliveryOutcome &outcome)
{
    const int shownBytes = utf8Prefix(outcome.body, replyChars);
    const QString body = oneLine(QString::fromUtf8(outcome.body.left(shownBytes)));
    const qint64 moreBytes = outcome.replySize - shownBytes;
    if (moreBytes > 0) {
        qDebug().noquote() << "Reply body:" << body
                           << QStringLiteral("(%1 more bytes)").arg(moreBytes);
        emit logged(Narration::truncatedReply(body, moreBytes), true);
    } else if (!body.isEmpty()) {
        qDebug().noquote() << "Reply body:" << body;
        emit logged(body, true);
    }
}

void Relay::replyFinished(const DeliveryOutcome &outcome)
{
    qDebug() << "Return code: " << outcome.status;
    switch (outcome.answer) {
    case SiteProtocol::Answer::Accepted:
        siteAnswered(outcome);
        logReply(outcome);
        // The document's arrival was told: its delivery is a detail.
        emit logged(Narration::reply(outcome.status), true);
        return;
    case SiteProtocol::Answer::Refused:
        siteAnswered(outcome);
        logReply(outcome);
        emit logged(Narration::refused(outcome));
        return;
    case SiteProtocol::Answer::NoAnswer:
        siteFailed(outcome, RelayState::Site::Unreachable);
        return;
    case SiteProtocol::Answer::Failing:
        siteFailed(outcome, RelayState::Site::Failing);
        return;
    case SiteProtocol::Answer::CredentialsRefused:
        siteFailed(outcome, RelayState::Site::Refusing);
        return;
    case SiteProtocol::Answer::Moved:
        siteFailed(outcome, RelayState::Site::Moved);
        return;
    }
}

// An episode: its first reply is told, in the log and in an alert; the posts sent again meanwhile
// are not.
void Relay::siteFailed(const DeliveryOutcome &outcome, RelayState::Site site)
{
    if (outcome.episode == DeliveryOutcome::Episode::None) {
        change([&outcome](RelayState &s) { s.waiting = outcome.waiting; });
        return;
    }
    const bool refusal = site == RelayState::Site::Refusing || site == RelayState::Site::Moved;
    const QDateTime now = QDateTime::currentDateTime();
    const bool begins = outcome.episode == DeliveryOutcome::Episode::Begins;
    const QStringList linesBefore = current.failingLines;
    change([&outcome, site, now, begins, refusal](RelayState &s) {
        s.waiting = outcome.waiting;
        if (begins && s.site != site)
            s.siteSince = now;
        s.site = site;
        s.siteStatus = outcome.status;
        s.siteCause = outcome.cause;
        s.siteRetryAt = outcome.disposition == DeliveryOutcome::WillResend
                            ? now.addMSecs(outcome.retryMs)
                            : QDateTime();
        if (refusal)
            forgetFailingLines(s);
        else
            showFailingLines(s, outcome);
    });
    if (!begins) {
        tellFailingLines(linesBefore);
        return;
    }
    // Only a site that answers has a reply body to show.
    if (site != RelayState::Site::Unreachable)
        logReply(outcome);
    const Narration::SiteFailure told = Narration::siteFailure(site, outcome);
    emit logged(told.line);
    qWarning().noquote() << "The results site fails:" << outcome.status << outcome.error;
    siteAlert = told.alert;
    emit alertRaised(Alert::Site, told.alert);
    tellFailingLines(linesBefore);
}

// A final answer: the post has left, and an episode, if any, is over.
void Relay::siteAnswered(const DeliveryOutcome &outcome)
{
    const bool document = SiteProtocol::isDocument(outcome.path);
    const QDateTime now = QDateTime::currentDateTime();
    if (!document && outcome.answer != SiteProtocol::Answer::Refused) {
        const bool shown = outcome.path == SiteProtocol::showPath;
        settledEvent = shown ? RelayState::Event::Published : RelayState::Event::Withdrawn;
        QSettings settings;
        settings.setValue(SettingsKeys::eventState,
                          shown ? QStringLiteral("published") : QStringLiteral("withdrawn"));
        settings.setValue(SettingsKeys::eventAt, now);
    }
    const RelayState::Event settled = settledEvent;
    // The episode of the lines whose posts fail goes on while any still does.
    const bool linesFail = outcome.episode == DeliveryOutcome::Episode::GoesOn;
    const QStringList linesBefore = current.failingLines;
    change([&outcome, document, now, settled, linesFail](RelayState &s) {
        s.waiting = outcome.waiting;
        if (document) {
            if (outcome.answer == SiteProtocol::Answer::Refused)
                ++s.rejected;
            else
                ++s.accepted;
        } else {
            s.eventPosts = std::max(0, s.eventPosts - 1);
            // Until the last request of the event is answered, the event waits for it.
            if (s.eventPosts == 0) {
                if (s.event != settled)
                    s.eventAt = now;
                s.event = settled;
            }
        }
        if (linesFail) {
            showFailingLines(s, outcome);
            return;
        }
        forgetFailingLines(s);
        if (s.site != RelayState::Site::Answering) {
            s.site = RelayState::Site::Answering;
            s.siteSince = QDateTime::currentDateTime();
            s.siteStatus = 0;
            s.siteCause = Unanswered::Answered;
            s.siteRetryAt = QDateTime();
        }
    });
    if (linesFail) {
        tellFailingLines(linesBefore);
        return;
    }
    if (outcome.episode == DeliveryOutcome::Episode::Ends)
        emit alertCleared(Alert::Site);
}

void Relay::tellFailingLines(const QStringList &before)
{
    const QStringList &now = current.failingLines;
    if (now == before)
        return;
    if (now.isEmpty()) {
        // The whole site fails again: the episode's own message comes back.
        if (!siteAlert.isEmpty()) {
            emit alertCleared(Alert::Site);
            emit alertRaised(Alert::Site, siteAlert);
        }
        return;
    }
    const QString text = Narration::pagesFailing(now, current.failingLinesSince);
    emit logged(text);
    // One message of the site at a time: this one takes the place of the episode's.
    emit alertCleared(Alert::Site);
    emit alertRaised(Alert::Site, text);
}

void Relay::backlogDelivered(int count)
{
    emit logged(Narration::backlogDelivered(count));
}

void Relay::outboxOpened(int waiting, const QString &movedAside, const QString &error)
{
    if (!movedAside.isEmpty())
        emit logged(Narration::outboxMovedAside(movedAside));
    if (!error.isEmpty()) {
        outboxError = error;
        outboxUnavailable = true;
        const QString text = memoryAlert();
        emit logged(text);
        emit alertRaised(Alert::Outbox, text);
        return;
    }
    if (outboxUnavailable) {
        emit logged(Narration::outboxReopened(waiting));
        outboxUnavailable = false;
        // The posts kept in memory meanwhile are counted already.
        change([waiting](RelayState &s) {
            s.waiting += waiting;
            s.fromLastRun += waiting;
        });
        emit alertCleared(Alert::Outbox);
        return;
    }
    emit logged(Narration::waitingFromLastRun(waiting));
    change([waiting](RelayState &s) {
        s.waiting = waiting;
        s.fromLastRun = waiting;
    });
}

// What waits in memory for the outbox's file, within the engine's bound: all a crash would lose.
QString Relay::memoryAlert() const
{
    return Narration::waitingInMemory(outboxError, current.waiting);
}

void Relay::outboxFull(bool full)
{
    emit logged(Narration::outboxFull(full));
}

void Relay::outboxWriteFailed(const QString &error, bool sameEpisode)
{
    const QString text = Narration::outboxWriteFailed(error);
    if (!sameEpisode)
        emit logged(text);
    emit alertRaised(Alert::Outbox, text);
}

void Relay::outboxWritable()
{
    if (outboxUnavailable)
        return;
    emit logged(Narration::outboxWritable());
    emit alertCleared(Alert::Outbox);
}

void Relay::setCredentials(const QString &username, const QString &password)
{
    if (stopped)
        return;
    DeliveryEngine *engine = deliveryEngine;
    QMetaObject::invokeMethod(
        engine, [engine, username, password] { engine->setCredentials(username, password); });
}

void Relay::confirmCredentials()
{
    if (stopped)
        return;
    QMetaObject::invokeMethod(deliveryEngine, &DeliveryEngine::confirmCredentials);
}

void Relay::setSiteAddress(const QString &baseUrl)
{
    if (stopped)
        return;
    DeliveryEngine *engine = deliveryEngine;
    QMetaObject::invokeMethod(engine, [engine, baseUrl] { engine->setSiteAddress(baseUrl); });
}

void Relay::releasePosts()
{
    if (stopped)
        return;
    QMetaObject::invokeMethod(deliveryEngine, &DeliveryEngine::releaseHeld);
}

void Relay::submit(const QString &path, const FormPost::Fields &fields)
{
    if (stopped)
        return;
    const Post post{path, FormPost::utf8(fields)};
    if (!SiteProtocol::isDocument(path)) {
        const QDateTime now = QDateTime::currentDateTime();
        const bool show = path == SiteProtocol::showPath;
        change([now, show](RelayState &s) {
            ++s.eventPosts;
            s.event = show ? RelayState::Event::Publishing : RelayState::Event::Withdrawing;
            s.eventAt = now;
        });
    }
    DeliveryEngine *engine = deliveryEngine;
    QMetaObject::invokeMethod(engine, [engine, post] { engine->submit(post); });
}

void Relay::publish(const QString &eventName, const QDate &date, int hourIndex, int minuteIndex)
{
    const QString eventDate = FormPost::eventDateValue(date, hourIndex, minuteIndex);
    qDebug() << "Posting event info with date=" << QStringLiteral("&eventdate=") + eventDate;
    submit(SiteProtocol::showPath,
           {{QStringLiteral("eventname"), eventName}, {QStringLiteral("eventdate"), eventDate}});
    releasePosts();
    emit logged(Narration::showRequested());
}

void Relay::withdraw()
{
    submit(SiteProtocol::hidePath, {});
    releasePosts();
    emit logged(Narration::hideRequested());
}
