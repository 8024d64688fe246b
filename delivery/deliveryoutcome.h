#pragma once

#include "siteprotocol.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

// What became of one attempt to send a post to the results web site.
struct DeliveryOutcome
{
    enum Disposition {
        // The answer is final: the post has left the outbox.
        Done,
        // The site refused the identifier or the password, or sent the post elsewhere (3xx): the
        // post, and those behind it to the same endpoint, wait until the identifier, the password
        // or the site's address change or the user asks again.
        Held,
        // No answer, or the site was busy or failing, or it refused what has changed since: the
        // post is sent again, later or at once.
        WillResend,
    };

    // Why the site gave no complete answer.
    enum Cause {
        Answered,
        NameNotFound,
        ConnectionRefused,
        BadCertificate,
        // Nothing came for Transfer::silenceSeconds.
        Silent,
        // The reply broke off, or had not all come by the deadline.
        Cut,
        // The site's address cannot be used (malformed, not http or https).
        BadAddress,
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
    Cause cause = Answered;
    // The reply had not all come by the deadline.
    bool late = false;
    // Told already: the same refusal as the last one with nothing accepted since, or this endpoint
    // late again without having answered since.
    bool repeated = false;
    Disposition disposition = Done;
    // For a post sent again later: the wait before it goes.
    int retryMs = 0;
    // Posts in the outbox once this one is dealt with.
    int waiting = 0;
};
Q_DECLARE_METATYPE(DeliveryOutcome)
