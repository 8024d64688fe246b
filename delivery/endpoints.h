#pragma once

#include <QString>

class QJsonDocument;

// Where each kind of document from the local scoring server is forwarded on the results web site.
namespace Endpoints {

QString documentKind(const QJsonDocument &document);
// The endpoint path for the document's kind, or an empty string for an unknown kind.
QString pathFor(const QJsonDocument &document);

} // namespace Endpoints
