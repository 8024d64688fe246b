// The relay benchmark: `kestro-bench OUTPUT_FOLDER`. Prints its figures on standard output, writes
// them to OUTPUT_FOLDER/results.json and the application's log to OUTPUT_FOLDER/relay.log.

#include "headlessbench.h"
#include "relaybench.h"
#include "report.h"

#include "log/messagehandler.h"
#include "process/heap.h"
#include "settings/identity.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestro-bench OUTPUT_FOLDER\n");
        return 2;
    }
    const QString outputDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir(outputDir + QStringLiteral("/config")).removeRecursively();
    QDir(outputDir + QStringLiteral("/idle-config")).removeRecursively();
    QDir(outputDir + QStringLiteral("/data")).removeRecursively();
    QDir(outputDir + QStringLiteral("/idle-data")).removeRecursively();
    QDir(outputDir + QStringLiteral("/headless-config")).removeRecursively();
    QDir(outputDir + QStringLiteral("/headless-data")).removeRecursively();
    if (!QDir().mkpath(outputDir)) {
        std::fprintf(stderr, "kestro-bench: cannot make %s\n", argv[1]);
        return 1;
    }
    // The window runs as in the application, without a display, with settings, outbox and journal
    // of its own and without reaching the user's keyring.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(outputDir + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(outputDir + QStringLiteral("/data")));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestro-bench-bus");

    // Standard output carries the application's log, as it does in the application; the figures
    // go where standard output went.
    std::FILE *console = fdopen(dup(STDOUT_FILENO), "w");
    const QByteArray logPath = QFile::encodeName(outputDir + QStringLiteral("/relay.log"));
    if (!console || !std::freopen(logPath.constData(), "w", stdout)) {
        std::fprintf(stderr, "kestro-bench: cannot write %s\n", logPath.constData());
        return 1;
    }

    // The window runs in this process, with the allocator set up as the application sets it.
    keepHeapSmall();
    QApplication application(argc, argv);
    applyApplicationIdentity();
    qInstallMessageHandler(messageHandler);

    std::fprintf(console, "Relay benchmark: log in %s\n", logPath.constData());
    Report report;
    QString error;
    {
        RelayBench bench(outputDir, console, &report);
        if (!bench.run(&error)) {
            std::fprintf(console, "kestro-bench: %s\n", qPrintable(error));
            return 1;
        }
    }
    {
        HeadlessBench headless(outputDir, console, &report);
        if (!headless.run(&error)) {
            std::fprintf(console, "kestro-bench: %s\n", qPrintable(error));
            return 1;
        }
    }
    report.print(console);
    const QString results = outputDir + QStringLiteral("/results.json");
    if (!report.writeJson(results, &error)) {
        std::fprintf(console, "kestro-bench: %s\n", qPrintable(error));
        return 1;
    }
    std::fprintf(console, "Figures written to %s\n", qPrintable(results));
    return 0;
}
