#include "appendfile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

int openAppendFile(const QString &file)
{
    // Binary: in the default text mode, a byte 0x0a written would come out as two. The folder's
    // own permissions (the user's profile) keep the file to its owner.
    return ::_wopen(reinterpret_cast<const wchar_t *>(file.utf16()),
                    _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
