#pragma once

#include "headlessoptions.h"
#include "relay/relaystate.h"
#include "settings/passwordstore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class Relay;
class ServiceLog;
class ServiceNotifier;

// The relay driven without a window: connects to the scoring server as soon as it is known,
// sends with the identifier and the password it was given, and tells the service manager.
// Nobody is there to press Connect: without --server, when the server in use has not answered
// for a while and another one announces itself, it follows that one.
class HeadlessRelay : public QObject
{
    Q_OBJECT
public:
    // `filePassword`: the password of a file, taken when the keyring holds none; null if none.
    // `toJournal`: the standard output is the service manager's journal.
    HeadlessRelay(const HeadlessOptions &options, const QString &filePassword,
                  const QString &filePasswordSource, bool toJournal, QObject *parent = nullptr);
    ~HeadlessRelay() override;

    void start();
    // Stops taking documents, has those read committed to the outbox and ends the relay.
    void stop();

signals:
    // The identifier or the password is missing: the line says which and where to give it.
    // Nothing was sent.
    void refused(const QString &line);

private:
    void passwordRead(PasswordStore::ReadResult result, const QString &password,
                      const QString &error);
    void startRelay();
    void useCredentials(const QString &password);
    void stateChanged(const RelayState &state);
    void lookForAnotherServer();

    HeadlessOptions options;
    QString filePassword;
    QString filePasswordSource;
    QString identifier;
    Relay *relay;
    ServiceNotifier *notifier;
    ServiceLog *log;
    PasswordStore *passwordStore;
    bool relayStarted = false;
    // Since the link to the server was last open, or since the start.
    QElapsedTimer unanswered;
    int followAfterMs = 0;
    QTimer followCheck;
    // "host:port" of the server being followed, until the old link is closed.
    QString following;
};
