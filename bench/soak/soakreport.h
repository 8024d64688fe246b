#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

class PanelAnswerer;
namespace StatusJournal {
struct Lines;
}

// Lines that both phases of the soak report alike.
namespace SoakReport {

QString memory(double kib);
QString panels(const PanelAnswerer &answerer);
// Each kind of status line seen fewer than `rarerThan` times, and the total.
QString journal(const StatusJournal::Lines &lines, int rarerThan);
QString problems();
// The site's request logs hold every document several times over: they are removed when the
// check found nothing wrong, and kept for a person to look at otherwise.
QString siteLogs(const QStringList &files, bool clean);
// The figures to standard output, at once.
void print(FILE *report, const QStringList &lines);

} // namespace SoakReport
