#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// What became of one attempt to send a post to the results web site.
struct DeliveryOutcome
{
    enum Disposition {
        // The answer is final: the post has left the outbox.
        Done,
        // The site refused the identifier or the password: the post, and those behind it to the
        // same endpoint, wait until they change or the user asks again.
        Held,
        // No answer, or the site was busy or failing: the post is sent again later.
        WillResend,
    };

    QString path;
    // The request's address, as text.
    QString url;
    // The HTTP status, or 0 when the site gave no complete answer.
    int status = 0;
    QByteArray body;
    // Why there was no answer, when status is 0.
    QString error;
    Disposition disposition = Done;
    // Posts in the outbox once this one is dealt with.
    int waiting = 0;
};
Q_DECLARE_METATYPE(DeliveryOutcome)
