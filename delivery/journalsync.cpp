/*
 * Flushes a file's data to the disk on POSIX systems, through a descriptor kept from one call to
 * the next. Each sync first checks that the descriptor still stands for the file at the path,
 * opens it anew if not, and then flushes it. A step that fails leaves its reason in error and ends
 * the call with false.
 */
#include "journalsync.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// Again when a signal cut it short.
bool retried(int (*sync)(int), int descriptor)
{
    int result = 0;
    do {
        result = sync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

struct JournalSync::Open
{
    ~Open()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    // The journal is opened at the first sync, with its folder synced once so that the file
    // itself outlives a power cut, and again whenever the name has come to stand for another
    // file.
    bool journal(const QString &journalFile, QString *error);

    int descriptor = -1;
};

JournalSync::JournalSync(const QString &journalFile)
    : journalFile(journalFile)
    , open(std::make_unique<Open>())
{}

JournalSync::~JournalSync() = default;

bool JournalSync::sync(QString *error)
{
    if (!open->journal(journalFile, error))
        return false;
    // fdatasync may leave out the file's times, but not a changed size, without which appended
    // data could not be read back.
    if (!retried(::fdatasync, open->descriptor)) {
        *error = systemError("fdatasync");
        return false;
    }
    return true;
}

bool JournalSync::Open::journal(const QString &journalFile, QString *error)
{
    const QByteArray name = QFile::encodeName(journalFile);
    struct stat named = {};
    if (::stat(name.constData(), &named) != 0) {
        *error = systemError("stat");
        return false;
    }
    if (descriptor >= 0) {
        struct stat opened = {};
        // While the descriptor is open its inode number cannot be used again, so a journal deleted
        // and made anew differs here.
        if (::fstat(descriptor, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return true;
        ::close(descriptor);
        descriptor = -1;
    }
    // Without O_CREAT a missing journal is an error, not made empty here.
    descriptor = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = systemError("open");
        return false;
    }
    const int folder = ::open(QFile::encodeName(QFileInfo(journalFile).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool folderSynced = folder >= 0 && retried(::fsync, folder);
    if (folder >= 0)
        ::close(folder);
    if (!folderSynced) {
        *error = systemError("fsync of the folder");
        ::close(descriptor);
        // With no descriptor kept, the next sync tries the folder again instead of returning early
        // above.
        descriptor = -1;
        return false;
    }
    return true;
}
