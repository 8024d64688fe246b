#include "sinkprocess.h"

#include <QRegularExpression>

#include <algorithm>

SinkProcess::~SinkProcess()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

bool SinkProcess::start(const QString &arrivalsPath, const QString &certificate, const QString &key,
                        QString *error)
{
    QStringList arguments{arrivalsPath};
    if (!certificate.isEmpty())
        arguments << certificate << key;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(KESTRO_BENCH_SINK), arguments);
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start the sink: %1").arg(process.errorString());
        return false;
    }
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    const QString banner = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^listening on (\\d+)$")).match(banner);
    if (!match.hasMatch()) {
        *error = QStringLiteral("the sink did not start: \"%1\"").arg(banner);
        return false;
    }
    url = QStringLiteral("%1://127.0.0.1:%2")
              .arg(certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"),
                   match.captured(1));
    arrivals.setFileName(arrivalsPath);
    if (!arrivals.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot read %1").arg(arrivalsPath);
        return false;
    }
    return true;
}

QVector<SinkProcess::Arrival> SinkProcess::takeArrivals()
{
    QVector<Arrival> taken;
    pending += arrivals.readAll();
    // Only whole lines: a read may end inside a line that the sink is still writing.
    const int end = pending.lastIndexOf('\n') + 1;
    for (const QByteArray &line : pending.left(end).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 7)
            taken.append({fields[0].toInt(), fields[1].toLongLong(),
                          fields[3].toULongLong(nullptr, 16), fields[4], fields[5].toInt(),
                          fields[6].toInt()});
        if (!taken.isEmpty())
            handshakesMade = std::max(handshakesMade, taken.last().handshakes);
    }
    pending.remove(0, end);
    return taken;
}
