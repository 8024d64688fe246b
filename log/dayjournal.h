#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

class QDateTime;

// Keeps every status line in a UTF-8 text file of its local date, journal-yyyy-MM-dd.txt in the
// application's data folder. Files are only ever appended to, so a restart on the same day goes
// on in the same file. Lines wait in memory until flush(), the destructor, or a line of another
// date; a file that cannot be written loses its lines and gives one warning until a write
// succeeds again.
class DayJournal
{
public:
    DayJournal();
    ~DayJournal();
    DayJournal(const DayJournal &) = delete;
    DayJournal &operator=(const DayJournal &) = delete;

    QString path(const QDate &date) const;

    // The line goes to the file of the local date of when; it must not hold a line break.
    void append(const QDateTime &when, const QString &line);
    void flush();

private:
    QString folder;
    QDate pendingDate;
    QByteArray pending;
    bool failing = false;
};
