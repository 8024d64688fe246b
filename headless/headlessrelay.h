#pragma once

#include "headlessoptions.h"
#include "settings/passwordstore.h"

#include <QObject>
#include <QString>

class Relay;
class ServiceLog;
class ServiceNotifier;

// The relay driven without a window: connects to the scoring server as soon as it is known,
// sends with the identifier and the password it was given, and tells the service manager.
class HeadlessRelay : public QObject
{
    Q_OBJECT
public:
    // `filePassword`: the password of a file, taken when the keyring holds none; null if none.
    HeadlessRelay(const HeadlessOptions &options, const QString &filePassword,
                  const QString &filePasswordSource, QObject *parent = nullptr);
    ~HeadlessRelay() override;

    void start();
    // Stops taking documents, has those read committed to the outbox and ends the relay.
    void stop();

private:
    void passwordRead(PasswordStore::ReadResult result, const QString &password,
                      const QString &error);
    void useCredentials(const QString &password);

    HeadlessOptions options;
    QString filePassword;
    QString filePasswordSource;
    QString identifier;
    Relay *relay;
    ServiceNotifier *notifier;
    ServiceLog *log;
    PasswordStore *passwordStore;
};
