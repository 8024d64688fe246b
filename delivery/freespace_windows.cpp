/*
 * Asks Windows in one call, giving -1 on failure.
 */
#include "freespace.h"

#include <QDir>

#include <windows.h>

qint64 freeSpace(const QString &folder)
{
    // What the user may still write, quotas included.
    ULARGE_INTEGER available = {};
    // Kept in a variable because utf16() points into it during the call.
    const QString native = QDir::toNativeSeparators(folder);
    if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t *>(native.utf16()), &available, nullptr,
                             nullptr))
        return -1;
    return qint64(available.QuadPart);
}
