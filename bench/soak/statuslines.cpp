#include "statusjournal.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace StatusJournal {

namespace {

const QStringList addressLines = {
    QStringLiteral("Connexion à"),
    QStringLiteral("Connecté à"),
    QStringLiteral("Reconnecté à"),
    QStringLiteral("Déconnecté de"),
    QStringLiteral("Serveur KESTRO détecté"),
};

const QRegularExpression sizePattern(QStringLiteral("\\(\\d+ octets\\)"));

// "hh:mm:ss.zzz " before each line.
const int timeWidth = 13;

} // namespace

Lines read(const QString &folder)
{
    Lines lines;
    const QDir dir(folder);
    // A run that passes midnight goes on in the next day's file.
    for (const QString &name :
         dir.entryList({QStringLiteral("journal-*.txt")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ++lines.files;
        while (!file.atEnd()) {
            QString text = QString::fromUtf8(file.readLine()).mid(timeWidth);
            text.chop(text.endsWith(QLatin1Char('\n')) ? 1 : 0);
            for (const QString &start : addressLines) {
                if (text.startsWith(start)) {
                    text = text.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" …");
                    break;
                }
            }
            // Rejected documents differ by their size only.
            text.replace(sizePattern, QStringLiteral("(… octets)"));
            ++lines.byText[text];
            ++lines.total;
        }
    }
    return lines;
}

} // namespace StatusJournal
