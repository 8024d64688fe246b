#include "stallmeter.h"

#include <algorithm>

StallMeter::StallMeter(QObject *parent)
    : QObject(parent)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, this, &StallMeter::tick);
    clock.start();
    timer.start();
}

void StallMeter::restart()
{
    last = clock.nsecsElapsed();
    longest = 0;
}

double StallMeter::longestGapMs() const
{
    // A stall still under way counts too.
    return std::max(longest, clock.nsecsElapsed() - last) / 1e6;
}

void StallMeter::tick()
{
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
}
