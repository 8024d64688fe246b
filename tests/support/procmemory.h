#pragma once

#include <QByteArray>
#include <QtGlobal>

// Memory figures of a Linux process, from /proc.
namespace ProcMemory {

// A field of the process's status file such as "VmRSS" (resident now) or "VmHWM" (highest
// resident so far), in KiB; -1 when unreadable.
qint64 kib(const QByteArray &field);
qint64 kib(qint64 pid, const QByteArray &field);
// Lowers this process's recorded highest resident size to the present one; false when the kernel
// does not allow it.
bool resetPeak();

} // namespace ProcMemory
