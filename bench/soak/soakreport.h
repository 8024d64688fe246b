#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

class SoakWindow;
class StatusLines;

// Lines that both phases of the soak report alike.
namespace SoakReport {

QString memory(double kib);
// The relay's alerts, and the panels the user closed.
QString alerts(const SoakWindow &window);
// Each kind of status line seen fewer than `rarerThan` times, and the total.
QString statusLines(const StatusLines &lines, int rarerThan);
QString problems();
// The site's request logs hold every document several times over: they are removed when the
// check found nothing wrong, and kept for a person to look at otherwise.
QString siteLogs(const QStringList &files, bool clean);
// The figures to standard output, at once.
void print(FILE *report, const QStringList &lines);

} // namespace SoakReport
