#include "soakreport.h"

#include "applog.h"
#include "soakwindow.h"
#include "statuslines.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace SoakReport {

QString memory(double kib)
{
    return QStringLiteral("%1 KiB (%2 MiB)").arg(qRound64(kib)).arg(kib / 1024, 0, 'f', 1);
}

QString alerts(const SoakWindow &window)
{
    QStringList texts;
    for (auto it = window.alerts().cbegin(); it != window.alerts().cend(); ++it)
        texts.append(QStringLiteral("%1 × \"%2\"").arg(it.value()).arg(it.key()));
    return QStringLiteral("Alerts raised by the relay: %1%2%3; panels closed with OK: %4, at most "
                          "%5 visible at once")
        .arg(window.alertTotal())
        .arg(texts.isEmpty() ? QString() : QStringLiteral(": "))
        .arg(texts.join(QStringLiteral("; ")))
        .arg(window.panels().answered())
        .arg(window.panels().mostVisible());
}

QString statusLines(const StatusLines &lines, int rarerThan)
{
    QStringList shown;
    for (auto it = lines.byText().cbegin(); it != lines.byText().cend(); ++it) {
        if (it.value() < rarerThan)
            shown.append(QStringLiteral("%1 × \"%2\"").arg(it.value()).arg(it.key()));
    }
    return QStringLiteral("Status log (the relay's: %1 lines); lines seen fewer than %2 times: %3")
        .arg(lines.total())
        .arg(rarerThan)
        .arg(shown.join(QStringLiteral("; ")));
}

QString problems()
{
    const AppLog::Counts &counts = AppLog::counts();
    const QStringList first = AppLog::firstProblems();
    return QStringLiteral("Warnings: %1, criticals: %2%3")
        .arg(int(counts.warnings))
        .arg(int(counts.criticals))
        .arg(first.isEmpty()
                 ? QString()
                 : QStringLiteral(" (first: %1)").arg(first.join(QStringLiteral(" | "))));
}

QString siteLogs(const QStringList &files, bool clean)
{
    qint64 bytes = 0;
    for (const QString &file : files) {
        bytes += QFileInfo(file).size();
        if (clean)
            QFile::remove(file);
    }
    return QStringLiteral("Site request logs: %1 files, %2 MiB, %3")
        .arg(files.size())
        .arg(bytes / (1024 * 1024))
        .arg(clean ? QStringLiteral("removed (nothing wrong found in them)")
                   : QStringLiteral("kept: %1").arg(files.join(QStringLiteral(" "))));
}

void print(FILE *report, const QStringList &lines)
{
    std::fprintf(report, "%s\n", lines.join(QLatin1Char('\n')).toUtf8().constData());
    std::fflush(report);
}

} // namespace SoakReport
