#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Brings SIGTERM and SIGINT into the event loop of the thread that makes it. The handler does no
// more than write the signal's number into a pipe, which is safe in a signal handler; a socket
// notifier reads the pipe and emits received(). One at a time in a process: the handling it
// replaced comes back when it goes.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the pipe or the handlers could not be set up: the signals then end the process
    // at once, as without it.
    bool isActive() const { return notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    int pipeEnds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    struct sigaction previousTerm = {};
    struct sigaction previousInt = {};
};
