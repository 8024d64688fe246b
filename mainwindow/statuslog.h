#pragma once

#include "log/dayjournal.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

// The window's status log: each entry is one time-stamped line, shown in a view that keeps the
// last lines only, and kept in full in the journal of the day. Lines that come in a burst are
// gathered and shown together, so a burst costs one layout rather than one per line.
class StatusLog : public QObject
{
    Q_OBJECT

public:
    // Lines the view keeps: each costs the window its layout's memory, and the day's journal,
    // one click away, has them all.
    static constexpr int viewLines = 2000;

    explicit StatusLog(QPlainTextEdit *view, QObject *parent = nullptr);
    ~StatusLog() override;

    void append(const QString &text);
    QString journalPath() const;
    void openJournal();
    // Shows and writes the lines gathered so far at once.
    void flush();

private:
    QPointer<QPlainTextEdit> view;
    DayJournal journal;
    QStringList pending;
    QTimer flushTimer;
    QElapsedTimer sinceFlush;
    bool following = true;
};
