#pragma once

#include <QObject>

#include <memory>

// Brings the requests to stop the process into the event loop of the thread that makes it, as
// received(SIGINT) for the user's interruption (Ctrl-C) and received(SIGTERM) for a stop asked by
// the system (kill, the service manager, the end of the session). Each system's own source lies
// behind it. One at a time in a process: the handling it replaced comes back when it goes.
// At the end of a Windows session, received(SIGTERM) is emitted while the system waits, and the
// process ends, status 0, as soon as the connected slots return: what must be kept is written by
// them, not after the event loop.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the requests could not be caught: they then end the process at once, as
    // without it.
    bool isActive() const;

signals:
    void received(int signalNumber);

private:
    struct Source;
    std::unique_ptr<Source> source;
};
