#include "sitecontrol.h"

#include <QFile>
#include <QTimer>

SiteControl::SiteControl(const QString &program, const QString &workDir, quint16 port,
                         const QString &accountsFile)
    : program(program)
    , workDir(workDir)
    , port(port)
    , accountsFile(accountsFile)
{}

SiteControl::~SiteControl()
{
    stopAndWait();
}

bool SiteControl::start(QString *error)
{
    ++incarnations;
    const QString console = consoleLogs().constLast();
    QFile::remove(console);
    process = std::make_unique<QProcess>();
    process->setStandardOutputFile(console);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program,
                   {QStringLiteral("--port"), QString::number(port), QStringLiteral("--accounts"),
                    accountsFile, QStringLiteral("--log"), requestLogs().constLast()});
    if (!process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start the results site: %1").arg(process->errorString());
        process.reset();
        return false;
    }
    // Until it listens, posts are refused as when it is down.
    up = false;
    listening = new QTimer(process.get());
    connect(listening, &QTimer::timeout, this, &SiteControl::checkListening);
    listening->start(20);
    return true;
}

void SiteControl::checkListening()
{
    QFile file(consoleLogs().constLast());
    if (file.open(QIODevice::ReadOnly) && file.readLine().startsWith("listening on")) {
        listening->stop();
        up = true;
    }
}

void SiteControl::stop()
{
    up = false;
    if (!process)
        return;
    listening->stop();
    QProcess *stopping = process.release();
    connect(stopping, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), stopping,
            &QObject::deleteLater);
    stopping->terminate();
}

void SiteControl::stopAndWait()
{
    up = false;
    if (!process)
        return;
    listening->stop();
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

QStringList SiteControl::requestLogs() const
{
    QStringList logs;
    for (int i = 1; i <= incarnations; ++i)
        logs.append(workDir + QStringLiteral("/site-%1.jsonl").arg(i));
    return logs;
}

QStringList SiteControl::consoleLogs() const
{
    QStringList logs;
    for (int i = 1; i <= incarnations; ++i)
        logs.append(workDir + QStringLiteral("/site-%1.log").arg(i));
    return logs;
}
