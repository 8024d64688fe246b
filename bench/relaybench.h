#pragma once

#include "benchdocuments.h"
#include "sender.h"
#include "sinkprocess.h"
#include "stallmeter.h"

#include <QEventLoop>
#include <QObject>
#include <QProcess>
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
// to the web site's stand-in over HTTP and HTTPS, and measures each run beside the bare work, the
// durable floor and a bare ordered relay that keeps nothing on disk, all in the same run.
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
        // Connections that carried the run's posts, and TLS handshakes made meanwhile.
        int connections = 0;
        int handshakes = 0;
    };

    struct SchemeMeasures
    {
        QString scheme;
        QVector<Measure> bursts;
        // 10 KB documents, the three kinds in turn.
        Measure mixed;
        Measure referenceAlone;
        Measure referenceMixed;
        Measure referenceSingles;
        // Write and fdatasync of 10 KB at the steady rate, just before the steady run.
        QVector<double> syncMs;
        Measure steady;
        // Write and fdatasync of what a 1 MB document takes in the outbox, just before the
        // single documents.
        QVector<double> oneMbSyncMs;
        Measure singles;
        Measure slowLink;
    };

    bool setUp(QString *error);
    bool measureIdleApplication(QString *error);
    bool relaySchemes(QString *error);
    bool relayScheme(SinkProcess &sink, SchemeMeasures *measures, QString *error);
    // Sends the documents and waits for every reply.
    bool relay(SinkProcess &sink, const QVector<BenchDocuments::Document> &documents, int count,
               double perSecond, Measure *measure, QString *error);
    // One document at a time, each sent once the reply to the one before has come.
    bool relayOneByOne(SinkProcess &sink, const QVector<BenchDocuments::Document> &documents,
                       int count, Measure *measure, QString *error);
    // The same documents through the bare ordered relay, which must be started.
    bool relayByReference(SinkProcess &sink, const QVector<BenchDocuments::Document> &documents,
                          int count, Measure *measure, QString *error);
    bool startReference(const SinkProcess &sink, QString *error);
    void stopReference();
    // Through a link that delays each way, from the window to the stand-in.
    bool relayOverSlowLink(SinkProcess &sink, Measure *measure, QString *error);
    // Waits for the run's arrivals, as long as the relay that sends them runs, checks them, and
    // takes the run's figures from them.
    bool measureArrivals(SinkProcess &sink, const Sender &from,
                         const QVector<BenchDocuments::Document> &documents, int first, int count,
                         const std::function<bool()> &running, Measure *measure, QString *error);
    void measureFloor();
    void addFigures();
    void addSchemeFigures(const SchemeMeasures &measures);
    void settle();
    void pause(int ms);
    // Runs the event loop until the condition holds, checked as the relay's state changes and
    // every 20 ms; ends the benchmark if the relay raised an alert, rejected or held a document,
    // or the time runs out.
    void waitUntil(const std::function<bool()> &done, int timeoutMs, const QString &what);
    [[noreturn]] void abortRun(const QString &reason);
    void progress(const QString &text);
    void progressRun(const QString &what, const Measure &measure);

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
    std::unique_ptr<Sender> referenceSender;
    QProcess reference;
    QVector<SinkProcess::Arrival> pendingArrivals;
    StallMeter stallMeter;
    double idleProcessCpuPerSecond = 0;
    double idleGuiCpuPerSecond = 0;
    int nextSequence = 1;
    double idleApplicationMb = 0;
    double idleRelayMb = 0;
    QVector<SchemeMeasures> schemes;
    QVector<double> floorSeconds;
    qint64 oneMbOutboxBytes = 0;
    double bareCutMbPerSecond = 0;
    double cutterMbPerSecond = 0;
};
