#include "instancelock.h"

#include <QDir>
#include <QtDebug>

InstanceLock::InstanceLock(const QString &folder)
    : folder(folder)
    , lockFile(folder + QStringLiteral("/instance.lock"))
{
    // An instance runs for days: only a dead holder makes the lock stale, never its age, even
    // where the system's own file lock does not guard it (a network home).
    lockFile.setStaleLockTime(0);
}

bool InstanceLock::acquire()
{
    if (lockFile.isLocked())
        return true;
    const qint64 known = holderPid;
    holderPid = 0;
    QDir().mkpath(folder);
    if (lockFile.tryLock(0))
        return true;
    if (lockFile.error() != QLockFile::LockFailedError) {
        qWarning().noquote() << "Cannot lock the data folder" << folder
                             << "; another instance would not be noticed";
        return true;
    }
    QString hostName;
    QString appName;
    lockFile.getLockInfo(&holderPid, &hostName, &appName);
    // Asked again while waiting for that process to end: said once.
    if (holderPid != known)
        qWarning().noquote() << "The data folder" << folder << "is in use by process" << holderPid;
    return false;
}
