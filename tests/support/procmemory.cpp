#include "procmemory.h"

#include <QFile>
#include <QString>

namespace {

qint64 statusField(const QString &path, const QByteArray &field)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

namespace ProcMemory {

qint64 kib(const QByteArray &field)
{
    return statusField(QStringLiteral("/proc/self/status"), field);
}

qint64 kib(qint64 pid, const QByteArray &field)
{
    return statusField(QStringLiteral("/proc/%1/status").arg(pid), field);
}

bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace ProcMemory
