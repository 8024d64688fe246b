#include "headlessrelay.h"

#include "relay/relay.h"
#include "servicelog.h"
#include "servicenotifier.h"
#include "settings/formsettings.h"
#include "settings/settingskeys.h"
#include "text/hostport.h"
#include "text/plural.h"

#include <QDateTime>
#include <QSettings>
#include <QtDebug>

namespace {

const int followCheckMs = 1000;

QString duration(int ms)
{
    const int seconds = ms / 1000;
    if (seconds % 60 == 0)
        return plural(seconds / 60, QStringLiteral("%0 minute"), QStringLiteral("%0 minutes"))
            .arg(seconds / 60);
    return plural(seconds, QStringLiteral("%0 seconde"), QStringLiteral("%0 secondes"))
        .arg(seconds);
}

} // namespace

HeadlessRelay::HeadlessRelay(const HeadlessOptions &options, const QString &filePassword,
                             const QString &filePasswordSource, bool toJournal, QObject *parent)
    : QObject(parent)
    , options(options)
    , filePassword(filePassword)
    , filePasswordSource(filePasswordSource)
    , relay(new Relay(this))
    , notifier(new ServiceNotifier(this))
    , log(new ServiceLog(relay, notifier, toJournal, this))
    , passwordStore(new PasswordStore(this))
{
    connect(relay, &Relay::stateChanged, this, &HeadlessRelay::stateChanged);
    connect(passwordStore, &PasswordStore::readFinished, this, &HeadlessRelay::passwordRead);
    connect(passwordStore, &PasswordStore::readSlow, this, [this] {
        log->print(QStringLiteral("Le trousseau ne répond pas encore : les envois attendent son "
                                  "mot de passe."));
        startRelay();
    });
    followCheck.setInterval(followCheckMs);
    connect(&followCheck, &QTimer::timeout, this, &HeadlessRelay::lookForAnotherServer);
}

HeadlessRelay::~HeadlessRelay()
{
    stop();
}

void HeadlessRelay::start()
{
    const FormSettings saved = FormSettings::load();
    identifier = options.identifier.isEmpty() ? saved.username : options.identifier;
    if (identifier.isEmpty()) {
        emit refused(QStringLiteral("Aucun identifiant : donnez-le par --identifier (pour le "
                                    "service, dans la ligne ExecStart= de « systemctl edit "
                                    "kestro-relay ») ou dans la fenêtre de KESTRO Internet."));
        return;
    }
    relay->setSiteAddress(options.siteAddress.isEmpty() ? saved.address : options.siteAddress);
    relay->setCredentials(identifier, QString());
    // The outbox opens, and the server is looked for, once the password is known: without one,
    // the relay does not start.
    passwordStore->read();
}

void HeadlessRelay::startRelay()
{
    if (relayStarted)
        return;
    relayStarted = true;
    log->start();
    relay->start();
    if (options.serverPort != 0) {
        relay->setServerAddress(options.serverHost, options.serverPort);
        relay->connectToServer();
    } else {
        followAfterMs = 1000 * QSettings()
                                   .value(SettingsKeys::followServerAfterSeconds,
                                          SettingsKeys::defaultFollowServerAfterSeconds)
                                   .toInt();
        unanswered.start();
        followCheck.start();
    }
    notifier->ready();
}

void HeadlessRelay::stop()
{
    followCheck.stop();
    if (relay->hasStopped())
        return;
    notifier->stopping();
    relay->stop();
}

void HeadlessRelay::passwordRead(PasswordStore::ReadResult result, const QString &password,
                                 const QString &error)
{
    if (result == PasswordStore::Found) {
        startRelay();
        log->print(QStringLiteral("Mot de passe lu dans le trousseau."));
        useCredentials(password);
        return;
    }
    if (result == PasswordStore::Failed)
        qDebug().noquote() << "No keyring answers:" << error;
    if (!filePassword.isNull()) {
        startRelay();
        log->print(QStringLiteral("Mot de passe lu dans %0.").arg(filePasswordSource));
        useCredentials(filePassword);
        return;
    }
    emit refused(QStringLiteral("Aucun mot de passe : ni le trousseau ni un fichier ne le donne. "
                                "Donnez-le au service par LoadCredential=kestro-password:FICHIER "
                                "(« systemctl edit kestro-relay »), ou par --password-file "
                                "FICHIER."));
}

void HeadlessRelay::useCredentials(const QString &password)
{
    relay->setCredentials(identifier, password);
    relay->releasePosts();
}

void HeadlessRelay::stateChanged(const RelayState &state)
{
    // Nobody is there to press Connect: the server announced, or given, is used at once.
    if (state.link == RelayState::Link::Detected || state.link == RelayState::Link::Chosen) {
        relay->connectToServer();
        return;
    }
    // The old link is closed: the new server is used.
    if (state.link == RelayState::Link::Stopped && !following.isEmpty()) {
        const QString next = following;
        following.clear();
        relay->chooseServer(next);
    }
}

// A box has no Disconnect: a scoring PC that moved to another address would otherwise never be
// used, as the relay keeps coming back to the old one.
void HeadlessRelay::lookForAnotherServer()
{
    const RelayState &state = relay->state();
    if (state.link != RelayState::Link::Connecting &&
        state.link != RelayState::Link::Reconnecting) {
        unanswered.restart();
        return;
    }
    if (!following.isEmpty() || unanswered.elapsed() < followAfterMs)
        return;
    const QString old = hostPort(state.host, state.port);
    for (const QString &server : relay->recentServers()) {
        if (server == old)
            continue;
        following = server;
        log->note(QStringLiteral("Le serveur KESTRO %0 ne répond plus depuis %1 et %2 s'annonce : "
                                 "le relais le suit depuis %3.")
                      .arg(old, duration(followAfterMs), server,
                           QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"))));
        relay->disconnectFromServer();
        return;
    }
}
