#pragma once

#include <QByteArray>
#include <QPointF>
#include <QVector>

// Memory figures of this process, from /proc/self/status.
namespace ProcMemory {

// A field such as "VmRSS" (resident now) or "VmHWM" (highest resident so far), in KiB; -1 when
// unreadable.
qint64 kib(const QByteArray &field);
// Least-squares slope of y over x.
double slope(const QVector<QPointF> &points);
// Hands the memory that the allocator holds free back to the system, so that the resident size
// shows what is in use.
void returnFreeMemory();

} // namespace ProcMemory
