#include "relaybench.h"

#include "checksum.h"
#include "floor.h"
#include "percentile.h"
#include "procmemory.h"
#include "procstats.h"
#include "report.h"
#include "throwawaycertificate.h"

#include "delivery/deliveryengine.h"
#include "mainwindow/mainwindow.h"
#include "settings/passwordstore.h"
#include "settings/settingskeys.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

struct Size
{
    const char *label;
    int bytes;
    // Documents in a burst, and rounds of the floor loop.
    int burst;
    int floorRounds;
};

const Size sizes[] = {
    {"1 KB", 1024, 2000, 4000},
    {"10 KB", 10 * 1024, 2000, 1000},
    {"100 KB", 100 * 1024, 200, 100},
    {"1 MB", 1024 * 1024, 20, 20},
};
const int tenKb = 1;
const int oneMb = 3;

const double steadyRate = 50;
const int steadyCount = 500;
const int singleCount = 10;
const int warmUpCount = 12;
const int replyTimeoutMs = 180000;
// Status-log lines kept to tell why a run ended.
const int recentLinesKept = 4;

// Resident sizes are reported in MiB; an unreadable one stays -1.
double mib(qint64 kib)
{
    return kib < 0 ? -1 : kib / 1024.0;
}

const QString password = QStringLiteral("P&ss=+%#é à");

} // namespace

RelayBench::RelayBench(const QString &outputDir, std::FILE *console, Report *report)
    : outputDir(outputDir)
    , console(console)
    , report(report)
{}

RelayBench::~RelayBench() = default;

bool RelayBench::run(QString *error)
{
    // The floor is taken before and after relaying, and the faster taken, as the machine's speed
    // may change meanwhile.
    measureFloor();
    if (!measureIdleApplication(error) || !setUp(error) || !relaySchemes(error))
        return false;
    measureFloor();
    addFigures();
    return true;
}

bool RelayBench::measureIdleApplication(QString *error)
{
    progress(QStringLiteral("idle application"));
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       outputDir + QStringLiteral("/idle-config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), outputDir + QStringLiteral("/idle-data"));
    application.setProcessEnvironment(environment);
    application.setStandardOutputFile(outputDir + QStringLiteral("/idle-app.log"));
    application.setStandardErrorFile(outputDir + QStringLiteral("/idle-app.log"),
                                     QIODevice::Append);
    application.start(QStringLiteral(KESTRO_APP), QStringList());
    if (!application.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start the application: %1").arg(application.errorString());
        return false;
    }
    // Long enough for the start-up, the keyring's answer or its time-out included.
    pause(4000);
    idleApplicationMb = mib(ProcMemory::kib(application.processId(), "VmRSS"));
    application.terminate();
    if (!application.waitForFinished(5000))
        application.kill();
    application.waitForFinished(5000);
    if (idleApplicationMb <= 0) {
        *error = QStringLiteral("cannot read the application's resident size");
        return false;
    }
    return true;
}

bool RelayBench::setUp(QString *error)
{
    certificate = std::make_unique<ThrowawayCertificate>();
    if (!certificate->isValid()) {
        *error = certificate->error();
        return false;
    }
    if (!httpSink.start(outputDir + QStringLiteral("/arrivals-http.txt"), QString(), QString(),
                        error) ||
        !httpsSink.start(outputDir + QStringLiteral("/arrivals-https.txt"),
                         certificate->certificateFile(), certificate->keyFile(), error))
        return false;
    // Trusted by this process only; the application's own code trusts the system's authorities.
    DeliveryEngine::setTrustedCertificates(certificate->certificateFile());

    {
        QSettings settings;
        settings.setValue(SettingsKeys::username, QStringLiteral("bench"));
        settings.setValue(SettingsKeys::address, httpSink.baseUrl());
    }
    window = std::make_unique<MainWindow>();
    Relay *relay = window->relay();
    connect(relay, &Relay::logged, this, [this](const QString &line) {
        recentLines.append(line);
        if (recentLines.size() > recentLinesKept)
            recentLines.removeFirst();
    });
    // Any alert is a fault here: the next check of a wait ends the run with it.
    connect(relay, &Relay::alertRaised, this, [this](Relay::Alert, const QString &text) {
        if (alert.isEmpty())
            alert = text;
    });
    bool passwordRead = false;
    const QMetaObject::Connection passwordConnection =
        connect(window->findChild<PasswordStore *>(), &PasswordStore::readFinished, this,
                [&passwordRead] { passwordRead = true; });
    window->show();
    waitUntil([&passwordRead] { return passwordRead; }, 10000,
              QStringLiteral("the keyring's answer"));
    disconnect(passwordConnection);
    // Typed after the keyring's answer, which would replace it.
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);

    if (!sender.listen(error))
        return false;
    relay->setServerAddress(QStringLiteral("127.0.0.1"), sender.port());
    window->findChild<QPushButton *>(QStringLiteral("connectButton"))->click();
    if (!sender.accept(15000, error))
        return false;
    waitUntil([relay] { return relay->state().link == RelayState::Link::Connected; }, 15000,
              QStringLiteral("the connection to the sender"));
    pause(1000);
    idleRelayMb = mib(ProcMemory::kib(QCoreApplication::applicationPid(), "VmRSS"));

    // What the process spends doing nothing, the stall meter's ticks included, is left out of the
    // processor time per document.
    QElapsedTimer idle;
    const double processBefore = ProcStats::processCpuSeconds();
    const double guiBefore = ProcStats::threadCpuSeconds();
    idle.start();
    pause(2000);
    idleProcessCpuPerSecond =
        (ProcStats::processCpuSeconds() - processBefore) * 1e9 / idle.nsecsElapsed();
    idleGuiCpuPerSecond = (ProcStats::threadCpuSeconds() - guiBefore) * 1e9 / idle.nsecsElapsed();
    return true;
}

bool RelayBench::relaySchemes(QString *error)
{
    QVector<BenchDocuments::Document> documents;
    for (const Size &size : sizes)
        documents.append(BenchDocuments::ranking(size.bytes));

    auto *address = window->findChild<QLineEdit *>(QStringLiteral("addressEdit"));
    for (SinkProcess *sink : {&httpSink, &httpsSink}) {
        SchemeMeasures measures;
        measures.scheme = sink->baseUrl().section(QLatin1Char(':'), 0, 0);
        address->setText(sink->baseUrl());

        Measure warmUp;
        if (!relay(*sink, documents[tenKb], warmUpCount, 0, &warmUp, error))
            return false;
        for (int i = 0; i < documents.size(); ++i) {
            Measure burst;
            if (!relay(*sink, documents[i], sizes[i].burst, 0, &burst, error))
                return false;
            progress(QStringLiteral("%1 burst of %2 x %3: %4 documents/s, GUI stall %5 ms")
                         .arg(measures.scheme)
                         .arg(sizes[i].burst)
                         .arg(QLatin1String(sizes[i].label))
                         .arg(burst.documentsPerSecond, 0, 'f', 0)
                         .arg(burst.longestStallMs, 0, 'f', 1));
            measures.bursts.append(burst);
        }
        if (!relay(*sink, documents[tenKb], steadyCount, steadyRate, &measures.steady, error))
            return false;
        progress(QStringLiteral("%1 %2 x 10 KB at %3/s: p50 %4 ms, p99 %5 ms")
                     .arg(measures.scheme)
                     .arg(steadyCount)
                     .arg(steadyRate)
                     .arg(percentile(measures.steady.latenciesMs, 0.5), 0, 'f', 2)
                     .arg(percentile(measures.steady.latenciesMs, 0.99), 0, 'f', 2));
        if (!relayOneByOne(*sink, documents[oneMb], singleCount, &measures.singles, error))
            return false;
        progress(QStringLiteral("%1 %2 single 1 MB documents: p50 %3 ms")
                     .arg(measures.scheme)
                     .arg(singleCount)
                     .arg(percentile(measures.singles.latenciesMs, 0.5), 0, 'f', 1));
        schemes.append(measures);
    }
    return true;
}

bool RelayBench::relay(SinkProcess &sink, const BenchDocuments::Document &document, int count,
                       double perSecond, Measure *measure, QString *error)
{
    const int first = nextSequence;
    nextSequence += count;
    const int expected = window->relay()->state().accepted + count;

    ProcMemory::resetPeak();
    const double processBefore = ProcStats::processCpuSeconds();
    const double guiBefore = ProcStats::threadCpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    stallMeter.restart();
    sender.start(document, first, count, perSecond);
    waitUntil([this, expected] { return window->relay()->state().accepted >= expected; },
              replyTimeoutMs, QStringLiteral("the replies"));
    measure->longestStallMs = stallMeter.longestGapMs();
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    if (!sender.wait()) {
        *error = QStringLiteral("the connection to the relay broke");
        return false;
    }
    measure->cpuMsPerDocument = (ProcStats::processCpuSeconds() - processBefore -
                                 sender.cpuSeconds() - idleProcessCpuPerSecond * seconds) *
                                1000 / count;
    measure->guiCpuMsPerDocument =
        (ProcStats::threadCpuSeconds() - guiBefore - idleGuiCpuPerSecond * seconds) * 1000 / count;
    measure->peakResidentMb = mib(ProcMemory::kib("VmHWM"));

    const std::vector<qint64> &sent = sender.sendTimes();
    qint64 lastArrival = 0;
    int arrived = 0;
    const QVector<SinkProcess::Arrival> arrivals = sink.takeArrivals();
    for (const SinkProcess::Arrival &arrival : arrivals) {
        const int index = arrival.sequence - first;
        if (index < 0 || index >= count)
            continue;
        ++arrived;
        lastArrival = std::max(lastArrival, arrival.nanoseconds);
        measure->latenciesMs.append((arrival.nanoseconds - sent[size_t(index)]) / 1e6);
    }
    if (!inOrderAndWhole(arrivals, document, first, count, error))
        return false;
    if (arrived != count) {
        *error = QStringLiteral("%1 of %2 documents reached the web site's stand-in")
                     .arg(arrived)
                     .arg(count);
        return false;
    }
    measure->documentsPerSecond = count * 1e9 / double(lastArrival - sent.front());
    return true;
}

bool RelayBench::relayOneByOne(SinkProcess &sink, const BenchDocuments::Document &document,
                               int count, Measure *measure, QString *error)
{
    for (int i = 0; i < count; ++i) {
        Measure single;
        if (!relay(sink, document, 1, 0, &single, error))
            return false;
        measure->latenciesMs += single.latenciesMs;
        measure->cpuMsPerDocument += single.cpuMsPerDocument / count;
        measure->guiCpuMsPerDocument += single.guiCpuMsPerDocument / count;
        measure->peakResidentMb = std::max(measure->peakResidentMb, single.peakResidentMb);
        measure->longestStallMs = std::max(measure->longestStallMs, single.longestStallMs);
        pause(100);
    }
    return true;
}

void RelayBench::measureFloor()
{
    progress(QStringLiteral("floor"));
    floorSeconds.resize(std::size(sizes));
    for (int i = 0; i < floorSeconds.size(); ++i) {
        const double seconds = Floor::documentSeconds(
            BenchDocuments::ranking(sizes[i].bytes).compact, sizes[i].floorRounds);
        floorSeconds[i] = floorSeconds[i] > 0 ? std::min(floorSeconds[i], seconds) : seconds;
    }

    // About a megabyte of 10 KB documents as the scoring server sends them, in reads of 64 KB.
    QByteArray stream;
    const BenchDocuments::Document document = BenchDocuments::ranking(sizes[tenKb].bytes);
    while (stream.size() < 1024 * 1024)
        stream += document.stream;
    bareCutMbPerSecond = std::max(bareCutMbPerSecond, Floor::bareCutBytesPerSecond(stream) / 1e6);
    cutterMbPerSecond =
        std::max(cutterMbPerSecond, Floor::cutterBytesPerSecond(stream, 64 * 1024) / 1e6);
}

void RelayBench::addFigures()
{
    using Goal = Report::Goal;
    const auto add = [this](const QString &label, double value, const char *unit, double floor,
                            Goal goal = Goal::None, double goalValue = 0,
                            const QString &key = QString()) {
        report->add({label, value, QLatin1String(unit), floor, goal, goalValue, key});
    };
    for (int i = 0; i < floorSeconds.size(); ++i)
        add(QStringLiteral("floor %1: time per document").arg(sizes[i].label),
            floorSeconds[i] * 1000, "ms", 0, Goal::None, 0,
            i == oneMb ? QStringLiteral("floor_1mb_ms") : QString());
    add(QStringLiteral("floor 10 KB: documents/s"), 1 / floorSeconds[tenKb], "docs/s", 0,
        Goal::None, 0, QStringLiteral("floor_10k_docs_per_s"));

    double longestStall = 0;
    double tenKbPeak = 0;
    for (const SchemeMeasures &measures : schemes) {
        const bool http = measures.scheme == QLatin1String("http");
        const QString suffix = http ? QString() : QStringLiteral("_https");
        for (int i = 0; i < measures.bursts.size(); ++i) {
            const Measure &burst = measures.bursts[i];
            const QString name = QStringLiteral("%1 burst %2 x %3: ")
                                     .arg(measures.scheme)
                                     .arg(sizes[i].burst)
                                     .arg(sizes[i].label);
            QString key;
            if (i == tenKb)
                key = QStringLiteral("burst_10k%1_docs_per_s").arg(suffix);
            else if (i == 0 && http)
                key = QStringLiteral("burst_1k_docs_per_s");
            add(name + QStringLiteral("documents/s"), burst.documentsPerSecond, "docs/s",
                1 / floorSeconds[i], i == tenKb ? Goal::AtLeast : Goal::None, http ? 2000 : 1500,
                key);
            add(name + QStringLiteral("CPU per document"), burst.cpuMsPerDocument, "ms",
                floorSeconds[i] * 1000);
            add(name + QStringLiteral("GUI thread CPU per document"), burst.guiCpuMsPerDocument,
                "ms", floorSeconds[i] * 1000);
            add(name + QStringLiteral("peak RSS"), burst.peakResidentMb, "MiB", 0,
                i == tenKb ? Goal::AtMost : Goal::None, 60);
            add(name + QStringLiteral("longest GUI stall"), burst.longestStallMs, "ms", 0,
                Goal::AtMost, 50);
            longestStall = std::max(longestStall, burst.longestStallMs);
            if (i == tenKb)
                tenKbPeak = std::max(tenKbPeak, burst.peakResidentMb);
        }
        const QString steady =
            QStringLiteral("%1 10 KB at %2/s: ").arg(measures.scheme).arg(steadyRate);
        add(steady + QStringLiteral("p50 latency"), percentile(measures.steady.latenciesMs, 0.5),
            "ms", floorSeconds[tenKb] * 1000, Goal::None, 0,
            http ? QStringLiteral("p50_ms_50hz_10k") : QString());
        add(steady + QStringLiteral("p99 latency"), percentile(measures.steady.latenciesMs, 0.99),
            "ms", floorSeconds[tenKb] * 1000, Goal::AtMost, http ? 2 : 3,
            QStringLiteral("p99_ms_50hz_10k%1").arg(suffix));
        add(steady + QStringLiteral("CPU per document"), measures.steady.cpuMsPerDocument, "ms",
            floorSeconds[tenKb] * 1000);
        const QString single = QStringLiteral("%1 single 1 MB: ").arg(measures.scheme);
        add(single + QStringLiteral("p50 latency"), percentile(measures.singles.latenciesMs, 0.5),
            "ms", floorSeconds[oneMb] * 1000, Goal::AtMost, 1.3 * floorSeconds[oneMb] * 1000,
            http ? QStringLiteral("latency_1mb_ms") : QString());
        add(single + QStringLiteral("p99 latency"), percentile(measures.singles.latenciesMs, 0.99),
            "ms", floorSeconds[oneMb] * 1000);
        add(single + QStringLiteral("GUI thread CPU per document"),
            measures.singles.guiCpuMsPerDocument, "ms", floorSeconds[oneMb] * 1000);
        add(single + QStringLiteral("longest GUI stall"), measures.singles.longestStallMs, "ms", 0,
            Goal::AtMost, 50);
        longestStall = std::max(longestStall, measures.singles.longestStallMs);
    }

    add(QStringLiteral("stream cutting, 10 KB documents, 64 KB reads"), cutterMbPerSecond, "MB/s",
        bareCutMbPerSecond, Goal::AtLeast, 500, QStringLiteral("cut_mb_per_s"));
    add(QStringLiteral("peak RSS, 10 KB bursts"), tenKbPeak, "MiB", 0, Goal::AtMost, 60,
        QStringLiteral("peak_rss_mb_burst_10k"));
    add(QStringLiteral("idle application RSS"), idleApplicationMb, "MiB", 0, Goal::AtMost, 40,
        QStringLiteral("idle_rss_mb"));
    add(QStringLiteral("benchmark process RSS, connected, idle"), idleRelayMb, "MiB", 0);
    add(QStringLiteral("benchmark process CPU when idle (left out above)"),
        idleProcessCpuPerSecond * 1000, "ms/s", 0);
    add(QStringLiteral("longest GUI stall, all runs"), longestStall, "ms", 0, Goal::AtMost, 50,
        QStringLiteral("max_gui_stall_ms"));
}

void RelayBench::waitUntil(const std::function<bool()> &done, int timeoutMs, const QString &what)
{
    if (done())
        return;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    const auto check = [&] {
        if (done()) {
            loop.quit();
            return;
        }
        if (!alert.isEmpty())
            abortRun(QStringLiteral("the relay raised an alert while waiting for %1: %2; status "
                                    "log: %3")
                         .arg(what, alert, recentLines.join(QStringLiteral(" / "))));
        const RelayState &state = window->relay()->state();
        if (state.rejected > 0 || state.refused > 0)
            abortRun(QStringLiteral("%1 documents rejected and %2 posts refused; status log: %3")
                         .arg(state.rejected)
                         .arg(state.refused)
                         .arg(recentLines.join(QStringLiteral(" / "))));
        if (deadline.hasExpired())
            abortRun(QStringLiteral("no end to waiting for %1").arg(what));
    };
    connect(window->relay(), &Relay::stateChanged, &loop, check);
    QTimer timer;
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, &loop, check);
    timer.start();
    loop.exec();
}

// Every document of a run reaches the stand-in in the order it was sent, with the text it had.
bool RelayBench::inOrderAndWhole(const QVector<SinkProcess::Arrival> &arrivals,
                                 const BenchDocuments::Document &document, int first, int count,
                                 QString *error) const
{
    QByteArray text = document.compact;
    char *const digits = text.data() + text.size() - document.sequenceFromEnd;
    int previous = first - 1;
    for (const SinkProcess::Arrival &arrival : arrivals) {
        if (arrival.sequence < first || arrival.sequence >= first + count)
            continue;
        if (arrival.sequence <= previous) {
            *error = QStringLiteral("document %1 reached the web site's stand-in after document %2")
                         .arg(arrival.sequence)
                         .arg(previous);
            return false;
        }
        previous = arrival.sequence;
        BenchDocuments::setSequence(digits, arrival.sequence);
        const QByteArray encoded = text.toPercentEncoding();
        if (arrival.checksum != checksum(encoded.constData(), size_t(encoded.size()))) {
            *error = QStringLiteral("document %1 reached the web site's stand-in altered")
                         .arg(arrival.sequence);
            return false;
        }
    }
    return true;
}

void RelayBench::pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void RelayBench::abortRun(const QString &reason)
{
    // The window is left as it is, without its closing question or its last commit: the run ends
    // here, and the stand-ins end with it.
    std::fprintf(console, "kestro-bench: %s\n", qPrintable(reason));
    std::fflush(console);
    std::fflush(stdout);
    std::_Exit(1);
}

void RelayBench::progress(const QString &text)
{
    std::fprintf(console, "  %s\n", qPrintable(text));
    std::fflush(console);
}
