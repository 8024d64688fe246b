#pragma once

#include "delivery/deliveryoutcome.h"
#include "network/rejecteddocument.h"
#include "relaystate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the relay tells in French as things happen: the lines of the status log and the alerts.
// The relay decides when each is told; these say it. A server is named as "host:port".
namespace Narration {

// The application's start and end.
QString starting(const QString &version, const QString &dataFolder);
QString stopping(int waiting);

// The scoring server and the link to it.
QString resuming(const QString &server);
QString discoveryPortUnavailable(int port, bool taken, bool fallbackBound, const QString &error);
// A server announced, or chosen by hand, while the link in use keeps its own.
QString serverForNextConnection(const QString &server, bool announced);
QString serverInUse(const QString &server, bool announced);
QString connecting(const QString &server);
QString connected(const QString &server, bool reconnection);
QString linkLostAlert(const QString &server);
QString linkLost(const QString &server, int silenceSeconds);
QString interrupted(const QString &server);
QString cannotConnect(const QString &server);
QString disconnected(const QString &server);
QString reconnectionStopped(const QString &server);

// The documents of the scoring server.
QString forwarding();
QString queued(int waiting);
QString rejected(const RejectedDocument &rejected);

// The results site's replies.
QString reply(int status);
// The beginning of a reply body, and how many of its bytes are not shown.
QString truncatedReply(const QString &shown, qint64 moreBytes);
QString refused(const DeliveryOutcome &outcome);
// The first failure of an episode: its line of the log and its alert.
struct SiteFailure
{
    QString line;
    QString alert;
};
SiteFailure siteFailure(RelayState::Site site, const DeliveryOutcome &outcome);
// Some of the site's pages fail while the others answer.
QString pagesFailing(const QStringList &paths, const QDateTime &since);
QString backlogDelivered(int count);
QString showRequested();
QString hideRequested();

// The outbox.
QString outboxMovedAside(const QString &movedAside);
QString outboxReopened(int waiting);
QString waitingFromLastRun(int waiting);
// The outbox's file cannot be opened: what waits in memory meanwhile.
QString waitingInMemory(const QString &error, int waiting);
QString outboxFull(bool full);
QString outboxWriteFailed(const QString &error);
QString outboxWritable();
QString postUnreadable(const QString &error);
QString postMissing();

} // namespace Narration
