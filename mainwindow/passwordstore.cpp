#include "passwordstore.h"

#include "settingskeys.h"

#include <QCoreApplication>
#include <QTimer>
#include <qt5keychain/keychain.h>

#include <memory>

namespace {

// Runs a started job and calls done exactly once: with the job when it finishes in time, with
// nullptr when the time-out comes first (a locked keyring or a hanging bus).
template <typename Done> void runBounded(QKeychain::Job *job, QObject *context, Done done)
{
    auto answered = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [answered, done](QKeychain::Job *finished) {
                         if (!*answered) {
                             *answered = true;
                             done(finished);
                         }
                     });
    QTimer::singleShot(PasswordStore::timeoutMs, context, [answered, done] {
        if (!*answered) {
            *answered = true;
            done(nullptr);
        }
    });
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(SettingsKeys::passwordEntry);
    job->start();
}

QString timeoutText()
{
    return QStringLiteral("the keyring did not answer");
}

} // namespace

PasswordStore::PasswordStore(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ReadResult>();
}

void PasswordStore::read()
{
    auto *job = new QKeychain::ReadPasswordJob(QCoreApplication::applicationName());
    runBounded(job, this, [this](QKeychain::Job *finished) {
        if (!finished) {
            emit readFinished(Failed, QString(), timeoutText());
            return;
        }
        switch (finished->error()) {
        case QKeychain::NoError:
            emit readFinished(
                Found, static_cast<QKeychain::ReadPasswordJob *>(finished)->textData(), QString());
            break;
        case QKeychain::EntryNotFound:
            emit readFinished(NotFound, QString(), QString());
            break;
        default:
            emit readFinished(Failed, QString(), finished->errorString());
            break;
        }
    });
}

void PasswordStore::write(const QString &password)
{
    auto *job = new QKeychain::WritePasswordJob(QCoreApplication::applicationName());
    job->setTextData(password);
    runBounded(job, this, [this](QKeychain::Job *finished) {
        if (!finished)
            emit writeFinished(false, timeoutText());
        else
            emit writeFinished(finished->error() == QKeychain::NoError, finished->errorString());
    });
}
