#pragma once

#include "deliveryoutcome.h"
#include "sending.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The site's episodes, the one place that decides when they begin and end. An episode, as told to
// the user, lasts from a failure to the next final answer of every line that failed meanwhile; a
// line that fails again once another has answered is to blame alone. The backlog's episode lasts
// from a post the site did not take to its next final answer; the posts that waited meanwhile are
// then followed until they are through.
class SiteEpisodes
{
public:
    // Stamps the outcome of the post of this id, sent with sent, with its place in the episodes;
    // newest is the id of the last post to join a line.
    void stamp(DeliveryOutcome &outcome, qint64 id, const Sending &sent, qint64 newest);
    // The posts have new ids, up to newest.
    void renumbered(qint64 newest);
    // While the posts that waited are followed and the site takes posts: the id of the last.
    std::optional<qint64> backlogMark() const;
    // They are all through: how many of them the site accepted.
    int endBacklog();

private:
    // How one line fares, by the outcomes counted in order: since which one its posts fail (0
    // when they do not) and the last one it answered; whether another line answered since it
    // fails, and whether it failed again after that.
    struct LineRecord
    {
        qint64 failingFrom = 0;
        QDateTime failingAt;
        int status = 0;
        Unanswered::Cause cause = Unanswered::Answered;
        qint64 answered = 0;
        bool othersAnswered = false;
        bool blamed = false;
    };

    bool refusedAgain(const DeliveryOutcome &outcome, const Sending &sent);
    void followBacklog(const DeliveryOutcome &outcome, qint64 id, qint64 newest);
    void followLine(const DeliveryOutcome &outcome);
    void blameLines();
    DeliveryOutcome::Episode stepOf(const DeliveryOutcome &outcome, bool refusedAgain);
    bool linesFail() const;

    // The failure of the episode under way, as told: its answer and status.
    std::optional<SiteProtocol::Answer> failure;
    int failureStatus = 0;
    // The last refusal, until a post is accepted.
    int refusedStatus = 0;
    Sending refusedWith;

    QHash<QString, LineRecord> records;
    qint64 outcomes = 0;
    // The lines to blame alone, in the order they began to fail, since when and how the first of
    // them last failed.
    QStringList blamed;
    QDateTime blamedSince;
    int blamedStatus = 0;
    Unanswered::Cause blamedCause = Unanswered::Answered;

    bool failing = false;
    bool recovering = false;
    qint64 mark = 0;
    int accepted = 0;
};
