#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QVector>

// The web site's stand-in (kestro-bench-sink) run as a process of its own, over HTTP or HTTPS,
// with the arrivals it records.
class SinkProcess
{
public:
    struct Arrival
    {
        int sequence;
        qint64 nanoseconds;
        // Of the document received (bench/checksum.h).
        quint64 checksum;
        QByteArray path;
        // Tells the connection that carried it apart from the others.
        int connection;
        // TLS handshakes the stand-in had made by then.
        int handshakes;
    };

    ~SinkProcess();

    // Plain HTTP when no certificate is given.
    bool start(const QString &arrivalsPath, const QString &certificate, const QString &key,
               QString *error);
    QString baseUrl() const { return url; }
    // The arrivals recorded since the last call, in the order they were written.
    QVector<Arrival> takeArrivals();
    // TLS handshakes made by the last arrival taken.
    int handshakes() const { return handshakesMade; }

private:
    QProcess process;
    QFile arrivals;
    QByteArray pending;
    QString url;
    int handshakesMade = 0;
};
