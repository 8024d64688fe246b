/*
 * Writes lines to the standard output behind the priority prefix that the systemd journal reads,
 * for direct calls and as Qt's message handler. Both paths end in writeLines(), which masks
 * passwords first. isStandardOutput() tells whether that output is the journal at all.
 */
#include "journal.h"

#include "passwordmask.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeLines(int priority, const QString &text)
{
    // Each line gets its own prefix: two lines at priority 2 both begin with <2>.
    const QByteArray prefix = '<' + QByteArray::number(priority) + '>';
    QByteArray out;
    for (const QByteArray &line : maskPasswords(text).toUtf8().split('\n'))
        out += prefix + line + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

} // namespace

namespace Journal {

bool isStandardOutput()
{
    // The variable holds device:inode and is inherited, so a redirected output is told apart by
    // comparing both with fstat().
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    struct stat status = {};
    if (colon <= 0 || ::fstat(STDOUT_FILENO, &status) != 0)
        return false;
    bool deviceRead = false;
    bool inodeRead = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceRead);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeRead);
    return deviceRead && inodeRead && device == qulonglong(status.st_dev) &&
           inode == qulonglong(status.st_ino);
}

void write(Priority priority, const QString &text)
{
    writeLines(int(priority), text);
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtFatalMsg) {
        writeLines(int(Priority::Debug), msg);
        return;
    }
    const int critical = 2;
    writeLines(critical, msg);
    // abort() need not flush stdio: the line is out because writeLines() flushed it.
    std::abort();
}

} // namespace Journal
