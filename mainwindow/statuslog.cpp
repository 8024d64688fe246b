#include "statuslog.h"

#include "desktopopener.h"
#include "text/oneline.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QUrl>

namespace {

const int batchMilliseconds = 50;

} // namespace

StatusLog::StatusLog(QPlainTextEdit *view, QObject *parent)
    : QObject(parent)
    , view(view)
{
    view->setMaximumBlockCount(viewLines);
    // The view follows its end unless the user scrolled up to read, whatever becomes of its
    // size: a change of range alone, as the window is resized, leaves it where it followed.
    QScrollBar *bar = view->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following)
            bar->setValue(maximum);
    });
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, &StatusLog::flush);
}

StatusLog::~StatusLog()
{
    flush();
}

void StatusLog::append(const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString line =
        now.time().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') + oneLine(text);
    journal.append(now, line);
    pending.append(line);
    // Lines beyond what the view keeps would only be laid out to be thrown away.
    if (pending.size() > viewLines)
        pending.removeFirst();

    if (flushTimer.isActive())
        return;
    const qint64 quiet = sinceFlush.isValid() ? sinceFlush.elapsed() : batchMilliseconds;
    if (quiet >= batchMilliseconds)
        flush();
    else
        flushTimer.start(batchMilliseconds - static_cast<int>(quiet));
}

QString StatusLog::journalPath() const
{
    return journal.path(QDate::currentDate());
}

void StatusLog::openJournal()
{
    flush();
    const QString path = journalPath();
    // Before the first line of the day there is no file yet, and the viewer wants one.
    QDir().mkpath(QFileInfo(path).path());
    QFile(path).open(QIODevice::WriteOnly | QIODevice::Append);
    if (!openOnDesktop(QUrl::fromLocalFile(path)))
        append(noDesktopOpenerText(QStringLiteral("le journal du jour (%0)").arg(path)));
}

void StatusLog::flush()
{
    flushTimer.stop();
    journal.flush();
    if (!pending.isEmpty() && view)
        view->appendPlainText(pending.join(QLatin1Char('\n')));
    pending.clear();
    sinceFlush.restart();
}
