#pragma once

#include <QString>

// Where each kind of document from the local scoring server is forwarded on the results web site.
namespace Endpoints {

// The endpoint path for a document's kind (its "dataType"), or an empty string for an unknown
// kind.
QString pathFor(const QString &kind);
// The line of requests that a request to this path waits in: requests of one line reach the site
// in the order they were made. Publishing and withdrawing the event share one.
QString queueOf(const QString &path);

} // namespace Endpoints
