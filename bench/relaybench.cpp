#include "relaybench.h"

#include "arrivalcheck.h"
#include "benchcredentials.h"
#include "delayingrelay.h"
#include "durablefloor.h"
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
// The single documents come one after the other, so many a second at most.
const double singleRate = 10;
const int warmUpCount = 12;
// The slow link delays each way by this much; documents come faster than it carries them.
const std::chrono::milliseconds linkDelay(25);
const int slowLinkCount = 600;
const int referenceTimeoutMs = 15000;

// Targets: the application against the reference relay, the single 1 MB document against the
// bare work and sync it needs, the slow link against what it can carry.
const double referenceRatioGoal = 0.8;
const double singleRatioGoal = 1.3;
const double slowLinkRatioGoal = 0.9;
const double peakResidentGoalMb = 55;
const double idleResidentGoalMb = 36;
const int replyTimeoutMs = 180000;
// Status-log lines kept to tell why a run ended.
const int recentLinesKept = 4;

// Resident sizes are reported in MiB; an unreadable one stays -1.
double mib(qint64 kib)
{
    return kib < 0 ? -1 : kib / 1024.0;
}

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
    oneMbOutboxBytes =
        DurableFloor::outboxBytes(outputDir + QStringLiteral("/data"),
                                  BenchDocuments::make("ranking", sizes[oneMb].bytes).compact);
    if (oneMbOutboxBytes <= 0) {
        *error = QStringLiteral("cannot measure what a document takes in the outbox");
        return false;
    }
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
        settings.setValue(SettingsKeys::username, BenchCredentials::username);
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
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))
        ->setText(BenchCredentials::password);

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
    for (SinkProcess *sink : {&httpSink, &httpsSink}) {
        SchemeMeasures measures;
        measures.scheme = sink->baseUrl().section(QLatin1Char(':'), 0, 0);
        if (!relayScheme(*sink, &measures, error))
            return false;
        schemes.append(measures);
    }
    return true;
}

bool RelayBench::relayScheme(SinkProcess &sink, SchemeMeasures *measures, QString *error)
{
    const QVector<BenchDocuments::Document> mixed = BenchDocuments::everyKind(sizes[tenKb].bytes);
    window->findChild<QLineEdit *>(QStringLiteral("addressEdit"))->setText(sink.baseUrl());
    Measure warmUp;
    if (!relay(sink, mixed, warmUpCount, 0, &warmUp, error) || !startReference(sink, error) ||
        !relayByReference(sink, mixed, warmUpCount, &warmUp, error))
        return false;

    for (int i = 0; i < int(std::size(sizes)); ++i) {
        const QVector<BenchDocuments::Document> alone{
            BenchDocuments::make("ranking", sizes[i].bytes)};
        Measure burst;
        settle();
        if (!relay(sink, alone, sizes[i].burst, 0, &burst, error))
            return false;
        progressRun(QStringLiteral("%1 burst of %2 x %3")
                        .arg(measures->scheme)
                        .arg(sizes[i].burst)
                        .arg(QLatin1String(sizes[i].label)),
                    burst);
        measures->bursts.append(burst);
        if (i != tenKb)
            continue;
        // The reference and the application take turns, so that a change in the machine's speed
        // meanwhile weighs on both.
        if (!relayByReference(sink, alone, sizes[i].burst, &measures->referenceAlone, error) ||
            !relayByReference(sink, mixed, sizes[i].burst, &measures->referenceMixed, error))
            return false;
        settle();
        if (!relay(sink, mixed, sizes[i].burst, 0, &measures->mixed, error))
            return false;
        progressRun(QStringLiteral("%1 reference burst of %2 x 10 KB")
                        .arg(measures->scheme)
                        .arg(sizes[i].burst),
                    measures->referenceAlone);
        progressRun(QStringLiteral("%1 reference burst of %2 x 10 KB, three kinds")
                        .arg(measures->scheme)
                        .arg(sizes[i].burst),
                    measures->referenceMixed);
        progressRun(QStringLiteral("%1 burst of %2 x 10 KB, three kinds")
                        .arg(measures->scheme)
                        .arg(sizes[i].burst),
                    measures->mixed);
    }
    // What a single 1 MB document costs a relay that keeps nothing on disk: the transfers in and
    // out and the stand-in's reading come on top of the floor.
    const QVector<BenchDocuments::Document> oneMbDocument{
        BenchDocuments::make("ranking", sizes[oneMb].bytes)};
    for (int i = 0; i < singleCount; ++i) {
        Measure single;
        if (!relayByReference(sink, oneMbDocument, 1, &single, error))
            return false;
        measures->referenceSingles.latenciesMs += single.latenciesMs;
        pause(int(1000 / singleRate));
    }
    stopReference();

    const QString dataDir = outputDir + QStringLiteral("/data");
    measures->syncMs = DurableFloor::syncMs(dataDir + QStringLiteral("/floor-sync"),
                                            sizes[tenKb].bytes, steadyCount, steadyRate);
    if (!relay(sink, {BenchDocuments::make("ranking", sizes[tenKb].bytes)}, steadyCount, steadyRate,
               &measures->steady, error))
        return false;
    progress(QStringLiteral("%1 %2 x 10 KB at %3/s: p99 %4 ms, bare write and sync p99 %5 ms")
                 .arg(measures->scheme)
                 .arg(steadyCount)
                 .arg(steadyRate)
                 .arg(percentile(measures->steady.latenciesMs, 0.99), 0, 'f', 2)
                 .arg(percentile(measures->syncMs, 0.99), 0, 'f', 2));

    measures->oneMbSyncMs = DurableFloor::syncMs(dataDir + QStringLiteral("/floor-sync"),
                                                 int(oneMbOutboxBytes), singleCount, singleRate);
    if (!relayOneByOne(sink, oneMbDocument, singleCount, &measures->singles, error))
        return false;
    progress(QStringLiteral("%1 %2 single 1 MB documents: p50 %3 ms, bare write and sync p50 %4 ms")
                 .arg(measures->scheme)
                 .arg(singleCount)
                 .arg(percentile(measures->singles.latenciesMs, 0.5), 0, 'f', 1)
                 .arg(percentile(measures->oneMbSyncMs, 0.5), 0, 'f', 1));

    if (!relayOverSlowLink(sink, &measures->slowLink, error))
        return false;
    progress(QStringLiteral("%1 slow link: %2 documents/s, %3 connections, %4 TLS handshakes")
                 .arg(measures->scheme)
                 .arg(measures->slowLink.documentsPerSecond, 0, 'f', 1)
                 .arg(measures->slowLink.connections)
                 .arg(measures->slowLink.handshakes));
    return true;
}

bool RelayBench::relay(SinkProcess &sink, const QVector<BenchDocuments::Document> &documents,
                       int count, double perSecond, Measure *measure, QString *error)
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
    sender.start(documents, first, count, perSecond);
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
    // Every reply has come, so every arrival is on record.
    return measureArrivals(
        sink, sender, documents, first, count, [] { return true; }, measure, error);
}

bool RelayBench::relayOneByOne(SinkProcess &sink,
                               const QVector<BenchDocuments::Document> &documents, int count,
                               Measure *measure, QString *error)
{
    for (int i = 0; i < count; ++i) {
        Measure single;
        if (!relay(sink, documents, 1, 0, &single, error))
            return false;
        measure->latenciesMs += single.latenciesMs;
        measure->cpuMsPerDocument += single.cpuMsPerDocument / count;
        measure->guiCpuMsPerDocument += single.guiCpuMsPerDocument / count;
        measure->peakResidentMb = std::max(measure->peakResidentMb, single.peakResidentMb);
        measure->longestStallMs = std::max(measure->longestStallMs, single.longestStallMs);
        pause(int(1000 / singleRate));
    }
    return true;
}

bool RelayBench::startReference(const SinkProcess &sink, QString *error)
{
    referenceSender = std::make_unique<Sender>();
    if (!referenceSender->listen(error))
        return false;
    QStringList arguments{QString::number(referenceSender->port()), sink.baseUrl()};
    if (sink.baseUrl().startsWith(QLatin1String("https:")))
        arguments << certificate->certificateFile();
    reference.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reference.start(QStringLiteral(KESTRO_BENCH_REFERENCE), arguments);
    if (!reference.waitForStarted(5000)) {
        *error =
            QStringLiteral("cannot start the reference relay: %1").arg(reference.errorString());
        return false;
    }
    return referenceSender->accept(referenceTimeoutMs, error);
}

void RelayBench::stopReference()
{
    // Closing the stream ends the reference once it has sent what it holds.
    referenceSender.reset();
    if (!reference.waitForFinished(referenceTimeoutMs))
        reference.kill();
    reference.waitForFinished(5000);
}

bool RelayBench::relayByReference(SinkProcess &sink,
                                  const QVector<BenchDocuments::Document> &documents, int count,
                                  Measure *measure, QString *error)
{
    const int first = nextSequence;
    nextSequence += count;
    referenceSender->start(documents, first, count, 0);
    if (!measureArrivals(
            sink, *referenceSender, documents, first, count,
            [this] { return reference.state() == QProcess::Running; }, measure, error))
        return false;
    if (!referenceSender->wait()) {
        *error = QStringLiteral("the connection to the reference relay broke");
        return false;
    }
    return true;
}

bool RelayBench::relayOverSlowLink(SinkProcess &sink, Measure *measure, QString *error)
{
    DelayingRelay link(linkDelay);
    if (!link.start(quint16(sink.baseUrl().section(QLatin1Char(':'), 2).toInt()), error))
        return false;
    window->findChild<QLineEdit *>(QStringLiteral("addressEdit"))
        ->setText(sink.baseUrl().section(QLatin1Char(':'), 0, 1) +
                  QStringLiteral(":%1").arg(link.port()));
    const int handshakesBefore = sink.handshakes();
    if (!relay(sink, BenchDocuments::everyKind(sizes[tenKb].bytes), slowLinkCount, 0, measure,
               error))
        return false;
    measure->handshakes = sink.handshakes() - handshakesBefore;
    return true;
}

bool RelayBench::measureArrivals(SinkProcess &sink, const Sender &from,
                                 const QVector<BenchDocuments::Document> &documents, int first,
                                 int count, const std::function<bool()> &running, Measure *measure,
                                 QString *error)
{
    int arrived = 0;
    const auto collect = [&] {
        for (const SinkProcess::Arrival &arrival : sink.takeArrivals()) {
            pendingArrivals.append(arrival);
            if (arrival.sequence >= first && arrival.sequence < first + count)
                ++arrived;
        }
        if (arrived < count && !running())
            abortRun(QStringLiteral("the reference relay ended before its last post"));
        return arrived >= count;
    };
    waitUntil(collect, replyTimeoutMs, QStringLiteral("the stand-in's arrivals"));
    const QVector<SinkProcess::Arrival> run =
        checkedArrivals(pendingArrivals, documents, first, count, error);
    // Later runs start with later numbers.
    pendingArrivals.erase(std::remove_if(pendingArrivals.begin(), pendingArrivals.end(),
                                         [first, count](const SinkProcess::Arrival &arrival) {
                                             return arrival.sequence < first + count;
                                         }),
                          pendingArrivals.end());
    if (run.isEmpty())
        return false;
    const std::vector<qint64> &sent = from.sendTimes();
    qint64 lastArrival = 0;
    QSet<int> connections;
    for (int i = 0; i < count; ++i) {
        measure->latenciesMs.append((run[i].nanoseconds - sent[size_t(i)]) / 1e6);
        lastArrival = std::max(lastArrival, run[i].nanoseconds);
        connections.insert(run[i].connection);
    }
    measure->connections = connections.size();
    measure->documentsPerSecond = count * 1e9 / double(lastArrival - sent.front());
    return true;
}

void RelayBench::measureFloor()
{
    progress(QStringLiteral("floor"));
    floorSeconds.resize(std::size(sizes));
    for (int i = 0; i < floorSeconds.size(); ++i) {
        const double seconds = Floor::documentSeconds(
            BenchDocuments::make("ranking", sizes[i].bytes).compact, sizes[i].floorRounds);
        floorSeconds[i] = floorSeconds[i] > 0 ? std::min(floorSeconds[i], seconds) : seconds;
    }

    // About a megabyte of 10 KB documents as the scoring server sends them, in reads of 64 KB.
    QByteArray stream;
    const BenchDocuments::Document document = BenchDocuments::make("ranking", sizes[tenKb].bytes);
    while (stream.size() < 1024 * 1024)
        stream += document.stream;
    bareCutMbPerSecond = std::max(bareCutMbPerSecond, Floor::bareCutBytesPerSecond(stream) / 1e6);
    cutterMbPerSecond =
        std::max(cutterMbPerSecond, Floor::cutterBytesPerSecond(stream, 64 * 1024) / 1e6);
}

void RelayBench::addFigures()
{
    const auto add = [this](const QString &label, double value, const char *unit, double floor,
                            Report::Goal goal = Report::Goal::None, double goalValue = 0,
                            const QString &key = QString()) {
        report->add({label, value, QLatin1String(unit), floor, goal, goalValue, key});
    };
    for (int i = 0; i < floorSeconds.size(); ++i)
        add(QStringLiteral("floor %1: time per document").arg(sizes[i].label),
            floorSeconds[i] * 1000, "ms", 0, Report::Goal::None, 0,
            i == oneMb ? QStringLiteral("floor_1mb_ms") : QString());
    add(QStringLiteral("floor 10 KB: documents/s"), 1 / floorSeconds[tenKb], "docs/s", 0,
        Report::Goal::None, 0, QStringLiteral("floor_10k_docs_per_s"));
    add(QStringLiteral("a 1 MB document in the outbox's journal"), oneMbOutboxBytes / 1024.0, "KiB",
        0);

    for (const SchemeMeasures &measures : schemes)
        addSchemeFigures(measures);

    double longestStall = 0;
    double tenKbPeak = 0;
    for (const SchemeMeasures &measures : schemes) {
        for (const Measure &burst : measures.bursts)
            longestStall = std::max(longestStall, burst.longestStallMs);
        for (const Measure *measure :
             {&measures.mixed, &measures.steady, &measures.singles, &measures.slowLink})
            longestStall = std::max(longestStall, measure->longestStallMs);
        tenKbPeak = std::max(
            {tenKbPeak, measures.bursts[tenKb].peakResidentMb, measures.mixed.peakResidentMb});
    }
    add(QStringLiteral("stream cutting, 10 KB documents, 64 KB reads"), cutterMbPerSecond, "MB/s",
        bareCutMbPerSecond, Report::Goal::AtLeast, 500, QStringLiteral("cut_mb_per_s"));
    add(QStringLiteral("peak RSS, 10 KB bursts"), tenKbPeak, "MiB", 0, Report::Goal::AtMost,
        peakResidentGoalMb, QStringLiteral("peak_rss_mb_burst_10k"));
    add(QStringLiteral("idle application RSS"), idleApplicationMb, "MiB", 0, Report::Goal::AtMost,
        idleResidentGoalMb, QStringLiteral("idle_rss_mb"));
    add(QStringLiteral("benchmark process RSS, connected, idle"), idleRelayMb, "MiB", 0);
    add(QStringLiteral("benchmark process CPU when idle (left out above)"),
        idleProcessCpuPerSecond * 1000, "ms/s", 0);
    add(QStringLiteral("longest GUI stall, all runs"), longestStall, "ms", 0, Report::Goal::AtMost,
        50, QStringLiteral("max_gui_stall_ms"));
}

void RelayBench::addSchemeFigures(const SchemeMeasures &measures)
{
    using Goal = Report::Goal;
    const QString &scheme = measures.scheme;
    const bool http = scheme == QLatin1String("http");
    const QString suffix = http ? QString() : QStringLiteral("_https");
    const auto add = [this](const QString &label, double value, const char *unit, double floor,
                            Goal goal = Goal::None, double goalValue = 0,
                            const QString &key = QString(), bool ratio = false) {
        report->add({label, value, QLatin1String(unit), floor, goal, goalValue, key, ratio});
    };
    const auto addBurst = [&](const QString &name, const Measure &burst, double floorSeconds,
                              bool tenKbBurst) {
        add(name + QStringLiteral("CPU per document"), burst.cpuMsPerDocument, "ms",
            floorSeconds * 1000);
        add(name + QStringLiteral("GUI thread CPU per document"), burst.guiCpuMsPerDocument, "ms",
            floorSeconds * 1000);
        add(name + QStringLiteral("peak RSS"), burst.peakResidentMb, "MiB", 0,
            tenKbBurst ? Goal::AtMost : Goal::None, peakResidentGoalMb);
        add(name + QStringLiteral("longest GUI stall"), burst.longestStallMs, "ms", 0, Goal::AtMost,
            50);
    };

    for (int i = 0; i < measures.bursts.size(); ++i) {
        const Measure &burst = measures.bursts[i];
        const QString name = QStringLiteral("%1 burst %2 x %3: ")
                                 .arg(scheme)
                                 .arg(sizes[i].burst)
                                 .arg(sizes[i].label);
        if (i == tenKb) {
            add(QStringLiteral("%1 reference burst %2 x 10 KB: documents/s")
                    .arg(scheme)
                    .arg(sizes[i].burst),
                measures.referenceAlone.documentsPerSecond, "docs/s", 0, Goal::None, 0,
                QStringLiteral("reference_burst_10k%1_docs_per_s").arg(suffix));
            add(name + QStringLiteral("documents/s, against the reference"),
                burst.documentsPerSecond, "docs/s", measures.referenceAlone.documentsPerSecond,
                Goal::AtLeast, referenceRatioGoal,
                QStringLiteral("burst_10k%1_docs_per_s").arg(suffix), true);
        } else {
            add(name + QStringLiteral("documents/s"), burst.documentsPerSecond, "docs/s",
                1 / floorSeconds[i], Goal::None, 0,
                i == 0 && http ? QStringLiteral("burst_1k_docs_per_s") : QString());
        }
        addBurst(name, burst, floorSeconds[i], i == tenKb);
    }

    const QString mixed =
        QStringLiteral("%1 burst %2 x 10 KB, three kinds: ").arg(scheme).arg(sizes[tenKb].burst);
    add(QStringLiteral("%1 reference burst %2 x 10 KB, three kinds: documents/s")
            .arg(scheme)
            .arg(sizes[tenKb].burst),
        measures.referenceMixed.documentsPerSecond, "docs/s", 0, Goal::None, 0,
        QStringLiteral("reference_burst_10k_mixed%1_docs_per_s").arg(suffix));
    add(mixed + QStringLiteral("documents/s, against the reference"),
        measures.mixed.documentsPerSecond, "docs/s", measures.referenceMixed.documentsPerSecond,
        Goal::AtLeast, referenceRatioGoal,
        QStringLiteral("burst_10k_mixed%1_docs_per_s").arg(suffix), true);
    addBurst(mixed, measures.mixed, floorSeconds[tenKb], true);

    const QString sync =
        QStringLiteral("%1 bare write+fdatasync of 10 KB at %2/s: ").arg(scheme).arg(steadyRate);
    const double syncP50 = percentile(measures.syncMs, 0.5);
    const double syncP99 = percentile(measures.syncMs, 0.99);
    add(sync + QStringLiteral("p50"), syncP50, "ms", 0);
    add(sync + QStringLiteral("p99"), syncP99, "ms", 0, Goal::None, 0,
        QStringLiteral("sync_p99_ms_10k%1").arg(suffix));
    const QString steady = QStringLiteral("%1 10 KB at %2/s: ").arg(scheme).arg(steadyRate);
    add(steady + QStringLiteral("p50 latency"), percentile(measures.steady.latenciesMs, 0.5), "ms",
        syncP50, Goal::None, 0, http ? QStringLiteral("p50_ms_50hz_10k") : QString());
    add(steady + QStringLiteral("p99 latency"), percentile(measures.steady.latenciesMs, 0.99), "ms",
        syncP99, Goal::AtMost, syncP99 + (http ? 1 : 1.5),
        QStringLiteral("p99_ms_50hz_10k%1").arg(suffix));
    add(steady + QStringLiteral("CPU per document"), measures.steady.cpuMsPerDocument, "ms",
        floorSeconds[tenKb] * 1000);

    const double oneMbSync = percentile(measures.oneMbSyncMs, 0.5);
    add(QStringLiteral("%1 bare write+fdatasync of a 1 MB document's journal: p50").arg(scheme),
        oneMbSync, "ms", 0, Goal::None, 0, QStringLiteral("sync_1mb_ms%1").arg(suffix));
    const QString single = QStringLiteral("%1 single 1 MB: ").arg(scheme);
    add(single + QStringLiteral("p50 latency, against floor + sync"),
        percentile(measures.singles.latenciesMs, 0.5), "ms", floorSeconds[oneMb] * 1000 + oneMbSync,
        Goal::AtMost, singleRatioGoal, QStringLiteral("latency_1mb%1_ms").arg(suffix), true);
    add(QStringLiteral("%1 reference single 1 MB: p50 latency").arg(scheme),
        percentile(measures.referenceSingles.latenciesMs, 0.5), "ms", floorSeconds[oneMb] * 1000,
        Goal::None, 0, QStringLiteral("reference_latency_1mb%1_ms").arg(suffix));
    add(single + QStringLiteral("p99 latency"), percentile(measures.singles.latenciesMs, 0.99),
        "ms", floorSeconds[oneMb] * 1000 + oneMbSync);
    add(single + QStringLiteral("GUI thread CPU per document"),
        measures.singles.guiCpuMsPerDocument, "ms", floorSeconds[oneMb] * 1000);
    add(single + QStringLiteral("longest GUI stall"), measures.singles.longestStallMs, "ms", 0,
        Goal::AtMost, 50);

    // One round trip per post and per page, the three pages side by side.
    const double linkCeiling = 3 * 1000.0 / (2 * linkDelay.count());
    const QString slow = QStringLiteral("%1 link of %2 ms each way, %3 x 10 KB, three kinds: ")
                             .arg(scheme)
                             .arg(linkDelay.count())
                             .arg(slowLinkCount);
    add(slow + QStringLiteral("documents/s, against 3 / RTT"), measures.slowLink.documentsPerSecond,
        "docs/s", linkCeiling, Goal::AtLeast, slowLinkRatioGoal,
        QStringLiteral("slow_link%1_docs_per_s").arg(suffix), true);
    add(slow + QStringLiteral("connections"), measures.slowLink.connections, "", 0, Goal::AtMost, 3,
        QStringLiteral("slow_link%1_connections").arg(suffix));
    if (!http)
        add(slow + QStringLiteral("TLS handshakes"), measures.slowLink.handshakes, "", 0,
            Goal::AtMost, 3, QStringLiteral("slow_link_https_handshakes"));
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

// As between two rounds at a venue: the relay has been quiet long enough to give back what the
// burst before took.
void RelayBench::settle()
{
    pause(DeliveryEngine::quietMs + 500);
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

void RelayBench::progressRun(const QString &what, const Measure &measure)
{
    progress(QStringLiteral("%1: %2 documents/s, peak RSS %3 MiB, GUI stall %4 ms")
                 .arg(what)
                 .arg(measure.documentsPerSecond, 0, 'f', 0)
                 .arg(measure.peakResidentMb, 0, 'f', 1)
                 .arg(measure.longestStallMs, 0, 'f', 1));
}

void RelayBench::progress(const QString &text)
{
    std::fprintf(console, "  %s\n", qPrintable(text));
    std::fflush(console);
}
