#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QTimer;

// The results-site double, started and stopped at will on one port. Each start is a new process
// with logs of its own: what it printed (site-N.log) and every request it received (site-N.jsonl).
class SiteControl : public QObject
{
public:
    SiteControl(const QString &program, const QString &workDir, quint16 port,
                const QString &accountsFile);
    ~SiteControl() override;

    // Starts a new process; the site is up once it says that it listens.
    bool start(QString *error);
    // Stops the process without waiting for it.
    void stop();
    // Stops the process and waits for it, so that its logs are complete.
    void stopAndWait();
    bool isUp() const { return up; }
    int starts() const { return incarnations; }
    // The request logs of every start, in order.
    QStringList requestLogs() const;

private:
    QStringList consoleLogs() const;
    void checkListening();

    const QString program;
    const QString workDir;
    const quint16 port;
    const QString accountsFile;
    std::unique_ptr<QProcess> process;
    int incarnations = 0;
    bool up = false;
    QTimer *listening = nullptr;
};
