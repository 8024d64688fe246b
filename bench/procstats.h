#pragma once

// Processor time of this process, from getrusage; its memory is in ProcMemory.
namespace ProcStats {

// Processor time, user and system, used by the whole process and by the calling thread.
double processCpuSeconds();
double threadCpuSeconds();

} // namespace ProcStats
