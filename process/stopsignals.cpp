#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t writeEnd = -1;

extern "C" void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char number = static_cast<char>(signalNumber);
    // A full pipe already holds a byte that wakes the event loop: the signal is not lost.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    writeEnd = pipeEnds[1];
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handled.size(); ++i) {
        if (::sigaction(handled[i], nullptr, &previous[i]) != 0) {
            restore(i);
            return;
        }
        if (handled[i] == SIGHUP && previous[i].sa_handler == SIG_IGN)
            continue;
        if (::sigaction(handled[i], &action, nullptr) != 0) {
            restore(i);
            return;
        }
    }
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
}

StopSignals::~StopSignals()
{
    if (notifier)
        restore(handled.size());
    writeEnd = -1;
    for (const int end : pipeEnds) {
        if (end >= 0)
            ::close(end);
    }
}

// The handling of the first `count` signals as it was before.
void StopSignals::restore(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
}

void StopSignals::readPipe()
{
    char numbers[64];
    ssize_t count = 0;
    while ((count = ::read(pipeEnds[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(numbers[i]);
    }
}
