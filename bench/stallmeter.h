#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Measures how long the event loop of the thread it lives in goes without running: a timer due
// every millisecond notes the longest gap between two of its runs.
class StallMeter : public QObject
{
    Q_OBJECT

public:
    explicit StallMeter(QObject *parent = nullptr);

    // Starts a new measurement.
    void restart();
    // The longest gap since the last restart, in milliseconds.
    double longestGapMs() const;

private:
    void tick();

    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};
