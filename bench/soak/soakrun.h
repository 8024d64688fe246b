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

// The relay phase: the real window relays the simulator's documents to the results-site double
// while the site goes down now and then and the simulator drops the connection. The site's
// request logs then show whether every document of a known kind was accepted, in the order it
// was sent; the process's memory is sampled all along.
class SoakRun : public QObject
{
public:
    struct Settings
    {
        int documents = 100000;
        int distinct = 1000;
        double rate = 130;
        int dropAfter = 25000;
        int malformedEvery = 1000;
        bool lineFeeds = false;
        // When the site goes down, as shares of the documents sent, and for how long.
        QVector<double> siteDownAt{0.3, 0.7};
        int siteDownMs = 5000;
    };

    SoakRun(const SoakSetup &setup, const Settings &settings);
    ~SoakRun() override;

    // Starts the site, the window and the simulator; false with the reason when one cannot start.
    bool start(QString *error);

private:
    struct Sample
    {
        double documents;
        double residentKib;
    };
    enum class Ending { Done, Deadline, Stalled };

    void simulatorProgress();
    void takeSample();
    void finishIfDone();
    void finish(Ending ending);

    const SoakSetup setup;
    const Settings settings;
    QString documentsFile;
    SoakDocuments::Summary documentSet;
    SiteControl site;
    SimulatorControl simulator;
    std::unique_ptr<SoakWindow> window;
    int nextSiteDown = 0;
    QVector<int> siteDownSent;
    QTimer sampleTimer;
    QTimer doneTimer;
    QTimer deadline;
    QElapsedTimer clock;
    // Since when the counters have not moved.
    RelayState lastCounters;
    QElapsedTimer unchanged;
    qint64 startResidentKib = 0;
    QVector<Sample> samples;
};
