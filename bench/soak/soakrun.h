#pragma once

#include "soakdocuments.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <cstdio>
#include <memory>

class MainWindow;
class PanelAnswerer;

// One soak run: the real window, connected through "Connecter", relays the simulator's documents
// to the results-site double while the site goes down now and then and the simulator drops the
// connection; the run counts every document from end to end and samples the process's memory.
class SoakRun : public QObject
{
public:
    struct Settings
    {
        QString toolsDir;
        QString workDir;
        int documents = 100000;
        int distinct = 1000;
        double rate = 130;
        int dropAfter = 25000;
        int malformedEvery = 1000;
        // When the site goes down, as shares of the documents sent, and for how long.
        QVector<double> siteDownAt{0.3, 0.7};
        int siteDownMs = 5000;
        int deadlineMinutes = 30;
    };

    SoakRun(const Settings &settings, FILE *report);
    ~SoakRun() override;

    // Starts the site, the window and the simulator; false with the reason when one cannot start.
    bool start(QString *error);

private:
    struct Sample
    {
        double documents;
        double residentKib;
        double logCharacters;
    };

    bool startSite(QString *error);
    void stopSite();
    void readSimulator();
    void pressConnectWhenNeeded();
    void takeSample();
    void finishIfDone();
    void finish(bool timedOut);
    void writeReport(bool timedOut);

    const Settings settings;
    FILE *const report;
    SoakDocuments::Summary documentSet;
    quint16 sitePort = 0;
    quint16 serverPort = 0;
    std::unique_ptr<QProcess> site;
    int siteIncarnations = 0;
    bool siteDown = false;
    int nextSiteDown = 0;
    QVector<qint64> siteDownSent;
    QProcess simulator;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<PanelAnswerer> panels;
    QTimer connectTimer;
    QTimer sampleTimer;
    QTimer doneTimer;
    QTimer deadline;
    QElapsedTimer clock;

    int simulatorSent = 0;
    int simulatorMalformed = 0;
    int simulatorDrops = 0;
    int simulatorConnections = 0;
    bool simulatorDone = false;
    QStringList simulatorSummary;
    bool detected = false;
    int connectPresses = 0;

    qint64 startResidentKib = 0;
    QVector<Sample> samples;
};
