#pragma once

#include "benchdocuments.h"

#include <QString>

#include <thread>
#include <vector>

// Plays the scoring server: accepts the relay's connection and writes numbered documents to it
// from a thread of its own, noting when each one starts.
class Sender
{
public:
    Sender() = default;
    ~Sender();
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    // Listens on a free port of 127.0.0.1.
    bool listen(QString *error);
    quint16 port() const { return boundPort; }
    // Takes the relay's connection, which may already be waiting.
    bool accept(int timeoutMs, QString *error);

    // Starts writing `count` documents numbered from `first` on, copies of the given ones taken in
    // turn: back to back when `perSecond` is 0, else at that steady rate.
    void start(const QVector<BenchDocuments::Document> &documents, int first, int count,
               double perSecond);
    // Waits until the last one is written; false if the connection failed meanwhile.
    bool wait();
    // When each document of the last run started to be written, in nanoseconds of the monotonic
    // clock, in order.
    const std::vector<qint64> &sendTimes() const { return times; }
    // Processor time the sending thread used in the last run.
    double cpuSeconds() const { return cpu; }

private:
    void send(QVector<BenchDocuments::Document> documents, int first, int count, double perSecond);

    int listener = -1;
    int client = -1;
    quint16 boundPort = 0;
    std::thread thread;
    std::vector<qint64> times;
    double cpu = 0;
    bool failed = false;
};
