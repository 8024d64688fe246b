#pragma once

#include "simulatorcontrol.h"
#include "sitecontrol.h"
#include "soakdocuments.h"
#include "soaksetup.h"
#include "soakwindow.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <memory>

// The waiting phase: the site stays down while the simulator sends documents of one size, so
// that they all wait in the outbox, and the process's memory must stay under a bound however
// many wait. The site then comes up and must accept them all, in the order they were sent.
class WaitingRun : public QObject
{
public:
    struct Settings
    {
        int documents = 100000;
        int distinct = 1000;
        int documentSize = 10240;
        double rate = 1000;
        qint64 memoryLimitMiB = 100;
        qint64 outboxLimitMiB = 4096;
    };

    WaitingRun(const SoakSetup &setup, const Settings &settings);
    ~WaitingRun() override;

    // Starts the window and the simulator, the site being down; false with the reason when one
    // cannot start.
    bool start(QString *error);

private:
    struct Sample
    {
        double seconds;
        double received;
        double residentKib;
    };
    enum class Ending { Done, Deadline, Stalled };

    void step();
    void takeSample();
    void finish(Ending ending);
    qint64 outboxBytes() const;

    const SoakSetup setup;
    const Settings settings;
    QString documentsFile;
    SoakDocuments::Summary documentSet;
    SiteControl site;
    SimulatorControl simulator;
    std::unique_ptr<SoakWindow> window;
    QTimer sampleTimer;
    QTimer stepTimer;
    QTimer deadline;
    QElapsedTimer clock;
    // Since when the counters have not moved.
    RelayState lastCounters;
    QElapsedTimer unchanged;
    QVector<Sample> samples;

    qint64 startResidentKib = 0;
    // Once every document waits, before the site comes up.
    bool filled = false;
    double filledSeconds = 0;
    qint64 filledPeakKib = 0;
    qint64 filledResidentKib = 0;
    qint64 filledOutboxBytes = 0;
};
