#include "passwordfile.h"

#include "privatefile.h"

#include <QByteArray>

namespace {

// More than any password the site takes: the rest of a file this long is not read.
const int maximumBytes = 4096;

} // namespace

PasswordFile::PasswordFile(const QString &path)
    : filePath(path)
{}

bool PasswordFile::read()
{
    QByteArray content;
    if (!readPrivateFile(filePath, maximumBytes, &content, &failure))
        return false;
    // An editor ends the file with a line break, which is not part of the password.
    if (content.endsWith('\n'))
        content.chop(1);
    if (content.endsWith('\r'))
        content.chop(1);
    if (content.isEmpty()) {
        failure = QStringLiteral("Le fichier du mot de passe %0 est vide.").arg(filePath);
        return false;
    }
    secret = QString::fromUtf8(content);
    return true;
}
