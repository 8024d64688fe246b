#include "headlessrelay.h"

#include "relay/relay.h"
#include "servicelog.h"
#include "servicenotifier.h"
#include "settings/formsettings.h"

#include <QtDebug>

HeadlessRelay::HeadlessRelay(const HeadlessOptions &options, const QString &filePassword,
                             const QString &filePasswordSource, QObject *parent)
    : QObject(parent)
    , options(options)
    , filePassword(filePassword)
    , filePasswordSource(filePasswordSource)
    , relay(new Relay(this))
    , notifier(new ServiceNotifier(this))
    , log(new ServiceLog(relay, notifier, this))
    , passwordStore(new PasswordStore(this))
{
    // Nobody is there to press Connect: the server announced, or given, is used at once.
    connect(relay, &Relay::stateChanged, this, [this](const RelayState &state) {
        if (state.link == RelayState::Link::Detected)
            relay->connectToServer();
    });
    connect(passwordStore, &PasswordStore::readFinished, this, &HeadlessRelay::passwordRead);
    connect(passwordStore, &PasswordStore::readSlow, this, [this] {
        log->print(QStringLiteral("Le trousseau ne répond pas encore : les envois attendent son "
                                  "mot de passe."));
    });
}

HeadlessRelay::~HeadlessRelay()
{
    stop();
}

void HeadlessRelay::start()
{
    const FormSettings saved = FormSettings::load();
    identifier = options.identifier.isEmpty() ? saved.username : options.identifier;
    relay->setSiteAddress(options.siteAddress.isEmpty() ? saved.address : options.siteAddress);
    relay->setCredentials(identifier, QString());
    relay->start();
    if (options.serverPort != 0) {
        relay->setServerAddress(options.serverHost, options.serverPort);
        relay->connectToServer();
    }
    // Sending waits for the password, so that the posts left from the last run do not go
    // without it.
    passwordStore->read();
    notifier->ready();
}

void HeadlessRelay::stop()
{
    if (relay->hasStopped())
        return;
    notifier->stopping();
    relay->stop();
}

void HeadlessRelay::passwordRead(PasswordStore::ReadResult result, const QString &password,
                                 const QString &error)
{
    if (result == PasswordStore::Found) {
        log->print(QStringLiteral("Mot de passe lu dans le trousseau."));
        useCredentials(password);
        return;
    }
    if (result == PasswordStore::Failed)
        qDebug().noquote() << "No keyring answers:" << error;
    if (!filePassword.isNull()) {
        log->print(QStringLiteral("Mot de passe lu dans %0.").arg(filePasswordSource));
        useCredentials(filePassword);
        return;
    }
    log->warn(QStringLiteral("Aucun mot de passe : ni le trousseau ni un fichier ne le donne "
                             "(--password-file ou $CREDENTIALS_DIRECTORY/kestro-password). Le "
                             "site refusera les envois."));
    useCredentials(QString());
}

void HeadlessRelay::useCredentials(const QString &password)
{
    if (identifier.isEmpty())
        log->warn(QStringLiteral("Aucun identifiant : donnez-le par --identifier ou dans la "
                                 "fenêtre de KESTRO Internet."));
    relay->setCredentials(identifier, password);
    relay->releasePosts();
}
