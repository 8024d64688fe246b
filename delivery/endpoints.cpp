#include "endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Endpoints {

QString documentKind(const QJsonDocument &document)
{
    // An array at the top level reads as an empty object, a non-string member as an empty string.
    return document.object().value(QLatin1String("dataType")).toString();
}

QString pathFor(const QJsonDocument &document)
{
    const QString kind = documentKind(document);
    if (kind == QLatin1String("ranking"))
        return QStringLiteral("/updateranking.php");
    if (kind == QLatin1String("position"))
        return QStringLiteral("/updatepositions.php");
    if (kind == QLatin1String("matches"))
        return QStringLiteral("/updatematches.php");
    return QString();
}

} // namespace Endpoints
