// The soak run: `kestro-soak --tools TOOLS_FOLDER --work WORK_FOLDER [--phase relay|waiting]
// [options]`. Prints its figures on standard output and ends with 0 when nothing was lost, out of
// order or over its bound; the application's own log goes to --log (default: discarded).

#include "soakrun.h"
#include "waitingrun.h"

#include "settings/identity.h"
#include "settings/settingskeys.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

const QString identifier = QStringLiteral("soak");
const QString password = QStringLiteral("Tir à l'arc & co = 100% +#1");

int fail(const QString &message)
{
    std::fprintf(stderr, "kestro-soak: %s\n", qPrintable(message));
    return 2;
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

// Reads a whole number option, if given; false when it is not one of at least `lowest`.
template <typename Number>
bool readNumber(const QCommandLineParser &parser, const QString &name, Number lowest, Number *value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const double number = parser.value(name).toDouble(&ok);
    if (!ok || number < lowest || Number(number) != number)
        return false;
    *value = Number(number);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The window runs as in the application, without a display, with settings of its own and
    // without reaching the user's keyring: the password comes from the settings file.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestro-soak-bus");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the real window between the scoring-server simulator and the results-site double. "
        "The relay phase relays documents while the site goes down now and then and the "
        "connection is dropped; the waiting phase keeps the site down while documents pile up "
        "in the outbox, then brings it up. Each reports, from the site's own logs, whether every "
        "document was accepted in the order it was sent, and the process's memory."));
    parser.addHelpOption();
    const SoakRun::Settings relay;
    const WaitingRun::Settings waiting;
    parser.addOptions({
        {QStringLiteral("tools"), QStringLiteral("Folder of the simulator and the site double."),
         QStringLiteral("folder")},
        {QStringLiteral("work"),
         QStringLiteral("Folder for the run's files, the application's settings and data "
                        "included (emptied first)."),
         QStringLiteral("folder")},
        {QStringLiteral("phase"), QStringLiteral("relay (default) or waiting."),
         QStringLiteral("phase"), QStringLiteral("relay")},
        {QStringLiteral("documents"),
         QStringLiteral("Relay: documents to relay, a multiple of %1 (default %2).")
             .arg(relay.distinct)
             .arg(relay.documents),
         QStringLiteral("count")},
        {QStringLiteral("rate"),
         QStringLiteral("Relay: documents per second (default %1).").arg(relay.rate),
         QStringLiteral("count")},
        {QStringLiteral("drop-after"),
         QStringLiteral("Relay: the simulator drops the connection after this many documents, "
                        "0 for never (default %1).")
             .arg(relay.dropAfter),
         QStringLiteral("count")},
        {QStringLiteral("site-down-ms"),
         QStringLiteral("Relay: how long the site stays down, at 30% and 70% of the run, 0 for "
                        "never (default %1).")
             .arg(relay.siteDownMs),
         QStringLiteral("ms")},
        {QStringLiteral("line-feeds"),
         QStringLiteral("Relay: the simulator puts a line feed every 40 bytes of each document.")},
        {QStringLiteral("waiting-documents"),
         QStringLiteral("Waiting: documents that wait for the site, a multiple of %1 (default "
                        "%2).")
             .arg(waiting.distinct)
             .arg(waiting.documents),
         QStringLiteral("count")},
        {QStringLiteral("waiting-rate"),
         QStringLiteral("Waiting: documents per second, up to 1000 (default %1).")
             .arg(waiting.rate),
         QStringLiteral("count")},
        {QStringLiteral("document-size"),
         QStringLiteral("Waiting: bytes of each document (default %1).").arg(waiting.documentSize),
         QStringLiteral("bytes")},
        {QStringLiteral("memory-limit-mib"),
         QStringLiteral("Waiting: bound on the resident memory while they wait (default %1).")
             .arg(waiting.memoryLimitMiB),
         QStringLiteral("MiB")},
        {QStringLiteral("outbox-limit-mib"),
         QStringLiteral("Waiting: the application's outbox bound, \"%1\" in its settings "
                        "(default %2).")
             .arg(SettingsKeys::outboxLimitMiB)
             .arg(waiting.outboxLimitMiB),
         QStringLiteral("MiB")},
        {QStringLiteral("deadline-minutes"),
         QStringLiteral("The phase stops, failed, after this long (default 40 for the relay, "
                        "90 for the waiting phase)."),
         QStringLiteral("minutes")},
        {QStringLiteral("log"), QStringLiteral("Where the application's log goes."),
         QStringLiteral("file"), QStringLiteral("/dev/null")},
    });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("tools")) || !parser.isSet(QStringLiteral("work")))
        return fail(QStringLiteral("--tools and --work are needed"));
    const QString phase = parser.value(QStringLiteral("phase"));
    if (phase != QLatin1String("relay") && phase != QLatin1String("waiting"))
        return fail(QStringLiteral("unknown phase: %1").arg(phase));

    SoakRun::Settings relaySettings;
    WaitingRun::Settings waitingSettings;
    SoakSetup setup;
    setup.deadlineMinutes = phase == QLatin1String("relay") ? 40 : 90;
    const bool ok =
        readNumber(parser, QStringLiteral("documents"), relaySettings.distinct,
                   &relaySettings.documents) &&
        readNumber(parser, QStringLiteral("rate"), 0.001, &relaySettings.rate) &&
        readNumber(parser, QStringLiteral("drop-after"), 0, &relaySettings.dropAfter) &&
        readNumber(parser, QStringLiteral("site-down-ms"), 0, &relaySettings.siteDownMs) &&
        readNumber(parser, QStringLiteral("waiting-documents"), waitingSettings.distinct,
                   &waitingSettings.documents) &&
        readNumber(parser, QStringLiteral("waiting-rate"), 0.001, &waitingSettings.rate) &&
        readNumber(parser, QStringLiteral("document-size"), 1000, &waitingSettings.documentSize) &&
        readNumber(parser, QStringLiteral("memory-limit-mib"), qint64(1),
                   &waitingSettings.memoryLimitMiB) &&
        readNumber(parser, QStringLiteral("outbox-limit-mib"), qint64(1),
                   &waitingSettings.outboxLimitMiB) &&
        readNumber(parser, QStringLiteral("deadline-minutes"), 1, &setup.deadlineMinutes);
    if (!ok || relaySettings.documents % relaySettings.distinct ||
        waitingSettings.documents % waitingSettings.distinct || waitingSettings.rate > 1000)
        return fail(QStringLiteral("invalid option value (see --help)"));
    relaySettings.lineFeeds = parser.isSet(QStringLiteral("line-feeds"));

    // Each run starts from nothing: no settings, no outbox, no journal of an earlier one.
    setup.toolsDir = QDir(parser.value(QStringLiteral("tools"))).absolutePath();
    setup.workDir = QDir(parser.value(QStringLiteral("work"))).absolutePath();
    QDir(setup.workDir).removeRecursively();
    for (const char *folder : {"config", "data"}) {
        if (!QDir().mkpath(setup.workDir + QLatin1Char('/') + QLatin1String(folder)))
            return fail(QStringLiteral("cannot make %1").arg(setup.workDir));
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(setup.workDir + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(setup.workDir + QStringLiteral("/data")));
    applyApplicationIdentity();
    setup.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    std::tie(setup.sitePort, setup.serverPort) = freePorts();

    setup.accountsFile = setup.workDir + QStringLiteral("/accounts.json");
    QFile accounts(setup.accountsFile);
    if (!accounts.open(QIODevice::WriteOnly) ||
        accounts.write(QJsonDocument(QJsonObject{{identifier, password}}).toJson()) < 0)
        return fail(QStringLiteral("cannot write %1").arg(accounts.fileName()));
    accounts.close();

    // Standard output carries the application's log, as it does in the application; the figures
    // go where standard output went.
    setup.report = fdopen(dup(STDOUT_FILENO), "w");
    const QByteArray logPath = QFile::encodeName(parser.value(QStringLiteral("log")));
    if (!setup.report || !std::freopen(logPath.constData(), "w", stdout))
        return fail(QStringLiteral("cannot write %1").arg(parser.value(QStringLiteral("log"))));

    {
        QSettings settings;
        settings.setValue(SettingsKeys::username, identifier);
        settings.setValue(SettingsKeys::legacyPassword, password);
        settings.setValue(SettingsKeys::address,
                          QStringLiteral("http://127.0.0.1:%1").arg(setup.sitePort));
        if (phase == QLatin1String("waiting"))
            settings.setValue(SettingsKeys::outboxLimitMiB, waitingSettings.outboxLimitMiB);
    }
    int status = 0;
    {
        std::unique_ptr<QObject> run;
        QString error;
        bool started = false;
        if (phase == QLatin1String("relay")) {
            auto *relayRun = new SoakRun(setup, relaySettings);
            run.reset(relayRun);
            started = relayRun->start(&error);
        } else {
            auto *waitingRun = new WaitingRun(setup, waitingSettings);
            run.reset(waitingRun);
            started = waitingRun->start(&error);
        }
        if (!started)
            return fail(error);
        status = app.exec();
    }
    return status;
}
