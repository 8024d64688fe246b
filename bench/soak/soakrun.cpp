#include "soakrun.h"

#include "applog.h"
#include "deliverycheck.h"
#include "leastsquares.h"
#include "procmemory.h"
#include "soakreport.h"
#include "statuslines.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// A post without an answer, whatever the cause the line names.
const QString noAnswerLine = QStringLiteral("Les données n'ont pas été postées");
// The relay's lines on the documents it rejects, up to their size.
const QString notJsonLine = QStringLiteral("Document rejeté : ce n'est pas du JSON valide");
const QString tooLargeLine = QStringLiteral("Document rejeté : il dépasse");
const QString unknownKindLine = QStringLiteral("Document rejeté : type");
const QString noKindLine = QStringLiteral("Document rejeté : il n'a pas de type");
// With the site back, what failed waits at most a few seconds: longer, something is stuck.
const int stallSeconds = 120;

int knownKinds(const QMap<QString, int> &sentByKind)
{
    int sum = 0;
    for (auto it = sentByKind.cbegin(); it != sentByKind.cend(); ++it) {
        if (!DeliveryCheck::endpointOf(it.key()).isEmpty())
            sum += it.value();
    }
    return sum;
}

} // namespace

SoakRun::SoakRun(const SoakSetup &setup, const Settings &settings)
    : setup(setup)
    , settings(settings)
    , documentsFile(setup.workDir + QStringLiteral("/documents.jsonl"))
    , site(setup.toolsDir + QStringLiteral("/kestro-results-site"), setup.workDir, setup.sitePort,
           setup.accountsFile)
    , simulator(setup.toolsDir + QStringLiteral("/kestro-scoring-sim"))
{
    connect(&sampleTimer, &QTimer::timeout, this, &SoakRun::takeSample);
    connect(&doneTimer, &QTimer::timeout, this, &SoakRun::finishIfDone);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { finish(Ending::Deadline); });
    simulator.setOnProgress([this] { simulatorProgress(); });
}

SoakRun::~SoakRun()
{
    window.reset();
    AppLog::stopCounting();
}

bool SoakRun::start(QString *error)
{
    documentSet = SoakDocuments::write(documentsFile, settings.distinct);
    if (documentSet.known == 0) {
        *error = QStringLiteral("cannot write %1").arg(documentsFile);
        return false;
    }
    if (!site.start(error))
        return false;

    AppLog::startCounting();
    window = std::make_unique<SoakWindow>();
    startResidentKib = ProcMemory::kib("VmRSS");
    clock.start();

    QStringList options = {QStringLiteral("--port"),
                           QString::number(setup.serverPort),
                           QStringLiteral("--file"),
                           documentsFile,
                           QStringLiteral("--repeat"),
                           QString::number(settings.documents / settings.distinct),
                           QStringLiteral("--rate"),
                           QString::number(settings.rate),
                           QStringLiteral("--malformed-every"),
                           QString::number(settings.malformedEvery),
                           QStringLiteral("--announce-interval"),
                           QStringLiteral("500")};
    if (settings.dropAfter > 0)
        options << QStringLiteral("--drop-after") << QString::number(settings.dropAfter);
    if (settings.lineFeeds)
        options << QStringLiteral("--line-feeds");
    if (!simulator.start(options, error))
        return false;
    sampleTimer.start(1000);
    doneTimer.start(200);
    deadline.start(setup.deadlineMinutes * 60 * 1000);
    return true;
}

void SoakRun::simulatorProgress()
{
    if (settings.siteDownMs > 0 && nextSiteDown < settings.siteDownAt.size() && site.isUp() &&
        simulator.sent() >= settings.siteDownAt.at(nextSiteDown) * settings.documents) {
        ++nextSiteDown;
        siteDownSent.append(simulator.sent());
        site.stop();
        QTimer::singleShot(settings.siteDownMs, this, [this] {
            QString error;
            if (!site.start(&error))
                std::fprintf(setup.report, "soak: %s\n", qPrintable(error));
        });
    }
}

void SoakRun::takeSample()
{
    samples.append({double(window->state().received), double(ProcMemory::kib("VmRSS"))});
}

void SoakRun::finishIfDone()
{
    const RelayState state = window->state();
    if (!unchanged.isValid() || !SoakWindow::sameCounters(state, lastCounters)) {
        lastCounters = state;
        unchanged.start();
    }
    if (!simulator.done() || !site.isUp())
        return;
    if (SoakWindow::forwarded(state) == knownKinds(simulator.sentByKind()) && state.waiting == 0 &&
        state.received >= simulator.sent() + simulator.malformed())
        finish(Ending::Done);
    else if (unchanged.elapsed() > stallSeconds * 1000)
        finish(Ending::Stalled);
}

void SoakRun::finish(Ending ending)
{
    sampleTimer.stop();
    doneTimer.stop();
    deadline.stop();
    takeSample();
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 endKib = ProcMemory::kib("VmRSS");
    const qint64 peakKib = ProcMemory::kib("VmHWM");
    const RelayState counters = window->state();
    const int viewLines = window->statusViewLines();

    simulator.setOnProgress(nullptr);
    simulator.stop();
    site.stopAndWait();
    window->close();
    const StatusLines &lines = window->statusLines();
    const DeliveryCheck::Result delivery =
        DeliveryCheck::check(documentsFile, simulator.sent(), site.requestLogs());

    const int warmFrom = int(settings.documents * 0.2);
    QVector<QPointF> memory;
    for (const Sample &sample : std::as_const(samples)) {
        if (sample.documents >= warmFrom)
            memory.append({sample.documents, sample.residentKib});
    }
    QStringList downAt;
    for (const int sent : std::as_const(siteDownSent))
        downAt.append(QString::number(sent));
    const int missing = simulator.sent() + simulator.malformed() - counters.received;

    QStringList out;
    out << QStringLiteral("Relay phase%1")
               .arg(ending == Ending::Deadline  ? QStringLiteral(" (stopped at the deadline)")
                    : ending == Ending::Stalled ? QStringLiteral(" (stopped: nothing moved for "
                                                                 "%1 s)")
                                                      .arg(stallSeconds)
                                                : QString());
    out << QStringLiteral("  documents: %1 (%2 distinct, sent %3 times), %4 to %5 bytes, mean %6 "
                          "bytes; %7 of the distinct ones of no known kind%8")
               .arg(settings.documents)
               .arg(settings.distinct)
               .arg(settings.documents / settings.distinct)
               .arg(documentSet.smallest)
               .arg(documentSet.largest)
               .arg(documentSet.bytes / settings.distinct)
               .arg(documentSet.unknown)
               .arg(settings.lineFeeds ? QStringLiteral("; a line feed every 40 bytes")
                                       : QString());
    out << QStringLiteral("  rate: %1 documents/s; duration: %2 s")
               .arg(settings.rate)
               .arg(seconds, 0, 'f', 0);
    out << QStringLiteral("  faults: site down %1 ms after documents %2; connection dropped by "
                          "the simulator every %3 documents; a malformed document after every %4")
               .arg(settings.siteDownMs)
               .arg(downAt.join(QStringLiteral(", ")))
               .arg(settings.dropAfter)
               .arg(settings.malformedEvery);
    out << QStringLiteral("Simulator: %1 documents sent, %2 malformed; %3 drops, %4 connections; "
                          "its summary: %5")
               .arg(simulator.sent())
               .arg(simulator.malformed())
               .arg(simulator.drops())
               .arg(simulator.connections())
               .arg(simulator.otherLines().join(QStringLiteral(" | ")));
    out << QStringLiteral("Application: %1 documents taken from the stream, %2 not JSON (the "
                          "malformed ones), %3 too large, %4 of no known kind (not posted, by "
                          "design); missing between simulator and application: %5")
               .arg(counters.received)
               .arg(lines.startingWith(notJsonLine))
               .arg(lines.startingWith(tooLargeLine))
               .arg(lines.startingWith(unknownKindLine) + lines.startingWith(noKindLine))
               .arg(missing);
    out << QStringLiteral("  relay's counters at the end: received %1 (rejected %2), accepted %3, "
                          "waiting %4, refused %5")
               .arg(counters.received)
               .arg(counters.rejected)
               .arg(counters.accepted)
               .arg(counters.waiting)
               .arg(counters.refused);
    out << QStringLiteral("  reconnections: %1 (\"Reconnecté à\" lines) for %2 drops; presses on "
                          "\"Connecter\": %3 (only the first is needed)")
               .arg(lines.count(QStringLiteral("Reconnecté à …")))
               .arg(simulator.drops())
               .arg(window->connectPresses());
    out << QStringLiteral("Results site: %1 starts; posts without an answer: %2 "
                          "(\"Les données n'ont pas été postées\" lines)")
               .arg(site.starts())
               .arg(lines.startingWith(noAnswerLine));
    out << delivery.describe();
    out << SoakReport::alerts(*window);
    out << SoakReport::statusLines(lines, 1000);
    out << QStringLiteral("Memory (resident): start %1, peak %2, end %3; once warm (from "
                          "document %4 on, %5 samples) %6 per 10 000 documents; the status log "
                          "view holds %7 lines")
               .arg(SoakReport::memory(startResidentKib), SoakReport::memory(peakKib),
                    SoakReport::memory(endKib))
               .arg(warmFrom)
               .arg(memory.size())
               .arg(SoakReport::memory(leastSquaresSlope(memory) * 10000))
               .arg(viewLines);
    out << SoakReport::problems();
    out << SoakReport::siteLogs(site.requestLogs(), delivery.clean());
    SoakReport::print(setup.report, out);

    QFile samplesFile(setup.workDir + QStringLiteral("/memory.csv"));
    if (samplesFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        samplesFile.write("documents,resident_kib\n");
        for (const Sample &sample : std::as_const(samples))
            samplesFile.write(QStringLiteral("%1,%2\n")
                                  .arg(sample.documents, 0, 'f', 0)
                                  .arg(sample.residentKib, 0, 'f', 0)
                                  .toUtf8());
    }
    const bool sound = ending == Ending::Done && delivery.clean() && missing == 0;
    QCoreApplication::exit(sound ? 0 : 1);
}
