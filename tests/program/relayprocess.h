#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>

// kestro-relay as a child that ends with the test; its standard output and error in one file.
class RelayProcess
{
public:
    RelayProcess(const QString &logFile, const QStringList &arguments,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
        : logFile(logFile)
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(logFile);
        process.setStandardErrorFile(logFile, QIODevice::Append);
        process.start(QStringLiteral(KESTRO_RELAY), arguments);
        process.waitForStarted(10000);
    }
    ~RelayProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Sends the signal and gives the exit code, or -1 if the program crashed or did not end.
    int end(int signal)
    {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        return finished();
    }
    int finished()
    {
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
    bool running() const
    {
        return process.state() == QProcess::Running;
    }
    qint64 pid() const
    {
        return process.processId();
    }

    QByteArray log() const
    {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString logFile;
    QProcess process;
};
