#pragma once

#include "sequencecomparison.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Sets what the results-site double accepted against what the simulator sent, endpoint by
// endpoint, from the site's request logs and the documents themselves: a document counts as
// delivered only when the site accepted its very text.
namespace DeliveryCheck {

struct Endpoint
{
    QString path;
    SequenceComparison comparison;
    // Answers other than 200 to its posts, by status.
    QMap<int, int> otherAnswers;
    // Where the first faults lie, for a person to look at.
    QString firstFaults;
};

struct Result
{
    QVector<Endpoint> endpoints;
    // Sent documents of no known kind, which are not forwarded.
    int unknownKinds = 0;
    int requests = 0;
    int unreadableLines = 0;
    // Why the check could not be made at all.
    QString error;

    int lost() const;
    int outOfOrder() const;
    int adjacentDuplicates() const;
    // Nothing lost, out of order, accepted twice apart or unknown to the run.
    bool clean() const;
    QStringList describe() const;
};

// The endpoint that takes documents of this kind, empty for no known kind.
QString endpointOf(const QString &kind);

// `documentsFile` holds the simulator's documents, one per line, which it sent `sent` times in
// all, going through the file again and again; `siteLogs` are the site's request logs in the
// order the site ran.
Result check(const QString &documentsFile, int sent, const QStringList &siteLogs);

} // namespace DeliveryCheck
