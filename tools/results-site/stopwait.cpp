#include "stopwait.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

// Blocked in the first thread, and so in every thread it starts: only sigwait() takes them.
StopWait::StopWait()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void StopWait::wait()
{
    const sigset_t set = stopSignals();
    int received = 0;
    sigwait(&set, &received);
}

void StopWait::end()
{
    kill(getpid(), SIGTERM);
}
