#include "passwordstore.h"

#include "qtkeychain.h"
#include "settingskeys.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

// Starts a job that announces itself through slow once if it has not answered within timeoutMs.
void startWatched(QKeychain::Job *job, PasswordStore *store, void (PasswordStore::*slow)())
{
    // The timer belongs to the job, so it goes when the job is deleted after its answer.
    auto *timer = new QTimer(job);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, store, slow);
    QObject::connect(job, &QKeychain::Job::finished, timer, &QTimer::stop);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(SettingsKeys::passwordEntry);
    // Started first: a job that fails at once must still stop it.
    timer->start(PasswordStore::timeoutMs);
    job->start();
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
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finished) {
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
    startWatched(job, this, &PasswordStore::readSlow);
}

void PasswordStore::write(const QString &password)
{
    auto *job = new QKeychain::WritePasswordJob(QCoreApplication::applicationName());
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finished) {
        emit writeFinished(finished->error() == QKeychain::NoError, finished->errorString());
    });
    startWatched(job, this, &PasswordStore::writeSlow);
}
