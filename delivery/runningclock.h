#pragma once

#include <QElapsedTimer>

#include <algorithm>

// Milliseconds the program has been running: each reading adds the time since the previous one,
// but never more than maxStepMs, so that a process that was stopped (a closed lid, a debugger)
// or a system that slept does not find its requests aged by the pause. It is read at least every
// few hundred milliseconds while something is timed by it.
class RunningClock
{
public:
    static constexpr qint64 maxStepMs = 1000;

    RunningClock() { last.start(); }

    qint64 now()
    {
        running += std::min(last.restart(), maxStepMs);
        return running;
    }

private:
    QElapsedTimer last;
    qint64 running = 0;
};
