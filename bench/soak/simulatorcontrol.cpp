#include "simulatorcontrol.h"

#include <QRegularExpression>

SimulatorControl::SimulatorControl(const QString &program)
    : program(program)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&process, &QProcess::readyReadStandardOutput, this, &SimulatorControl::read);
}

SimulatorControl::~SimulatorControl()
{
    progress = nullptr;
    stop();
}

bool SimulatorControl::start(const QStringList &options, QString *error)
{
    process.start(program, options);
    if (process.waitForStarted(5000))
        return true;
    *error = QStringLiteral("cannot start the simulator: %1").arg(process.errorString());
    return false;
}

void SimulatorControl::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    read();
}

void SimulatorControl::read()
{
    static const QRegularExpression sentLine(
        QStringLiteral("^Sent document (\\d+)/\\d+ \\((.*)\\)$"));
    while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const QRegularExpressionMatch match = sentLine.match(line);
        if (match.hasMatch()) {
            sentDocuments = match.captured(1).toInt();
            ++byKind[match.captured(2)];
        } else if (line == QLatin1String("Sent a malformed document")) {
            ++malformedDocuments;
        } else if (line.startsWith(QLatin1String("Dropping the connection"))) {
            ++droppedConnections;
        } else if (line.startsWith(QLatin1String("Client connected"))) {
            ++clients;
        } else if (line == QLatin1String("All documents sent")) {
            allSent = true;
        } else if (!line.startsWith(QLatin1String("Client disconnected"))) {
            other.append(line);
        }
    }
    if (progress)
        progress();
}
