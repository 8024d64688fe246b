#pragma once

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

// The scoring-server simulator, run with the given options and followed through what it prints.
class SimulatorControl : public QObject
{
public:
    explicit SimulatorControl(const QString &program);
    ~SimulatorControl() override;

    bool start(const QStringList &options, QString *error);
    // Stops it and reads what it printed last, its summary included.
    void stop();
    // Called after each batch of lines read.
    void setOnProgress(std::function<void()> onProgress) { progress = std::move(onProgress); }

    int sent() const { return sentDocuments; }
    // Documents sent, by "dataType".
    const QMap<QString, int> &sentByKind() const { return byKind; }
    int malformed() const { return malformedDocuments; }
    int drops() const { return droppedConnections; }
    int connections() const { return clients; }
    bool done() const { return allSent; }
    // Its other lines, the summary it prints when it stops among them.
    const QStringList &otherLines() const { return other; }

private:
    void read();

    const QString program;
    QProcess process;
    std::function<void()> progress;
    int sentDocuments = 0;
    QMap<QString, int> byKind;
    int malformedDocuments = 0;
    int droppedConnections = 0;
    int clients = 0;
    bool allSent = false;
    QStringList other;
};
