#include "appendfile.h"

#include <QFile>

#include <fcntl.h>

int openAppendFile(const QString &file)
{
    return ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                  0600);
}
