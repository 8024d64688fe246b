#include "soakrun.h"

#include "panelanswerer.h"
#include "procmemory.h"

#include "app/messagehandler.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/settingskeys.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTextBlock>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

namespace {

const QString noInternetLine =
    QStringLiteral("Les données n'ont pas été postées. Impossible de sortir sur internet.");

// What the application says in its log, counted from every thread as it is written.
struct LogCounts
{
    std::atomic<int> documents{0};
    std::atomic<int> unknownKinds{0};
    std::atomic<int> parseErrors{0};
    std::atomic<int> tooLong{0};
    std::atomic<int> replies{0};
    std::atomic<int> warnings{0};
    std::atomic<int> criticals{0};
};

LogCounts logCounts;
QMutex firstProblemsMutex;
QStringList firstProblems;

// Counts, then writes the message as the application does.
void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("\"{")) || message.startsWith(QLatin1String("\"[")))
        ++logCounts.documents;
    else if (message == QLatin1String("Unknown document type"))
        ++logCounts.unknownKinds;
    else if (message.startsWith(QLatin1String("Parsing error: ")))
        ++logCounts.parseErrors;
    else if (message.startsWith(QLatin1String("Document longer than")))
        ++logCounts.tooLong;
    else if (message.startsWith(QLatin1String("Return code: ")))
        ++logCounts.replies;
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        ++(type == QtWarningMsg ? logCounts.warnings : logCounts.criticals);
        QMutexLocker lock(&firstProblemsMutex);
        if (firstProblems.size() < 10)
            firstProblems.append(message);
    }
    messageHandler(type, context, message);
}

// Two distinct ports that are free now: both are held while the second is chosen.
std::pair<quint16, quint16> freePorts()
{
    QTcpServer first;
    QTcpServer second;
    first.listen(QHostAddress::LocalHost);
    second.listen(QHostAddress::LocalHost);
    return {first.serverPort(), second.serverPort()};
}

QString kib(double value)
{
    return QString::number(qRound64(value)) + QStringLiteral(" KiB");
}

} // namespace

SoakRun::SoakRun(const Settings &settings, FILE *report)
    : settings(settings)
    , report(report)
{
    connect(&connectTimer, &QTimer::timeout, this, &SoakRun::pressConnectWhenNeeded);
    connect(&sampleTimer, &QTimer::timeout, this, &SoakRun::takeSample);
    connect(&doneTimer, &QTimer::timeout, this, &SoakRun::finishIfDone);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { finish(true); });
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&simulator, &QProcess::readyReadStandardOutput, this, &SoakRun::readSimulator);
}

SoakRun::~SoakRun()
{
    panels.reset();
    window.reset();
    qInstallMessageHandler(nullptr);
    for (QProcess *process : {site.get(), &simulator}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }
}

bool SoakRun::start(QString *error)
{
    const QString documentsFile = settings.workDir + QStringLiteral("/documents.jsonl");
    documentSet = SoakDocuments::write(documentsFile, settings.distinct);
    if (documentSet.known == 0) {
        *error = QStringLiteral("cannot write %1").arg(documentsFile);
        return false;
    }
    std::tie(sitePort, serverPort) = freePorts();
    if (!startSite(error))
        return false;

    QSettings().setValue(SettingsKeys::address,
                         QStringLiteral("http://127.0.0.1:%1").arg(sitePort));
    qInstallMessageHandler(countingHandler);
    window = std::make_unique<MainWindow>();
    window->show();
    panels = std::make_unique<PanelAnswerer>(window.get());
    startResidentKib = ProcMemory::kib("VmRSS");
    clock.start();

    QStringList options = {QStringLiteral("--port"),
                           QString::number(serverPort),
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
    simulator.start(settings.toolsDir + QStringLiteral("/kestro-scoring-sim"), options);
    if (!simulator.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start the simulator: %1").arg(simulator.errorString());
        return false;
    }
    connectTimer.start(100);
    sampleTimer.start(1000);
    doneTimer.start(200);
    deadline.start(settings.deadlineMinutes * 60 * 1000);
    return true;
}

bool SoakRun::startSite(QString *error)
{
    ++siteIncarnations;
    const QString log = settings.workDir + QStringLiteral("/site-%1.log").arg(siteIncarnations);
    QFile::remove(log);
    site = std::make_unique<QProcess>();
    site->setStandardOutputFile(log);
    site->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    site->start(settings.toolsDir + QStringLiteral("/kestro-results-site"),
                {QStringLiteral("--port"), QString::number(sitePort), QStringLiteral("--accounts"),
                 settings.workDir + QStringLiteral("/accounts.json")});
    if (!site->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start the results site: %1").arg(site->errorString());
        return false;
    }
    // The site says when it listens; until then the relay's posts are refused, as when it is down.
    QTimer *listening = new QTimer(site.get());
    connect(listening, &QTimer::timeout, this, [this, listening, log] {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly) && file.readLine().startsWith("listening on")) {
            listening->stop();
            siteDown = false;
        }
    });
    siteDown = true;
    listening->start(20);
    return true;
}

void SoakRun::stopSite()
{
    siteDown = true;
    siteDownSent.append(simulatorSent);
    QProcess *stopping = site.release();
    connect(stopping, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), stopping,
            &QObject::deleteLater);
    stopping->terminate();
    QTimer::singleShot(settings.siteDownMs, this, [this] {
        QString error;
        if (!startSite(&error))
            std::fprintf(report, "soak: %s\n", qPrintable(error));
    });
}

void SoakRun::readSimulator()
{
    static const QRegularExpression sent(QStringLiteral("^Sent document (\\d+)/"));
    while (simulator.canReadLine()) {
        const QString line = QString::fromUtf8(simulator.readLine()).trimmed();
        const QRegularExpressionMatch match = sent.match(line);
        if (match.hasMatch())
            simulatorSent = match.captured(1).toInt();
        else if (line == QLatin1String("Sent a malformed document"))
            ++simulatorMalformed;
        else if (line.startsWith(QLatin1String("Dropping the connection")))
            ++simulatorDrops;
        else if (line.startsWith(QLatin1String("Client connected")))
            ++simulatorConnections;
        else if (line == QLatin1String("All documents sent"))
            simulatorDone = true;
        else if (!line.startsWith(QLatin1String("Client disconnected")))
            simulatorSummary.append(line);
    }
    if (settings.siteDownMs > 0 && nextSiteDown < settings.siteDownAt.size() && !siteDown &&
        simulatorSent >= settings.siteDownAt.at(nextSiteDown) * settings.documents) {
        ++nextSiteDown;
        stopSite();
    }
}

// The user's part: after each lost connection, once its panel is answered, "Connecter" again.
void SoakRun::pressConnectWhenNeeded()
{
    auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("connectButton"));
    auto *disconnectButton = window->findChild<QPushButton *>(QStringLiteral("disconnectButton"));
    // The first press waits for the simulator's announcement.
    detected = detected || window->findChild<QLabel *>(QStringLiteral("labelKESTRO"))->text() ==
                               QStringLiteral("Détecté");
    if (detected && connectButton->isEnabled() && !disconnectButton->isEnabled()) {
        ++connectPresses;
        connectButton->click();
    }
}

void SoakRun::takeSample()
{
    samples.append({double(logCounts.documents), double(ProcMemory::kib("VmRSS")),
                    double(window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))
                               ->document()
                               ->characterCount())});
}

void SoakRun::finishIfDone()
{
    const int forwarded = logCounts.documents - logCounts.unknownKinds;
    if (simulatorDone && !siteDown &&
        logCounts.documents + logCounts.parseErrors >= simulatorSent + simulatorMalformed &&
        logCounts.replies >= forwarded)
        finish(false);
}

void SoakRun::finish(bool timedOut)
{
    connectTimer.stop();
    sampleTimer.stop();
    doneTimer.stop();
    deadline.stop();
    takeSample();
    writeReport(timedOut);
    QCoreApplication::exit(timedOut ? 1 : 0);
}

void SoakRun::writeReport(bool timedOut)
{
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 endKib = ProcMemory::kib("VmRSS");
    const qint64 peakKib = ProcMemory::kib("VmHWM");

    // The status log, line by line, by what each line says.
    auto *log = window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    QMap<QString, int> lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        QString text = block.text().mid(13);
        if (text.startsWith(QStringLiteral("Connexion à")) ||
            text.startsWith(QStringLiteral("Connecté à")) ||
            text.startsWith(QStringLiteral("Déconnecté de")) ||
            text.startsWith(QStringLiteral("Serveur KESTRO détecté")))
            text = text.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" …");
        ++lines[text];
    }
    const int logBlocks = log->document()->blockCount();
    const int logCharacters = log->document()->characterCount();
    ProcMemory::returnFreeMemory();
    const qint64 trimmedKib = ProcMemory::kib("VmRSS");
    log->clear();
    ProcMemory::returnFreeMemory();
    const qint64 withoutLogKib = ProcMemory::kib("VmRSS");
    const qint64 logKib = trimmedKib - withoutLogKib;

    simulator.terminate();
    simulator.waitForFinished(10000);
    readSimulator();
    site->terminate();
    site->waitForFinished(10000);

    // The site writes one console line per request it answers.
    QMap<int, int> siteAnswers;
    QStringList perIncarnation;
    static const QRegularExpression answer(QStringLiteral("^POST /update\\S+ \"\\S*\" -> (\\d+)"));
    for (int i = 1; i <= siteIncarnations; ++i) {
        QFile file(settings.workDir + QStringLiteral("/site-%1.log").arg(i));
        int count = 0;
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.atEnd()) {
                const QRegularExpressionMatch match =
                    answer.match(QString::fromUtf8(file.readLine()));
                if (match.hasMatch()) {
                    ++siteAnswers[match.captured(1).toInt()];
                    ++count;
                }
            }
        }
        perIncarnation.append(QString::number(count));
    }
    int siteReceived = 0;
    for (const int count : siteAnswers)
        siteReceived += count;

    const int forwarded = logCounts.documents - logCounts.unknownKinds;
    const int ok = lines.value(QStringLiteral("Réponse du site web KESTRO: OK"));
    const int noAnswer = lines.value(noInternetLine);
    const int lost = forwarded - siteReceived;
    const int warmFrom = int(settings.documents * 0.2);
    QVector<QPointF> memory;
    QVector<QPointF> logGrowth;
    for (const Sample &sample : std::as_const(samples)) {
        if (sample.documents < warmFrom)
            continue;
        memory.append({sample.documents, sample.residentKib});
        logGrowth.append({sample.documents, sample.logCharacters});
    }
    const double slope = ProcMemory::slope(memory) * 10000;
    const double logSlope = logKib / std::max(1.0, double(logCounts.documents)) * 10000;

    QStringList out;
    out << QStringLiteral("Soak run%1")
               .arg(timedOut ? QStringLiteral(" (stopped at the deadline)") : QString());
    out << QStringLiteral("  documents: %1 (%2 distinct, sent %3 times), %4 to %5 bytes, mean %6 "
                          "bytes; %7 of the distinct ones of no known kind")
               .arg(settings.documents)
               .arg(settings.distinct)
               .arg(settings.documents / settings.distinct)
               .arg(documentSet.smallest)
               .arg(documentSet.largest)
               .arg(documentSet.bytes / settings.distinct)
               .arg(documentSet.unknown);
    out << QStringLiteral("  rate: %1 documents/s; duration: %2 s")
               .arg(settings.rate)
               .arg(seconds, 0, 'f', 0);
    out << QStringLiteral("  faults: site down %1 ms after documents %2; connection dropped by the "
                          "simulator every %3 documents (%4 drops, %5 connections, %6 presses on "
                          "\"Connecter\"); a malformed document after every %7")
               .arg(settings.siteDownMs)
               .arg([this] {
                   QStringList at;
                   for (const qint64 sent : siteDownSent)
                       at.append(QString::number(sent));
                   return at.join(QStringLiteral(", "));
               }())
               .arg(settings.dropAfter)
               .arg(simulatorDrops)
               .arg(simulatorConnections)
               .arg(connectPresses)
               .arg(settings.malformedEvery);
    out << QStringLiteral("Simulator: %1 documents sent, %2 malformed; its summary: %3")
               .arg(simulatorSent)
               .arg(simulatorMalformed)
               .arg(simulatorSummary.join(QStringLiteral(" | ")));
    out << QStringLiteral("Application: %1 documents received, %2 parse errors (the malformed "
                          "ones), %3 dropped as too long; %4 of no known kind (not posted, by "
                          "design); %5 posted (\"Envoi des données sur internet...\": %6)")
               .arg(logCounts.documents)
               .arg(logCounts.parseErrors)
               .arg(logCounts.tooLong)
               .arg(logCounts.unknownKinds)
               .arg(forwarded)
               .arg(lines.value(QStringLiteral("Envoi des données sur internet...")));
    out << QStringLiteral("  between simulator and application: %1 documents missing")
               .arg(simulatorSent + simulatorMalformed - logCounts.documents -
                    logCounts.parseErrors);
    out << QStringLiteral("  replies reported: %1 (OK: %2, no answer: %3)")
               .arg(logCounts.replies)
               .arg(ok)
               .arg(noAnswer);
    QStringList answers;
    for (auto it = siteAnswers.cbegin(); it != siteAnswers.cend(); ++it)
        answers.append(QStringLiteral("%1: %2").arg(it.key()).arg(it.value()));
    out << QStringLiteral("Results site: %1 posts received (%2; per start of the site: %3)")
               .arg(siteReceived)
               .arg(answers.join(QStringLiteral(", ")))
               .arg(perIncarnation.join(QStringLiteral(", ")));
    out << QStringLiteral("Lost: %1 posted documents did not reach the site; %2 of them reported "
                          "as \"Impossible de sortir sur internet\" (posted while the site was "
                          "down); unexplained: %3")
               .arg(lost)
               .arg(noAnswer)
               .arg(lost - noAnswer);
    QStringList panelTexts;
    for (auto it = panels->counts().cbegin(); it != panels->counts().cend(); ++it)
        panelTexts.append(QStringLiteral("%1 × \"%2\"").arg(it.value()).arg(it.key()));
    out << QStringLiteral("Panels answered: %1; at most %2 open at once")
               .arg(panelTexts.join(QStringLiteral("; ")))
               .arg(panels->deepest());
    QStringList otherLines;
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        if (it.value() < 1000)
            otherLines.append(QStringLiteral("%1 × \"%2\"").arg(it.value()).arg(it.key()));
    }
    out << QStringLiteral("Status log lines seen fewer than 1000 times: %1")
               .arg(otherLines.join(QStringLiteral("; ")));
    out << QStringLiteral("Memory (resident): start %1, peak %2, end %3; once warm (from document "
                          "%4 on, %5 samples) %6 per 10 000 documents")
               .arg(kib(startResidentKib), kib(peakKib), kib(endKib))
               .arg(warmFrom)
               .arg(memory.size())
               .arg(kib(slope));
    out << QStringLiteral("Status log: %1 lines, %2 characters (%3 per 10 000 documents); clearing "
                          "it frees %4 of %5 (%6%), %7 per 10 000 documents; memory slope without "
                          "it: %8 per 10 000 documents")
               .arg(logBlocks)
               .arg(logCharacters)
               .arg(qRound64(ProcMemory::slope(logGrowth) * 10000))
               .arg(kib(logKib), kib(trimmedKib))
               .arg(100.0 * logKib / std::max<qint64>(1, trimmedKib), 0, 'f', 1)
               .arg(kib(logSlope), kib(slope - logSlope));
    out << QStringLiteral("Warnings: %1, criticals: %2%3")
               .arg(int(logCounts.warnings))
               .arg(int(logCounts.criticals))
               .arg(firstProblems.isEmpty() ? QString()
                                            : QStringLiteral(" (first: %1)")
                                                  .arg(firstProblems.join(QStringLiteral(" | "))));
    std::fprintf(report, "%s\n", out.join(QLatin1Char('\n')).toUtf8().constData());
    std::fflush(report);

    QFile samplesFile(settings.workDir + QStringLiteral("/memory.csv"));
    if (samplesFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        samplesFile.write("documents,resident_kib,status_log_characters\n");
        for (const Sample &sample : std::as_const(samples))
            samplesFile.write(QStringLiteral("%1,%2,%3\n")
                                  .arg(sample.documents, 0, 'f', 0)
                                  .arg(sample.residentKib, 0, 'f', 0)
                                  .arg(sample.logCharacters, 0, 'f', 0)
                                  .toUtf8());
    }
}
