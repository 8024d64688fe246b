#pragma once

#include <QObject>
#include <QString>

// The user's password in the desktop's Secret Service, under the application name and the entry
// "password". Asynchronous like the keychain jobs it runs; a keyring that does not answer within
// timeoutMs is reported as failed, so nothing ever waits on it for long.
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
};
