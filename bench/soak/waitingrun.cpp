#include "waitingrun.h"

#include "applog.h"
#include "deliverycheck.h"
#include "procmemory.h"
#include "soakreport.h"
#include "statuslines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// A post without an answer, whatever the cause the line names.
const QString noAnswerLine = QStringLiteral("Les données n'ont pas été postées");
// A post that failed is tried again at most a minute later: longer, something is stuck.
const int stallSeconds = 180;

QString mib(qint64 bytes)
{
    return QStringLiteral("%1 MiB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace

WaitingRun::WaitingRun(const SoakSetup &setup, const Settings &settings)
    : setup(setup)
    , settings(settings)
    , documentsFile(setup.workDir + QStringLiteral("/documents.jsonl"))
    , site(setup.toolsDir + QStringLiteral("/kestro-results-site"), setup.workDir, setup.sitePort,
           setup.accountsFile)
    , simulator(setup.toolsDir + QStringLiteral("/kestro-scoring-sim"))
{
    connect(&sampleTimer, &QTimer::timeout, this, &WaitingRun::takeSample);
    connect(&stepTimer, &QTimer::timeout, this, &WaitingRun::step);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { finish(Ending::Deadline); });
}

WaitingRun::~WaitingRun()
{
    window.reset();
    AppLog::stopCounting();
}

bool WaitingRun::start(QString *error)
{
    documentSet =
        SoakDocuments::writeSized(documentsFile, settings.distinct, settings.documentSize);
    if (documentSet.known == 0) {
        *error = QStringLiteral("cannot write %1").arg(documentsFile);
        return false;
    }
    AppLog::startCounting();
    window = std::make_unique<SoakWindow>();
    startResidentKib = ProcMemory::kib("VmRSS");
    clock.start();
    if (!simulator.start({QStringLiteral("--port"), QString::number(setup.serverPort),
                          QStringLiteral("--file"), documentsFile, QStringLiteral("--repeat"),
                          QString::number(settings.documents / settings.distinct),
                          QStringLiteral("--rate"), QString::number(settings.rate),
                          QStringLiteral("--announce-interval"), QStringLiteral("500")},
                         error))
        return false;
    sampleTimer.start(1000);
    stepTimer.start(200);
    deadline.start(setup.deadlineMinutes * 60 * 1000);
    return true;
}

void WaitingRun::step()
{
    const RelayState state = window->state();
    if (!unchanged.isValid() || !SoakWindow::sameCounters(state, lastCounters)) {
        lastCounters = state;
        unchanged.start();
    }
    const int forwarded = SoakWindow::forwarded(state);
    if (!filled && simulator.done() && forwarded == settings.documents &&
        state.waiting == settings.documents) {
        filled = true;
        filledSeconds = clock.elapsed() / 1000.0;
        takeSample();
        filledPeakKib = ProcMemory::kib("VmHWM");
        filledResidentKib = ProcMemory::kib("VmRSS");
        filledOutboxBytes = outboxBytes();
        QString error;
        if (!site.start(&error)) {
            std::fprintf(setup.report, "soak: %s\n", qPrintable(error));
            finish(Ending::Stalled);
        }
        return;
    }
    if (filled && site.isUp() && forwarded == settings.documents && state.waiting == 0)
        finish(Ending::Done);
    else if (unchanged.elapsed() > stallSeconds * 1000)
        finish(Ending::Stalled);
}

void WaitingRun::takeSample()
{
    samples.append({clock.elapsed() / 1000.0, double(SoakWindow::forwarded(window->state())),
                    double(ProcMemory::kib("VmRSS"))});
}

qint64 WaitingRun::outboxBytes() const
{
    const QString file = setup.dataDir + QStringLiteral("/outbox.sqlite");
    return QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size();
}

void WaitingRun::finish(Ending ending)
{
    sampleTimer.stop();
    stepTimer.stop();
    deadline.stop();
    takeSample();
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 endKib = ProcMemory::kib("VmRSS");
    const qint64 peakKib = ProcMemory::kib("VmHWM");
    const qint64 endOutboxBytes = outboxBytes();
    const RelayState counters = window->state();

    simulator.stop();
    site.stopAndWait();
    window->close();
    const StatusLines &lines = window->statusLines();
    const DeliveryCheck::Result delivery =
        DeliveryCheck::check(documentsFile, simulator.sent(), site.requestLogs());
    const qint64 limitKib = settings.memoryLimitMiB * 1024;
    const bool withinLimit = filled && filledPeakKib <= limitKib;

    QStringList out;
    out << QStringLiteral("Waiting phase%1")
               .arg(ending == Ending::Deadline  ? QStringLiteral(" (stopped at the deadline)")
                    : ending == Ending::Stalled ? QStringLiteral(" (stopped: nothing moved for "
                                                                 "%1 s)")
                                                      .arg(stallSeconds)
                                                : QString());
    out << QStringLiteral("  documents: %1 of %2 bytes each (%3 distinct, sent %4 times) at %5/s, "
                          "the site down until all of them wait; outbox bound raised to %6 MiB")
               .arg(settings.documents)
               .arg(settings.documentSize)
               .arg(settings.distinct)
               .arg(settings.documents / settings.distinct)
               .arg(settings.rate)
               .arg(settings.outboxLimitMiB);
    if (filled) {
        out << QStringLiteral("  all waiting after %1 s: memory (resident) start %2, peak %3, "
                              "then %4: %5 the bound of %6 MiB; outbox file %7")
                   .arg(filledSeconds, 0, 'f', 0)
                   .arg(SoakReport::memory(startResidentKib), SoakReport::memory(filledPeakKib),
                        SoakReport::memory(filledResidentKib),
                        withinLimit ? QStringLiteral("within") : QStringLiteral("ABOVE"))
                   .arg(settings.memoryLimitMiB)
                   .arg(mib(filledOutboxBytes));
        out << QStringLiteral("  site up: all delivered %1 s later; memory peak over the whole "
                              "phase %2, end %3; outbox file at the end %4")
                   .arg(seconds - filledSeconds, 0, 'f', 0)
                   .arg(SoakReport::memory(peakKib), SoakReport::memory(endKib))
                   .arg(mib(endOutboxBytes));
    } else {
        out << QStringLiteral("  not all waiting after %1 s (%2 taken in): memory (resident) "
                              "start %3, peak %4, end %5; outbox file %6")
                   .arg(seconds, 0, 'f', 0)
                   .arg(SoakWindow::forwarded(counters))
                   .arg(SoakReport::memory(startResidentKib), SoakReport::memory(peakKib),
                        SoakReport::memory(endKib))
                   .arg(mib(endOutboxBytes));
    }
    out << QStringLiteral("  relay's counters at the end: received %1 (rejected %2), accepted %3, "
                          "waiting %4, refused %5; posts without an answer: %6 (\"Impossible de "
                          "sortir sur internet\" lines)")
               .arg(counters.received)
               .arg(counters.rejected)
               .arg(counters.accepted)
               .arg(counters.waiting)
               .arg(counters.refused)
               .arg(lines.startingWith(noAnswerLine));
    out << QStringLiteral("Simulator: %1 documents sent; its summary: %2")
               .arg(simulator.sent())
               .arg(simulator.otherLines().join(QStringLiteral(" | ")));
    out << delivery.describe();
    out << SoakReport::alerts(*window);
    out << SoakReport::statusLines(lines, 1000);
    out << SoakReport::problems();
    out << SoakReport::siteLogs(site.requestLogs(), delivery.clean());
    SoakReport::print(setup.report, out);

    QFile samplesFile(setup.workDir + QStringLiteral("/memory.csv"));
    if (samplesFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        samplesFile.write("seconds,received,resident_kib\n");
        for (const Sample &sample : std::as_const(samples))
            samplesFile.write(QStringLiteral("%1,%2,%3\n")
                                  .arg(sample.seconds, 0, 'f', 1)
                                  .arg(sample.received, 0, 'f', 0)
                                  .arg(sample.residentKib, 0, 'f', 0)
                                  .toUtf8());
    }
    const bool sound = ending == Ending::Done && delivery.clean() && withinLimit;
    QCoreApplication::exit(sound ? 0 : 1);
}
