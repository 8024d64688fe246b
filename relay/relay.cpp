#include "relay.h"

#include "buildconfig.h"
#include "delivery/deliveryengine.h"
#include "delivery/siteprotocol.h"
#include "network/announcement.h"
#include "network/socketadapter.h"
#include "network/udplistener.h"
#include "process/blockingcall.h"
#include "settings/settingskeys.h"
#include "statusline.h"
#include "text/oneline.h"
#include "text/plural.h"

#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <utility>

namespace {

// Characters of a reply body shown: the site may answer with a whole page, or with anything.
const int replyChars = 200;

// Bytes of the beginning of body that make its first `units` UTF-16 units at most, up to a NUL
// or a line break; a byte that starts no valid sequence counts as one.
int utf8Prefix(const QByteArray &body, int units)
{
    int end = 0;
    while (end < body.size() && body.at(end) != '\0' && body.at(end) != '\n' &&
           body.at(end) != '\r') {
        const auto lead = uchar(body.at(end));
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xe  ? 3
                     : (lead >> 3) == 0x1e ? 4
                                           : 1;
        for (int i = 1; i < length; ++i) {
            if (end + i >= body.size() || (uchar(body.at(end + i)) >> 6) != 0x2) {
                length = 1;
                break;
            }
        }
        units -= length == 4 ? 2 : 1;
        if (units < 0)
            break;
        end += length;
    }
    return end;
}

QString frenchNumber(qint64 n)
{
    return QLocale(QLocale::French, QLocale::France).toString(n);
}

QString replyLine(int status)
{
    return status == 200 ? QStringLiteral("Réponse du site web KESTRO: OK")
                         : QStringLiteral("Réponse du site web KESTRO: %0").arg(status);
}

QString address(const QString &host, int port)
{
    return QStringLiteral("%0:%1").arg(host, QString::number(port));
}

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
    , discoveryThread(new QThread)
    , connectionThread(new QThread)
    , deliveryThread(new QThread)
{
    qRegisterMetaType<RelayState>();
    // Named as they show in the system's tools.
    discoveryThread->setObjectName(QStringLiteral("discovery"));
    connectionThread->setObjectName(QStringLiteral("connection"));
    deliveryThread->setObjectName(QStringLiteral("delivery"));
    current.host = detectedHost;
    current.port = detectedPort;

    deliveryEngine->moveToThread(deliveryThread);
    connect(deliveryThread, &QThread::finished, deliveryEngine, &QObject::deleteLater);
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
    connect(deliveryEngine, &DeliveryEngine::postUnreadable, this, [this](const QString &error) {
        emit logged(QStringLiteral("Un envoi en attente n'a pas pu être relu sur le disque (%0) : "
                                   "il reste en attente et sera relu dans un moment.")
                        .arg(error));
    });
    connect(deliveryEngine, &DeliveryEngine::postMissing, this, [this](int waiting) {
        emit logged(QStringLiteral("Un envoi en attente n'était plus dans le fichier des envois : "
                                   "il est passé."));
        change([waiting](RelayState &s) { s.waiting = waiting; });
    });

    socketAdapter->moveToThread(connectionThread);
    connect(connectionThread, &QThread::finished, socketAdapter, &QObject::deleteLater);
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

    udpListener->moveToThread(discoveryThread);
    connect(discoveryThread, &QThread::finished, udpListener, &QObject::deleteLater);
    connect(udpListener, &UDPListener::serverAddressChanged, this, &Relay::setServerAddress);
    connect(udpListener, &UDPListener::serverAnnounced, socketAdapter,
            &SocketAdapter::serverAnnounced);
    connect(udpListener, &UDPListener::serverAnnounced, this, &Relay::serverHeard);
    connect(udpListener, &UDPListener::portUnavailable, this, &Relay::discoveryPortUnavailable);
    clock.start();

    for (QThread *thread : {deliveryThread, connectionThread, discoveryThread})
        thread->start(QThread::InheritPriority);
}

Relay::~Relay()
{
    stop();
    for (QThread *thread : {connectionThread, discoveryThread, deliveryThread})
        delete thread;
}

void Relay::start()
{
    if (started || stopped)
        return;
    started = true;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    emit logged(QStringLiteral("KESTRO Internet %0 démarre (dossier des données : %1).")
                    .arg(QStringLiteral(KESTRO_VERSION), QDir::toNativeSeparators(dataFolder)));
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
    const std::optional<Announcement> stored =
        parseServerAddress(settings.value(SettingsKeys::host).toString() + QLatin1Char(':') +
                           settings.value(SettingsKeys::port).toString());
    if (!stored)
        return;
    detectedHost = stored->host;
    detectedPort = stored->port;
    change([&stored](RelayState &s) {
        s.host = stored->host;
        s.port = stored->port;
    });
    if (settings.value(SettingsKeys::resume, false).toBool()) {
        emit logged(QStringLiteral("La connexion à %0 était ouverte à la fermeture : elle est "
                                   "rouverte.")
                        .arg(address(stored->host, stored->port)));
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
    heardAt.insert(address(host, port), clock.elapsed());
}

void Relay::discoveryPortUnavailable(int port, bool taken, bool fallbackBound, const QString &error)
{
    const QString cause =
        taken ? QStringLiteral("Le port %0 est déjà pris par un autre programme").arg(port)
              : QStringLiteral("Le port %0 ne peut pas être ouvert (%1)")
                    .arg(QString::number(port), error);
    const QString text =
        fallbackBound
            ? QStringLiteral("%0 : les annonces du serveur KESTRO sont écoutées sur le port %1, "
                             "où seul un serveur réglé pour lui est entendu. Fermez l'autre "
                             "programme, ou donnez l'adresse du serveur à la main.")
                  .arg(cause, QString::number(port + 1))
            : QStringLiteral("%0, le port %1 aussi : le serveur KESTRO ne peut pas être détecté. "
                             "Fermez l'autre programme, ou donnez l'adresse du serveur à la main.")
                  .arg(cause, QString::number(port + 1));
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
    discoveryThread->quit();
    discoveryThread->wait();
    SocketAdapter *adapter = socketAdapter;
    blockingCall(adapter, [adapter] { adapter->stop(); });
    // The engine takes in what is on its way to it, however full the outbox, so that its last
    // commit, as it is deleted, saves every post.
    DeliveryEngine *engine = deliveryEngine;
    const int waiting = blockingCall(engine, [engine] { return engine->waiting(); });
    if (started) {
        emit logged(plural(waiting,
                           QStringLiteral("KESTRO Internet s'arrête : %0 envoi en attente."),
                           QStringLiteral("KESTRO Internet s'arrête : %0 envois en attente."))
                        .arg(waiting));
    }
    // Each worker is deleted in its own thread as that thread finishes.
    for (QThread *thread : {connectionThread, deliveryThread}) {
        thread->quit();
        thread->wait();
    }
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
    const bool told = announced && loggedServers.contains(address(host, port));
    if (announced)
        loggedServers.insert(address(host, port));
    if (inUse) {
        // The link in use keeps its server: the texts about it name the one it was opened with.
        if (!told)
            emit logged((announced ? QStringLiteral("Serveur KESTRO détecté à l'adresse: %0 : il "
                                                    "sera utilisé à la prochaine connexion.")
                                   : QStringLiteral("Le serveur KESTRO %0 sera utilisé à la "
                                                    "prochaine connexion."))
                            .arg(address(host, port)));
        return;
    }
    // Only a server that announced itself is "detected".
    change([host, port, announced](RelayState &s) {
        s.link = announced ? RelayState::Link::Detected : RelayState::Link::Chosen;
        s.host = host;
        s.port = port;
    });
    if (!told)
        emit logged((announced ? QStringLiteral("Serveur KESTRO détecté à l'adresse: %0...")
                               : QStringLiteral("Serveur KESTRO choisi : %0."))
                        .arg(address(host, port)));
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
    emit logged(QStringLiteral("Connexion à %0...").arg(address(host, port)));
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
    {
        QSettings settings;
        settings.setValue(SettingsKeys::host, host);
        settings.setValue(SettingsKeys::port, port);
        settings.setValue(SettingsKeys::resume, true);
    }
    change([host, port](RelayState &s) {
        s.link = RelayState::Link::Connected;
        s.host = host;
        s.port = port;
        s.linkRetryAt = QDateTime();
        s.linkLostAt = QDateTime();
        s.linkDied = false;
    });
    emit logged((reconnection ? QStringLiteral("Reconnecté à %0") : QStringLiteral("Connecté à %0"))
                    .arg(address(host, port)));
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
            emit alertRaised(Alert::ServerLink,
                             QStringLiteral("La liaison avec le serveur %0 est perdue : il ne "
                                            "répond plus. La connexion est refaite dès qu'il "
                                            "répond à nouveau.")
                                 .arg(address(host, port)));
            emit logged(QStringLiteral("Liaison perdue avec %0 : plus aucune réponse depuis %1 s. "
                                       "Reconnexion...")
                            .arg(address(host, port))
                            .arg(silence));
            return;
        }
        const QString text =
            opened ? QStringLiteral("La connexion au serveur %0 a été interrompue.")
                         .arg(address(host, port))
                   : QStringLiteral("Impossible de se connecter au serveur %0 (%1).")
                         .arg(address(host, port),
                              QStringLiteral("aucun serveur KESTRO ne répond à cette adresse"));
        emit alertRaised(Alert::ServerLink, text);
        emit logged(opened ? QStringLiteral("Déconnecté de %0...").arg(address(host, port)) : text);
        return;
    }
    // The user's: the next start does not connect by itself.
    QSettings().setValue(SettingsKeys::resume, false);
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
    emit logged(
        wasReconnecting
            ? QStringLiteral("Tentatives de reconnexion à %0 arrêtées.").arg(address(host, port))
            : QStringLiteral("Déconnecté de %0...").arg(address(host, port)));
}

void Relay::documentForwarded(int waiting)
{
    const RelayState::Site site = current.site;
    if (site == RelayState::Site::Unknown || site == RelayState::Site::Answering)
        emit logged(QStringLiteral("Envoi des données sur internet..."));
    else
        emit logged(
            QStringLiteral("Document mis en attente (%0 en attente).").arg(frenchNumber(waiting)));
    change([waiting](RelayState &s) {
        ++s.received;
        s.waiting = waiting;
    });
    if (outboxUnavailable)
        emit alertRaised(Alert::Outbox, memoryAlert());
}

void Relay::documentRejected(const RejectedDocument &rejected)
{
    // The kind comes from the network: only its beginning is shown.
    const QString kind = oneLine(rejected.kind.left(60));
    const QString bytes =
        plural(rejected.size, QStringLiteral("%0 octet"), QStringLiteral("%0 octets"))
            .arg(rejected.size);
    switch (rejected.reason) {
    case RejectedDocument::NotJson:
        emit logged(QStringLiteral("Document rejeté : ce n'est pas du JSON valide (%0). Il n'est "
                                   "pas envoyé sur internet.")
                        .arg(bytes));
        break;
    case RejectedDocument::UnknownKind:
        emit logged(kind.isEmpty()
                        ? QStringLiteral("Document rejeté : il n'a pas de type (%0). Il n'est pas "
                                         "envoyé sur internet.")
                              .arg(bytes)
                        : QStringLiteral("Document rejeté : type « %0 » inconnu (%1). Il n'est pas "
                                         "envoyé sur internet.")
                              .arg(kind, bytes));
        break;
    case RejectedDocument::TooLarge:
        emit logged(
            QStringLiteral("Document rejeté : il dépasse %0. Il n'est pas envoyé sur internet.")
                .arg(bytes));
        break;
    }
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
        emit logged(plural(moreBytes, QStringLiteral("%0… (%1 octet de plus)"),
                           QStringLiteral("%0… (%1 octets de plus)"))
                        .arg(body, frenchNumber(moreBytes)),
                    true);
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
        emit logged(replyLine(outcome.status), true);
        return;
    case SiteProtocol::Answer::Refused:
        siteAnswered(outcome);
        logReply(outcome);
        emit logged(
            plural(outcome.size,
                   QStringLiteral("Le site web KESTRO a refusé %0 (%1 octet envoyé) : réponse %2. "
                                  "Cet envoi est abandonné."),
                   QStringLiteral("Le site web KESTRO a refusé %0 (%1 octets envoyés) : réponse "
                                  "%2. Cet envoi est abandonné."))
                .arg(SiteProtocol::requestName(outcome.path), frenchNumber(outcome.size),
                     QString::number(outcome.status)));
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
    const QString code = QString::number(outcome.status);
    QString alert;
    switch (site) {
    case RelayState::Site::Unreachable:
        if (outcome.late) {
            emit logged(QStringLiteral("Le site web KESTRO n'a pas fini de répondre à temps : "
                                       "l'envoi sera refait jusqu'à ce que sa réponse arrive."));
            alert = QStringLiteral("Le site web KESTRO ne termine pas ses réponses. Les envois "
                                   "sont gardés et seront refaits.");
        } else if (outcome.cause == Unanswered::NameNotFound) {
            emit logged(QStringLiteral("Les données n'ont pas été postées. Impossible de sortir "
                                       "sur internet."));
            alert = QStringLiteral("Impossible de sortir sur internet. Vérifiez que cet ordinateur "
                                   "est connecté à internet.");
        } else {
            // The network works: the site, or the way to it, does not answer.
            const QString cause = StatusLine::cause(outcome.cause);
            emit logged(QStringLiteral("Les données n'ont pas été postées : le site web KESTRO ne "
                                       "répond pas (%0).")
                            .arg(cause));
            alert = QStringLiteral("Le site web KESTRO ne répond pas (%0) : les envois attendent "
                                   "et seront refaits.")
                        .arg(cause);
        }
        break;
    case RelayState::Site::Failing:
        logReply(outcome);
        emit logged(replyLine(outcome.status));
        alert = QStringLiteral("Le site web KESTRO répond en erreur %0 : les envois sont gardés "
                               "et seront refaits.")
                    .arg(code);
        break;
    case RelayState::Site::Refusing:
        logReply(outcome);
        emit logged(outcome.status == 404
                        ? QStringLiteral("Impossible de trouver l'URL %0").arg(outcome.url)
                        : QStringLiteral("Mauvais mot de passe !"));
        alert = outcome.status == 404
                    ? QStringLiteral("Le serveur web ne connait pas l'identifiant %0")
                          .arg(outcome.username)
                    : QStringLiteral("Vous n'êtes pas autorisés à poster sous cet identifiant ou "
                                     "le mot de passe n'est pas valide.");
        break;
    case RelayState::Site::Moved:
        logReply(outcome);
        alert = QStringLiteral("Le site web KESTRO a répondu %0 : les envois sont retenus. "
                               "Vérifiez l'adresse du site.")
                    .arg(code);
        emit logged(alert);
        break;
    case RelayState::Site::Unknown:
    case RelayState::Site::Answering:
        return;
    }
    qWarning().noquote() << "The results site fails:" << code << outcome.error;
    siteAlert = alert;
    emit alertRaised(Alert::Site, alert);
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
    const QString text =
        QStringLiteral("Le site web KESTRO répond, mais %0 ne passent plus depuis %1 : ces envois "
                       "sont gardés et seront refaits.")
            .arg(StatusLine::pages(now),
                 current.failingLinesSince.toString(QStringLiteral("HH:mm")));
    emit logged(text);
    // One message of the site at a time: this one takes the place of the episode's.
    emit alertCleared(Alert::Site);
    emit alertRaised(Alert::Site, text);
}

void Relay::backlogDelivered(int count)
{
    emit logged(plural(count,
                       QStringLiteral("Le site web KESTRO répond à nouveau : %0 envoi en attente a "
                                      "été remis."),
                       QStringLiteral("Le site web KESTRO répond à nouveau : %0 envois en attente "
                                      "ont été remis."))
                    .arg(count));
}

void Relay::outboxOpened(int waiting, const QString &movedAside, const QString &error)
{
    if (!movedAside.isEmpty())
        emit logged(QStringLiteral("Le fichier des envois en attente était endommagé : il a été "
                                   "mis de côté (%0) et la file d'attente repart vide.")
                        .arg(movedAside));
    if (!error.isEmpty()) {
        outboxError = error;
        outboxUnavailable = true;
        const QString text = memoryAlert();
        emit logged(text);
        emit alertRaised(Alert::Outbox, text);
        return;
    }
    if (outboxUnavailable) {
        emit logged(
            waiting == 0
                ? QStringLiteral("Le fichier des envois en attente est de nouveau ouvert : "
                                 "aucun envoi n'y attendait.")
                : plural(waiting,
                         QStringLiteral("Le fichier des envois en attente est de nouveau ouvert : "
                                        "%0 envoi y attendait, il part avant les nouveaux."),
                         QStringLiteral("Le fichier des envois en attente est de nouveau ouvert : "
                                        "%0 envois y attendaient, ils partent avant les "
                                        "nouveaux."))
                      .arg(waiting));
        outboxUnavailable = false;
        // The posts kept in memory meanwhile are counted already.
        change([waiting](RelayState &s) {
            s.waiting += waiting;
            s.fromLastRun += waiting;
        });
        emit alertCleared(Alert::Outbox);
        return;
    }
    emit logged(waiting == 0
                    ? QStringLiteral("Aucun envoi n'attendait depuis la dernière fois.")
                    : plural(waiting,
                             QStringLiteral("%0 envoi attendait depuis la dernière fois : il part "
                                            "avant les nouveaux."),
                             QStringLiteral("%0 envois attendaient depuis la dernière fois : ils "
                                            "partent avant les nouveaux."))
                          .arg(waiting));
    change([waiting](RelayState &s) {
        s.waiting = waiting;
        s.fromLastRun = waiting;
    });
}

// What waits in memory for the outbox's file, within the engine's bound: all a crash would lose.
QString Relay::memoryAlert() const
{
    return plural(current.waiting,
                  QStringLiteral("Le dossier des données ne peut pas être écrit (%0) : %1 envoi "
                                 "attend en mémoire ; au-delà de 4 Mio, le serveur KESTRO n'est "
                                 "plus lu. Nouvel essai sous peu."),
                  QStringLiteral("Le dossier des données ne peut pas être écrit (%0) : %1 envois "
                                 "attendent en mémoire ; au-delà de 4 Mio, le serveur KESTRO "
                                 "n'est plus lu. Nouvel essai sous peu."))
        .arg(outboxError, frenchNumber(current.waiting));
}

void Relay::outboxFull(bool full)
{
    emit logged(full ? QStringLiteral("La file des envois en attente est pleine : le serveur "
                                      "KESTRO n'est plus lu tant que le site web n'a pas reçu les "
                                      "envois.")
                     : QStringLiteral("La file des envois en attente a de nouveau de la place : "
                                      "la lecture du serveur KESTRO reprend."));
}

void Relay::outboxWriteFailed(const QString &error, bool sameEpisode)
{
    const QString text =
        QStringLiteral("Les envois ne peuvent pas être enregistrés sur le disque (%0) : le "
                       "serveur KESTRO n'est plus lu ; nouvel essai chaque seconde.")
            .arg(error);
    if (!sameEpisode)
        emit logged(text);
    emit alertRaised(Alert::Outbox, text);
}

void Relay::outboxWritable()
{
    if (outboxUnavailable)
        return;
    emit logged(QStringLiteral("Les envois sont de nouveau enregistrés sur le disque : la lecture "
                               "du serveur KESTRO reprend."));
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
    emit logged(QStringLiteral("Demande au site web KESTRO: Afficher évènement..."));
}

void Relay::withdraw()
{
    submit(SiteProtocol::hidePath, {});
    releasePosts();
    emit logged(QStringLiteral("Demande au site web KESTRO: Effacer évènement..."));
}
