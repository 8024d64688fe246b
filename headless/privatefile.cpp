/*
 * Opens a password file once, checks through that descriptor that it is a plain file closed to
 * other readers, then reads up to the limit. Refusals and read errors leave their line in
 * *failure. The result is whether that line is empty, so the caller must pass an empty one.
 */
#include "privatefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readPrivateFile(const QString &path, int maximumBytes, QByteArray *content, QString *failure)
{
    // The checks and the read are made on one open file, so the file cannot be swapped between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *failure = QStringLiteral("Le fichier du mot de passe %0 ne peut pas être lu : %1.")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status = {};
    // Mode 0640 has the group's read bit and is refused, shown as 640; 0600 goes on to the read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *failure =
            QStringLiteral("%0 n'est pas un fichier : le mot de passe n'y est pas lu.").arg(path);
    } else if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        *failure = QStringLiteral("Le fichier du mot de passe %0 peut être lu par d'autres "
                                  "utilisateurs (droits %1) : il est refusé. Rendez-le lisible "
                                  "par son seul propriétaire (chmod 600).")
                       .arg(path)
                       .arg(status.st_mode & 0777, 3, 8, QLatin1Char('0'));
    } else {
        content->resize(maximumBytes);
        qint64 size = 0;
        ssize_t got = 0;
        // read() may give less than asked, so it is repeated until the end of the file (0) or the
        // limit.
        while (size < maximumBytes &&
               (got = ::read(fd, content->data() + size, size_t(maximumBytes - size))) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            size += got;
        }
        if (got < 0)
            *failure = QStringLiteral("Le fichier du mot de passe %0 ne peut pas être lu : %1.")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        // Cuts the buffer, sized for the limit, down to the bytes read.
        content->truncate(int(size));
    }
    ::close(fd);
    return failure->isEmpty();
}
