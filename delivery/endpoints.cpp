/*
 * Matches kinds and paths by exact, case-sensitive comparison; a kind without a match gives a null
 * QString, while a path that shares no queue is its own.
 */
#include "endpoints.h"

namespace Endpoints {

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

QString queueOf(const QString &path)
{
    if (path == QLatin1String("/hide.php"))
        return QStringLiteral("/show.php");
    return path;
}

} // namespace Endpoints
