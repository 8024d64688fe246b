#include "siteprotocol.h"

namespace SiteProtocol {

Answer answerOf(int status)
{
    if (status == 0)
        return Answer::NoAnswer;
    if (status / 100 == 2)
        return Answer::Accepted;
    if (status == 408 || status == 429 || status / 100 == 5)
        return Answer::Failing;
    if (status / 100 == 3)
        return Answer::Moved;
    if (status == 401 || status == 403 || status == 404)
        return Answer::CredentialsRefused;
    return Answer::Refused;
}

bool isFinal(Answer answer)
{
    return answer == Answer::Accepted || answer == Answer::Refused;
}

bool stopsLine(Answer answer)
{
    return answer == Answer::CredentialsRefused || answer == Answer::Moved;
}

QString pathFor(const QString &kind)
{
    if (kind == QLatin1String("ranking"))
        return QStringLiteral("/updateranking.php");
    if (kind == QLatin1String("position"))
        return QStringLiteral("/updatepositions.php");
    if (kind == QLatin1String("matches"))
        return QStringLiteral("/updatematches.php");
    return QString();
}

QString lineOf(const QString &path)
{
    if (path == hidePath)
        return showPath;
    return path;
}

bool isDocument(const QString &path)
{
    return path != showPath && path != hidePath;
}

QString requestName(const QString &path)
{
    if (path == QLatin1String("/updateranking.php"))
        return QStringLiteral("le classement");
    if (path == QLatin1String("/updatepositions.php"))
        return QStringLiteral("les positions");
    if (path == QLatin1String("/updatematches.php"))
        return QStringLiteral("les matchs");
    if (path == showPath)
        return QStringLiteral("la demande d'affichage de l'évènement");
    if (path == hidePath)
        return QStringLiteral("la demande d'effacement de l'évènement");
    return QStringLiteral("l'envoi vers %0").arg(path);
}

} // namespace SiteProtocol
