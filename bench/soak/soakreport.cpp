#include "soakreport.h"

#include "applog.h"
#include "panelanswerer.h"
#include "statusjournal.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace SoakReport {

QString memory(double kib)
{
    return QStringLiteral("%1 KiB (%2 MiB)").arg(qRound64(kib)).arg(kib / 1024, 0, 'f', 1);
}

QString panels(const PanelAnswerer &answerer)
{
    QStringList texts;
    for (auto it = answerer.counts().cbegin(); it != answerer.counts().cend(); ++it)
        texts.append(QStringLiteral("%1 × \"%2\"").arg(it.value()).arg(it.key()));
    return QStringLiteral("Panels answered: %1%2%3; at most %4 visible at once")
        .arg(answerer.total())
        .arg(texts.isEmpty() ? QString() : QStringLiteral(": "))
        .arg(texts.join(QStringLiteral("; ")))
        .arg(answerer.mostVisible());
}

QString journal(const StatusJournal::Lines &lines, int rarerThan)
{
    QStringList shown;
    for (auto it = lines.byText.cbegin(); it != lines.byText.cend(); ++it) {
        if (it.value() < rarerThan)
            shown.append(QStringLiteral("%1 × \"%2\"").arg(it.value()).arg(it.key()));
    }
    return QStringLiteral("Status log (the journal: %1 lines in %2 files); lines seen fewer than "
                          "%3 times: %4")
        .arg(lines.total)
        .arg(lines.files)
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
