/*
 * Computes free bytes from statvfs, whose block count is in units of f_frsize.
 */
#include "freespace.h"

#include <QFile>

#include <sys/statvfs.h>

qint64 freeSpace(const QString &folder)
{
    struct statvfs disk = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return -1;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}
