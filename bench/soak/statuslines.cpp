#include "statuslines.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QStringList addressLines = {
    QStringLiteral("Connexion à"),
    QStringLiteral("Connecté à"),
    QStringLiteral("Reconnecté à"),
    QStringLiteral("Déconnecté de"),
    QStringLiteral("Serveur KESTRO détecté"),
};

const QRegularExpression sizePattern(QStringLiteral("\\(\\d+ octets?\\)"));
// French numbers group their digits with a space, a no-break one or a narrow one.
const QRegularExpression
    waitingPattern(QStringLiteral("\\(\\d[\\d \\x{00A0}\\x{202F}]* en attente\\)"));

} // namespace

void StatusLines::add(const QString &line)
{
    QString text = line;
    for (const QString &start : addressLines) {
        if (text.startsWith(start)) {
            text = text.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" …");
            break;
        }
    }
    // Rejected documents differ by their size only, queued ones by how many wait.
    text.replace(sizePattern, QStringLiteral("(… octets)"));
    text.replace(waitingPattern, QStringLiteral("(… en attente)"));
    ++counts[text];
    ++lines;
}

int StatusLines::startingWith(const QString &beginning) const
{
    int sum = 0;
    for (auto it = counts.lowerBound(beginning);
         it != counts.cend() && it.key().startsWith(beginning); ++it)
        sum += it.value();
    return sum;
}
