#include "instancelock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// An instance runs for days: only a dead holder makes the lock stale, never its age, even where
// the system's own file lock does not guard it (a network home).
void neverStale(QLockFile &lock)
{
    lock.setStaleLockTime(0);
}

QString standInName(const QString &folder)
{
    // cleanPath() makes spellings such as /data/kestro and /data/kestro/ give one digest, so both
    // meet at the same lock.
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha1);
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/kestro-data-") + QString::fromLatin1(digest.toHex().left(16)) +
           QStringLiteral(".lock");
}

} // namespace

InstanceLock::InstanceLock(const QString &folder)
    : folder(folder)
    , lockFile(folder + QStringLiteral("/instance.lock"))
{
    neverStale(lockFile);
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::acquire()
{
    if (lockFile.isLocked() || (standIn && standIn->isLocked()))
        return true;
    // Kept before the reset, so that heldElsewhere() can compare the holder it finds with the last
    // one.
    const qint64 known = holderPid;
    holderPid = 0;
    QDir().mkpath(folder);
    if (lockFile.tryLock(0))
        return true;
    if (lockFile.error() == QLockFile::LockFailedError)
        return !heldElsewhere(lockFile, known);
    if (!standIn) {
        standIn = std::make_unique<QLockFile>(standInName(folder));
        neverStale(*standIn);
    }
    if (standIn->tryLock(0)) {
        tellOnce(QStringLiteral("The data folder %0 cannot hold its lock; locked through %1")
                     .arg(folder, standInName(folder)));
        return true;
    }
    if (standIn->error() == QLockFile::LockFailedError)
        return !heldElsewhere(*standIn, known);
    tellOnce(QStringLiteral("Cannot lock the data folder %0 ; another instance would not be "
                            "noticed")
                 .arg(folder));
    return true;
}

bool InstanceLock::heldElsewhere(QLockFile &lock, qint64 known)
{
    QString hostName;
    QString appName;
    lock.getLockInfo(&holderPid, &hostName, &appName);
    // Asked again while waiting for that process to end: said once.
    if (holderPid != known)
        qWarning().noquote() << "The data folder" << folder << "is in use by process" << holderPid;
    return true;
}

void InstanceLock::tellOnce(const QString &text)
{
    // The flag is shared by both messages of acquire(): once one is written, the other stays
    // silent too.
    if (!told)
        qWarning().noquote() << text;
    told = true;
}
