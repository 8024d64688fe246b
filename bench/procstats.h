#pragma once

#include <QtGlobal>

// What a Linux process costs: memory from /proc, processor time from getrusage.
namespace ProcStats {

// Resident set size of a process, in MiB, from its "VmRSS" line; -1 when unreadable.
double residentMb(qint64 pid);
// Peak resident set size of this process since start or the last reset ("VmHWM"), in MiB.
double peakResidentMb();
// Lowers the recorded peak to the present size; false when the kernel does not allow it.
bool resetPeakResident();
// Processor time, user and system, used by the whole process and by the calling thread.
double processCpuSeconds();
double threadCpuSeconds();

} // namespace ProcStats
