#pragma once

#include <QObject>
#include <QString>

// The user's password in the desktop's Secret Service, under the application name and the entry
// "password". Asynchronous like the keychain jobs it runs. Every job ends with the keyring's own
// answer, however late: a keyring waiting to be unlocked or a slow bus must not pass for a failed
// or empty read. A job still unanswered after timeoutMs is announced once by readSlow() or
// writeSlow(), so the user can be told; it goes on.
class PasswordStore : public QObject
{
    Q_OBJECT
public:
    enum ReadResult { Found, NotFound, Failed };
    Q_ENUM(ReadResult)

    static constexpr int timeoutMs = 2000;

    explicit PasswordStore(QObject *parent = nullptr);

    void read();
    void write(const QString &password);

signals:
    void readFinished(PasswordStore::ReadResult result, const QString &password,
                      const QString &error);
    void writeFinished(bool ok, const QString &error);
    void readSlow();
    void writeSlow();
};
