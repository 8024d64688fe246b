#include "stopsignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGHUP is a closed terminal or the session's end.
constexpr std::array<int, 3> handled = {SIGTERM, SIGINT, SIGHUP};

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

// The handler does no more than write the signal's number into a pipe, which is safe in a signal
// handler; a socket notifier reads the pipe in the event loop. A SIGHUP ignored from the start
// (nohup) stays ignored: whoever started the process asked it to outlive its terminal.
struct StopSignals::Source
{
    // The handling of the first `count` signals as it was before.
    void restore(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            ::sigaction(handled[i], &previous[i], nullptr);
    }

    int pipeEnds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    std::array<struct sigaction, handled.size()> previous = {};
};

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
    for (std::size_t i = 0; i < handled.size(); ++i) {
        if (::sigaction(handled[i], nullptr, &source->previous[i]) != 0) {
            source->restore(i);
            return;
        }
        if (handled[i] == SIGHUP && source->previous[i].sa_handler == SIG_IGN)
            continue;
        if (::sigaction(handled[i], &action, nullptr) != 0) {
            source->restore(i);
            return;
        }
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
    if (source->notifier)
        source->restore(handled.size());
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
