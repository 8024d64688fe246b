#include "report.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QString number(double value)
{
    return QString::number(value, 'f', value >= 100 ? 0 : value >= 10 ? 1 : value >= 1 ? 2 : 3);
}

QString goalText(const Report::Figure &figure)
{
    const QString value = figure.ratio
                              ? QString::number(figure.goalValue, 'f', 2) + QStringLiteral(" x")
                              : number(figure.goalValue);
    switch (figure.goal) {
    case Report::Goal::AtLeast:
        return QStringLiteral(">= %1").arg(value);
    case Report::Goal::AtMost:
        return QStringLiteral("<= %1").arg(value);
    case Report::Goal::None:
        break;
    }
    return QString();
}

QString verdict(const Report::Figure &figure)
{
    const double value = figure.ratio ? figure.value / figure.floor : figure.value;
    switch (figure.goal) {
    case Report::Goal::AtLeast:
        return value >= figure.goalValue ? QStringLiteral("met") : QStringLiteral("MISSED");
    case Report::Goal::AtMost:
        return value <= figure.goalValue ? QStringLiteral("met") : QStringLiteral("MISSED");
    case Report::Goal::None:
        break;
    }
    return QString();
}

} // namespace

double Report::value(const QString &jsonKey) const
{
    for (const Figure &figure : figures) {
        if (figure.jsonKey == jsonKey)
            return figure.value;
    }
    return 0;
}

void Report::print(std::FILE *out) const
{
    std::fprintf(out, "%-72s %10s %-7s %10s %7s  %-10s %s\n", "figure", "value", "unit",
                 "floor/ref", "ratio", "target", "");
    for (const Figure &figure : figures) {
        const QString floor = figure.floor > 0 ? number(figure.floor) : QStringLiteral("-");
        const QString ratio = figure.floor > 0
                                  ? QString::number(figure.value / figure.floor, 'f', 2)
                                  : QStringLiteral("-");
        std::fprintf(out, "%-72s %10s %-7s %10s %7s  %-10s %s\n", qPrintable(figure.label),
                     qPrintable(number(figure.value)), qPrintable(figure.unit), qPrintable(floor),
                     qPrintable(ratio), qPrintable(goalText(figure)), qPrintable(verdict(figure)));
    }
    std::fflush(out);
}

bool Report::writeJson(const QString &path, QString *error) const
{
    QJsonObject results;
    for (const Figure &figure : figures) {
        if (!figure.jsonKey.isEmpty())
            results.insert(figure.jsonKey, std::round(figure.value * 1000) / 1000);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(results).toJson()) < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
