#pragma once

#include "relaystate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The relay's state in the user's words, as the window and the service's log show it.
namespace StatusLine {

// The results site: whether everything is delivered, or why posts wait and until when.
QString site(const RelayState &state, const QDateTime &now);
// The link to the scoring server, in a few words.
QString link(const RelayState &state);
// While the link is lost: when it is tried again; else nothing.
QString reconnection(const RelayState &state, const QDateTime &now);
// The documents counted, which add up once nothing waits: received, those of the last run
// included, are rejected, accepted or waiting; the held ones are among those waiting.
QString counters(const RelayState &state);
// Where the event stands on the results site.
QString event(const RelayState &state);
// Why the site gave no answer.
QString cause(Unanswered::Cause cause);
// The site's pages by the paths of their requests, as the user knows them: "les classements et
// les matchs".
QString pages(const QStringList &paths);

} // namespace StatusLine
