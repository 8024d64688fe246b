#pragma once

#include "delivery/unanswered.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Everything the relay is at one moment: its link to the scoring server, how the results site
// answers, what it counted and where the event stands on the site.
struct RelayState
{
    enum class Link {
        NotDetected,
        // Announced, no connection asked for.
        Detected,
        Connecting,
        Connected,
        // Lost by error; the next attempt comes at linkRetryAt.
        Reconnecting,
        // The user disconnected.
        Stopped,
        // Given by hand, not announced; no connection asked for.
        Chosen,
    };
    enum class Site {
        // Not yet asked anything.
        Unknown,
        // Answering; posts may be on their way.
        Answering,
        // No complete answer since siteSince, for siteCause.
        Unreachable,
        // Answering with siteStatus (5xx, 408, 429) since siteSince.
        Failing,
        // Refusing the identifier or the password (siteStatus): the posts are held.
        Refusing,
        // Sending the posts elsewhere (siteStatus, 3xx): they are held.
        Moved,
    };

    Link link = Link::NotDetected;
    // The server detected or in use.
    QString host;
    int port = 0;
    QDateTime linkRetryAt;
    // While reconnecting: when the link was lost, and whether it died silently (no answer any
    // more) rather than being closed or refused.
    QDateTime linkLostAt;
    bool linkDied = false;
    // Why announcements cannot be heard, empty while they can.
    QString discoveryProblem;
    // The port announcements are heard on, 0 until it is bound.
    int discoveryPort = 0;

    Site site = Site::Unknown;
    QDateTime siteSince;
    Unanswered::Cause siteCause = Unanswered::Answered;
    int siteStatus = 0;
    // When the next post is sent again, while the site is unreachable or failing.
    QDateTime siteRetryAt;
    // While the site is unreachable or failing: the lines of requests (their paths, in the order
    // they began to fail) whose posts fail while another line has answered since, since when the
    // first of them fails and how it last failed (its status, or 0 and the cause). Empty when
    // nothing shows the rest of the site answering.
    QStringList failingLines;
    QDateTime failingLinesSince;
    int failingLinesStatus = 0;
    Unanswered::Cause failingLinesCause = Unanswered::Answered;

    // Documents of the scoring server, one meaning each: received; rejected, as no known JSON
    // document or refused for good by the site; accepted by the site; posts waiting for the
    // site, the held ones included; posts held because the site refuses the identifier, the
    // password or the address.
    int received = 0;
    int rejected = 0;
    int accepted = 0;
    int waiting = 0;
    int refused = 0;

    // Posts left waiting by the last run, as the outbox opened: received before this run.
    int fromLastRun = 0;
    // Posts of the event, publishing or withdrawing, among those waiting: they are no documents.
    int eventPosts = 0;

    enum class Event {
        NotPublished,
        // Sent, or waiting to be sent; eventAt is when the user asked.
        Publishing,
        // Accepted by the site at eventAt.
        Published,
        Withdrawing,
        Withdrawn,
    };
    Event event = Event::NotPublished;
    QDateTime eventAt;

    bool operator==(const RelayState &other) const;
    bool operator!=(const RelayState &other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(RelayState)
