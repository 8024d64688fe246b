#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// SIGTERM and SIGINT. The handler does no more than write the signal's number into a pipe, which
// is safe in a signal handler; a socket notifier reads the pipe in the event loop.
struct StopSignals::Source
{
    int pipeEnds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    struct sigaction previousTerm = {};
    struct sigaction previousInt = {};
};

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
    , source(std::make_unique<Source>())
{
    if (::pipe2(source->pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    writeEnd = source->pipeEnds[1];
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &source->previousTerm) != 0)
        return;
    if (::sigaction(SIGINT, &action, &source->previousInt) != 0) {
        ::sigaction(SIGTERM, &source->previousTerm, nullptr);
        return;
    }
    const int readEnd = source->pipeEnds[0];
    source->notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(source->notifier, &QSocketNotifier::activated, this, [this, readEnd] {
        char numbers[64];
        ssize_t count = 0;
        while ((count = ::read(readEnd, numbers, sizeof numbers)) > 0) {
            for (ssize_t i = 0; i < count; ++i)
                emit received(numbers[i]);
        }
    });
}

StopSignals::~StopSignals()
{
    if (source->notifier) {
        ::sigaction(SIGTERM, &source->previousTerm, nullptr);
        ::sigaction(SIGINT, &source->previousInt, nullptr);
    }
    writeEnd = -1;
    for (const int end : source->pipeEnds) {
        if (end >= 0)
            ::close(end);
    }
}

bool StopSignals::isActive() const
{
    return source->notifier != nullptr;
}
