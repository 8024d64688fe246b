#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

// Brings SIGTERM, SIGINT and SIGHUP (a closed terminal, the session's end) into the event loop of
// the thread that makes it. The handler does no more than write the signal's number into a pipe,
// which is safe in a signal handler; a socket notifier reads the pipe and emits received(). One
// at a time in a process: the handling it replaced comes back when it goes. A SIGHUP ignored
// from the start (nohup) stays ignored: whoever started the process asked it to outlive its
// terminal.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr std::array<int, 3> handled = {SIGTERM, SIGINT, SIGHUP};

    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the pipe or the handlers could not be set up: the signals then end the process
    // at once, as without it.
    bool isActive() const { return notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();
    void restore(std::size_t count);

    int pipeEnds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    std::array<struct sigaction, handled.size()> previous = {};
};
