#include "privatefile.h"

#include <QFile>
#include <QFileInfo>

// The file's rights are those its folder gives it; a user's own folders are theirs alone unless
// they share them, and are not checked here.
bool readPrivateFile(const QString &path, int maximumBytes, QByteArray *content, QString *failure)
{
    if (QFileInfo(path).isDir()) {
        *failure =
            QStringLiteral("%0 n'est pas un fichier : le mot de passe n'y est pas lu.").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("Le fichier du mot de passe %0 ne peut pas être lu : %1.")
                       .arg(path, file.errorString());
        return false;
    }
    *content = file.read(maximumBytes);
    if (file.error() != QFileDevice::NoError) {
        *failure = QStringLiteral("Le fichier du mot de passe %0 ne peut pas être lu : %1.")
                       .arg(path, file.errorString());
        return false;
    }
    return true;
}
