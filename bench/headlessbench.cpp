#include "headlessbench.h"

#include "arrivalcheck.h"
#include "durablefloor.h"
#include "percentile.h"
#include "procmemory.h"
#include "report.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <unistd.h>

namespace {

const int tenKb = 10 * 1024;
const int warmUpCount = 12;
const int burstCount = 2000;
const double steadyRate = 50;
const int steadyCount = 500;
const int arrivalTimeoutMs = 180000;
const QByteArray identifier = "bench";

} // namespace

HeadlessBench::HeadlessBench(const QString &outputDir, std::FILE *console, Report *report)
    : outputDir(outputDir)
    , console(console)
    , report(report)
{}

HeadlessBench::~HeadlessBench()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

bool HeadlessBench::run(QString *error)
{
    if (!start(error))
        return false;
    const QVector<BenchDocuments::Document> document{BenchDocuments::make("ranking", tenKb)};
    double unused = 0;
    QVector<double> latencies;
    if (!relay(document, warmUpCount, 0, &unused, &latencies, error))
        return false;
    const double idleMib = relayMib("VmRSS");

    std::fprintf(console, "  headless relay: burst\n");
    std::fflush(console);
    const double cpuBefore = relayCpuSeconds();
    double burstPerSecond = 0;
    if (!relay(document, burstCount, 0, &burstPerSecond, &latencies, error))
        return false;
    const double burstCpuMs = (relayCpuSeconds() - cpuBefore) * 1000 / burstCount;
    const double peakMib = relayMib("VmHWM");

    std::fprintf(console, "  headless relay: steady rate\n");
    std::fflush(console);
    latencies.clear();
    const QVector<double> syncMs = DurableFloor::syncMs(
        outputDir + QStringLiteral("/headless-data/floor-sync"), tenKb, steadyCount, steadyRate);
    if (!relay(document, steadyCount, steadyRate, &unused, &latencies, error))
        return false;

    process.terminate();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("kestro-relay did not end cleanly on SIGTERM");
        return false;
    }

    using Goal = Report::Goal;
    // The window's targets, against the same reference relay and the same disk's sync, so that
    // both stand side by side.
    report->add({QStringLiteral("headless http burst 2000 x 10 KB: documents/s, against the "
                                "reference"),
                 burstPerSecond, QStringLiteral("docs/s"),
                 report->value(QStringLiteral("reference_burst_10k_docs_per_s")), Goal::AtLeast,
                 0.8, QStringLiteral("headless_burst_10k_docs_per_s"), true});
    report->add({QStringLiteral("headless http burst 2000 x 10 KB: CPU per document"), burstCpuMs,
                 QStringLiteral("ms"), 0, Goal::None, 0, QString()});
    report->add({QStringLiteral("headless http 10 KB at 50/s: p50 latency"),
                 percentile(latencies, 0.5), QStringLiteral("ms"), 0, Goal::None, 0,
                 QStringLiteral("headless_p50_ms_50hz_10k")});
    const double syncP99 = percentile(syncMs, 0.99);
    report->add({QStringLiteral("headless bare write+fdatasync of 10 KB at 50/s: p99"), syncP99,
                 QStringLiteral("ms"), 0, Goal::None, 0, QString()});
    report->add({QStringLiteral("headless http 10 KB at 50/s: p99 latency"),
                 percentile(latencies, 0.99), QStringLiteral("ms"), syncP99, Goal::AtMost,
                 syncP99 + 1, QStringLiteral("headless_p99_ms_50hz_10k")});
    report->add({QStringLiteral("headless peak RSS, 10 KB burst"), peakMib, QStringLiteral("MiB"),
                 0, Goal::AtMost, 40, QStringLiteral("headless_peak_rss_mb_burst_10k")});
    report->add({QStringLiteral("headless relay RSS, connected, idle"), idleMib,
                 QStringLiteral("MiB"), 0, Goal::AtMost, 30,
                 QStringLiteral("headless_idle_rss_mb")});
    return true;
}

bool HeadlessBench::start(QString *error)
{
    std::fprintf(console, "  headless relay: start\n");
    std::fflush(console);
    if (!sink.start(outputDir + QStringLiteral("/headless-arrivals.txt"), QString(), QString(),
                    error) ||
        !sender.listen(error))
        return false;
    // Any password does for the stand-in; the relay refuses a file others may read.
    const QString passwordFile = outputDir + QStringLiteral("/headless-password");
    {
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            file.write("bench\n") != 6) {
            *error = QStringLiteral("cannot write %1").arg(passwordFile);
            return false;
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       outputDir + QStringLiteral("/headless-config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       outputDir + QStringLiteral("/headless-data"));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(outputDir + QStringLiteral("/headless.log"));
    process.setStandardErrorFile(outputDir + QStringLiteral("/headless.log"), QIODevice::Append);
    process.start(QStringLiteral(KESTRO_RELAY),
                  {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(sender.port()),
                   QStringLiteral("--site"), sink.baseUrl(), QStringLiteral("--identifier"),
                   QString::fromLatin1(identifier), QStringLiteral("--password-file"),
                   passwordFile});
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start kestro-relay: %1").arg(process.errorString());
        return false;
    }
    return sender.accept(15000, error);
}

bool HeadlessBench::relay(const QVector<BenchDocuments::Document> &documents, int count,
                          double perSecond, double *documentsPerSecond,
                          QVector<double> *latenciesMs, QString *error)
{
    const int first = nextSequence;
    nextSequence += count;
    sender.start(documents, first, count, perSecond);
    QVector<SinkProcess::Arrival> arrivals;
    int arrived = 0;
    const QDeadlineTimer deadline(arrivalTimeoutMs);
    while (arrived < count && !deadline.hasExpired() && process.state() == QProcess::Running) {
        for (const SinkProcess::Arrival &arrival : sink.takeArrivals()) {
            arrivals.append(arrival);
            if (arrival.sequence >= first && arrival.sequence < first + count)
                ++arrived;
        }
        QThread::msleep(20);
    }
    if (!sender.wait()) {
        *error = QStringLiteral("the connection to kestro-relay broke");
        return false;
    }
    const QVector<SinkProcess::Arrival> run =
        checkedArrivals(arrivals, documents, first, count, error);
    if (run.isEmpty())
        return false;
    const std::vector<qint64> &sent = sender.sendTimes();
    qint64 last = 0;
    for (int i = 0; i < count; ++i) {
        latenciesMs->append((run[i].nanoseconds - sent[size_t(i)]) / 1e6);
        last = std::max(last, run[i].nanoseconds);
    }
    *documentsPerSecond = count * 1e9 / double(last - sent.front());
    return true;
}

double HeadlessBench::relayCpuSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command's name, which may hold spaces: utime and stime are the 12th
    // and 13th.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double HeadlessBench::relayMib(const QByteArray &field) const
{
    const qint64 kib = ProcMemory::kib(process.processId(), field);
    return kib < 0 ? -1 : kib / 1024.0;
}
