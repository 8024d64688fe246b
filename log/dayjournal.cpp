#include "dayjournal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtGlobal>

DayJournal::DayJournal()
    : folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{}

DayJournal::~DayJournal()
{
    flush();
}

QString DayJournal::path(const QDate &date) const
{
    return QDir(folder).filePath(
        QStringLiteral("journal-%1.txt").arg(date.toString(QStringLiteral("yyyy-MM-dd"))));
}

void DayJournal::append(const QDateTime &when, const QString &line)
{
    const QDate date = when.toLocalTime().date();
    if (date != pendingDate) {
        flush();
        pendingDate = date;
    }
    pending += line.toUtf8();
    pending += '\n';
}

void DayJournal::flush()
{
    if (pending.isEmpty())
        return;

    // When the folder cannot be made, opening the file fails and tells why.
    QDir().mkpath(folder);
    QFile file(path(pendingDate));
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Append) &&
                         file.write(pending) == pending.size() && file.flush();
    pending.clear();
    if (written) {
        failing = false;
    } else if (!failing) {
        failing = true;
        qWarning("Cannot write the status journal %s: %s", qUtf8Printable(file.fileName()),
                 qUtf8Printable(file.errorString()));
    }
}
