// The soak run: `kestro-soak --tools TOOLS_FOLDER --work WORK_FOLDER [options]`. Prints its
// figures on standard output; the application's own log goes to --log (default: discarded).

#include "soakrun.h"

#include "app/identity.h"
#include "mainwindow/settingskeys.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cstdio>
#include <unistd.h>

namespace {

const QString identifier = QStringLiteral("soak");
const QString password = QStringLiteral("Tir à l'arc & co = 100% +#1");

int fail(const QString &message)
{
    std::fprintf(stderr, "kestro-soak: %s\n", qPrintable(message));
    return 2;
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
        "Relays documents from the scoring-server simulator to the results-site double through "
        "the real window, with the site going down now and then and the connection dropped, and "
        "reports what reached the site, what was lost and why, and the process's memory."));
    parser.addHelpOption();
    const SoakRun::Settings defaults;
    parser.addOptions({
        {QStringLiteral("tools"), QStringLiteral("Folder of the simulator and the site double."),
         QStringLiteral("folder")},
        {QStringLiteral("work"), QStringLiteral("Folder for the run's files (emptied first)."),
         QStringLiteral("folder")},
        {QStringLiteral("documents"),
         QStringLiteral("Documents to relay, a multiple of %1 (default %2).")
             .arg(defaults.distinct)
             .arg(defaults.documents),
         QStringLiteral("count")},
        {QStringLiteral("rate"),
         QStringLiteral("Documents per second (default %1).").arg(defaults.rate),
         QStringLiteral("count")},
        {QStringLiteral("drop-after"),
         QStringLiteral("The simulator drops the connection after this many documents, 0 for "
                        "never (default %1).")
             .arg(defaults.dropAfter),
         QStringLiteral("count")},
        {QStringLiteral("site-down-ms"),
         QStringLiteral("How long the site stays down, at 30% and 70% of the run, 0 for never "
                        "(default %1).")
             .arg(defaults.siteDownMs),
         QStringLiteral("ms")},
        {QStringLiteral("log"), QStringLiteral("Where the application's log goes."),
         QStringLiteral("file"), QStringLiteral("/dev/null")},
    });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("tools")) || !parser.isSet(QStringLiteral("work")))
        return fail(QStringLiteral("--tools and --work are needed"));

    SoakRun::Settings settings;
    settings.toolsDir = QDir(parser.value(QStringLiteral("tools"))).absolutePath();
    settings.workDir = QDir(parser.value(QStringLiteral("work"))).absolutePath();
    bool ok = true;
    if (parser.isSet(QStringLiteral("documents")))
        settings.documents = parser.value(QStringLiteral("documents")).toInt(&ok);
    if (ok && parser.isSet(QStringLiteral("rate")))
        settings.rate = parser.value(QStringLiteral("rate")).toDouble(&ok);
    if (ok && parser.isSet(QStringLiteral("drop-after")))
        settings.dropAfter = parser.value(QStringLiteral("drop-after")).toInt(&ok);
    if (ok && parser.isSet(QStringLiteral("site-down-ms")))
        settings.siteDownMs = parser.value(QStringLiteral("site-down-ms")).toInt(&ok);
    if (!ok || settings.documents < settings.distinct || settings.documents % settings.distinct ||
        settings.rate <= 0 || settings.dropAfter < 0 || settings.siteDownMs < 0)
        return fail(QStringLiteral("invalid option value (see --help)"));

    QDir(settings.workDir).removeRecursively();
    if (!QDir().mkpath(settings.workDir + QStringLiteral("/config")))
        return fail(QStringLiteral("cannot make %1").arg(settings.workDir));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.workDir + QStringLiteral("/config")));
    applyApplicationIdentity();

    QFile accounts(settings.workDir + QStringLiteral("/accounts.json"));
    if (!accounts.open(QIODevice::WriteOnly) ||
        accounts.write(QJsonDocument(QJsonObject{{identifier, password}}).toJson()) < 0)
        return fail(QStringLiteral("cannot write %1").arg(accounts.fileName()));
    accounts.close();

    // Standard output carries the application's log, as it does in the application; the figures
    // go where standard output went.
    FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    const QByteArray logPath = QFile::encodeName(parser.value(QStringLiteral("log")));
    if (!report || !std::freopen(logPath.constData(), "w", stdout))
        return fail(QStringLiteral("cannot write %1").arg(parser.value(QStringLiteral("log"))));

    {
        QSettings appSettings;
        appSettings.setValue(SettingsKeys::username, identifier);
        appSettings.setValue(SettingsKeys::legacyPassword, password);
    }
    int status = 0;
    {
        SoakRun run(settings, report);
        QString error;
        if (!run.start(&error))
            return fail(error);
        status = app.exec();
    }
    return status;
}
