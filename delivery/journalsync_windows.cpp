#include "journalsync.h"

#include <windows.h>

// Nothing is kept between syncs: a handle held open on the journal would keep a journal that
// SQLite deletes as the outbox closes in place, and a new one could not be made under its name
// until the handle went. The folder needs no sync of its own: NTFS logs its entries itself.
struct JournalSync::Open
{
};

namespace {

QString systemError(const char *what)
{
    const DWORD code = GetLastError();
    wchar_t text[512] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text / sizeof *text, nullptr);
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), length ? QString::fromWCharArray(text, int(length)).trimmed()
                                    : QStringLiteral("error %1").arg(code));
}

} // namespace

JournalSync::JournalSync(const QString &journalFile)
    : journalFile(journalFile)
    , open(std::make_unique<Open>())
{}

JournalSync::~JournalSync() = default;

bool JournalSync::sync(QString *error)
{
    // SQLite shares its own handles for reading and writing but not for deleting.
    const HANDLE journal =
        CreateFileW(reinterpret_cast<const wchar_t *>(journalFile.utf16()), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (journal == INVALID_HANDLE_VALUE) {
        *error = systemError("CreateFile");
        return false;
    }
    // Writes out what the system caches of the file, whichever handle wrote it.
    const bool flushed = FlushFileBuffers(journal);
    if (!flushed)
        *error = systemError("FlushFileBuffers");
    CloseHandle(journal);
    return flushed;
}
