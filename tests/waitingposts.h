#pragma once

#include "delivery/outbox.h"
#include "testconfig.h"

#include <QVector>

// Leaves ranking documents 0, 1... waiting in the outbox, as a run that ended with the results
// site out of reach would: the next window starts with them.
inline bool leavePostsWaiting(int count)
{
    Outbox outbox;
    QString movedAside;
    QString error;
    if (!outbox.open(TestConfig::outboxFile(), &movedAside, &error))
        return false;
    QVector<Post> posts;
    for (int n = 0; n < count; ++n) {
        const QByteArray document =
            "{\"dataType\":\"ranking\",\"n\":" + QByteArray::number(n) + '}';
        posts.append(
            Post{QStringLiteral("/updateranking.php"), {{QStringLiteral("data"), document}}});
    }
    return outbox.commit(posts, {}, &error).has_value();
}
