#pragma once

#include "benchdocuments.h"
#include "sender.h"
#include "sinkprocess.h"

#include <QProcess>
#include <QString>
#include <QVector>

#include <cstdio>

class Report;

// Relays documents through kestro-relay, the relay without a window, run as its own program from
// the sender to the web site's stand-in over HTTP: its burst, its latency at a steady rate and its
// memory, beside the window's figures.
class HeadlessBench
{
public:
    HeadlessBench(const QString &outputDir, std::FILE *console, Report *report);
    ~HeadlessBench();
    HeadlessBench(const HeadlessBench &) = delete;
    HeadlessBench &operator=(const HeadlessBench &) = delete;

    bool run(QString *error);

private:
    bool start(QString *error);
    // Sends the documents and waits until the stand-in has them all, whole and in order; the
    // latency of each, from its first byte sent to its arrival, goes to `latenciesMs`.
    bool relay(const QVector<BenchDocuments::Document> &documents, int count, double perSecond,
               double *documentsPerSecond, QVector<double> *latenciesMs, QString *error);
    // Processor time, user and system, the relay's process has used.
    double relayCpuSeconds() const;
    double relayMib(const QByteArray &field) const;

    QString outputDir;
    std::FILE *console;
    Report *report;
    SinkProcess sink;
    Sender sender;
    QProcess process;
    int nextSequence = 1;
};
