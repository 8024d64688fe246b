#pragma once

#include "siteprotocol.h"
#include "unanswered.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What became of one attempt to send a post to the results web site.
struct DeliveryOutcome
{
    enum Disposition {
        // The answer is final: the post has left the outbox.
        Done,
        // The site refused the identifier or the password, or sent the post elsewhere (3xx): the
        // post, and those behind it on its line, are held until the identifier, the password or
        // the site's address change or the user asks again.
        Held,
        // No answer, or the site was busy or failing, or it refused what has changed since: the
        // post is sent again, later or at once.
        WillResend,
    };

    // Where the outcome leaves the site's episode: from a post the site did not take to the next
    // final answer of every line that failed meanwhile.
    enum class Episode {
        // None is under way and none begins; or a refusal of what has changed since, sent again
        // at once, which is no part of any.
        None,
        // The first failure of its kind and status, or a refusal of other credentials or another
        // address: to be told.
        Begins,
        // A failure like the last, or a final answer while lines still fail alone.
        GoesOn,
        // The site answers again.
        Ends,
    };

    QString path;
    // The request's address, as text.
    QString url;
    // The identifier the post was sent with.
    QString username;
    // Bytes of the post's fields after the identifier and the password.
    qint64 size = 0;
    // The HTTP status, or 0 when the site gave no complete answer.
    int status = 0;
    // The beginning of the reply body, of replySize bytes in all.
    QByteArray body;
    qint64 replySize = 0;
    SiteProtocol::Answer answer = SiteProtocol::Answer::NoAnswer;
    // Why there was no answer, when status is 0, in the transfer's words and in one word.
    QString error;
    Unanswered::Cause cause = Unanswered::Answered;
    // The reply had not all come by the deadline.
    bool late = false;
    Disposition disposition = Done;
    // For a post sent again later: the wait before it goes.
    int retryMs = 0;
    // Posts in the outbox once this one is dealt with.
    int waiting = 0;

    Episode episode = Episode::None;
    // While the site is unreachable or failing: the lines (their paths, in the order they began to
    // fail) whose posts fail while another line has answered since, since when the first of them
    // fails and how it last failed (its status, or 0 and the cause). Empty when nothing shows the
    // rest of the site answering.
    QStringList failingLines;
    QDateTime failingSince;
    int failingStatus = 0;
    Unanswered::Cause failingCause = Unanswered::Answered;
};
Q_DECLARE_METATYPE(DeliveryOutcome)
