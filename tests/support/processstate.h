#pragma once

#include <QtGlobal>

// Every thread of the process is stopped (by SIGSTOP, say), from /proc. SIGSTOP takes effect
// asynchronously, thread by thread: this tells when it has. False for a process that is gone.
bool processStopped(qint64 pid);
