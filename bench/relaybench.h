#pragma once

#include "benchdocuments.h"
#include "sender.h"
#include "sinkprocess.h"
#include "stallmeter.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <functional>
#include <memory>

class MainWindow;
class Report;
class ThrowawayCertificate;

// Relays documents through the application's real window and connection thread, from the sender
// to the web site's stand-in over HTTP and HTTPS, and measures each run beside the bare work.
class RelayBench : public QObject
{
    Q_OBJECT

public:
    RelayBench(const QString &outputDir, std::FILE *console, Report *report);
    ~RelayBench() override;

    bool run(QString *error);

private:
    struct Measure
    {
        double documentsPerSecond = 0;
        // Processor time of the whole process and of the window's thread.
        double cpuMsPerDocument = 0;
        double guiCpuMsPerDocument = 0;
        double peakResidentMb = 0;
        double longestStallMs = 0;
        QVector<double> latenciesMs;
    };

    struct SchemeMeasures
    {
        QString scheme;
        QVector<Measure> bursts;
        Measure steady;
        Measure singles;
    };

    bool setUp(QString *error);
    bool measureIdleApplication(QString *error);
    bool relaySchemes(QString *error);
    // Sends the documents and waits for every reply.
    bool relay(SinkProcess &sink, const BenchDocuments::Document &document, int count,
               double perSecond, Measure *measure, QString *error);
    // One document at a time, each sent once the reply to the one before has come.
    bool relayOneByOne(SinkProcess &sink, const BenchDocuments::Document &document, int count,
                       Measure *measure, QString *error);
    void measureFloor();
    void addFigures();
    void pause(int ms);
    bool inOrderAndWhole(const QVector<SinkProcess::Arrival> &arrivals,
                         const BenchDocuments::Document &document, int first, int count,
                         QString *error) const;
    // Runs the event loop until the condition holds, checked as the relay's state changes and
    // every 20 ms; ends the benchmark if the relay raised an alert, rejected or held a document,
    // or the time runs out.
    void waitUntil(const std::function<bool()> &done, int timeoutMs, const QString &what);
    [[noreturn]] void abortRun(const QString &reason);
    void progress(const QString &text);

    QString outputDir;
    std::FILE *console;
    Report *report;

    // Outlives the window's engine, which trusts its file, and the sink that serves it.
    std::unique_ptr<ThrowawayCertificate> certificate;
    // The first alert the relay raised, and its last status-log lines; they outlive the window,
    // whose relay still tells its stop.
    QString alert;
    QStringList recentLines;
    std::unique_ptr<MainWindow> window;
    SinkProcess httpSink;
    SinkProcess httpsSink;
    Sender sender;
    StallMeter stallMeter;
    double idleProcessCpuPerSecond = 0;
    double idleGuiCpuPerSecond = 0;
    int nextSequence = 1;
    double idleApplicationMb = 0;
    double idleRelayMb = 0;
    QVector<SchemeMeasures> schemes;
    QVector<double> floorSeconds;
    double bareCutMbPerSecond = 0;
    double cutterMbPerSecond = 0;
};
