#pragma once

#include <QVector>

// What one endpoint of the site accepted, set against what was sent for it. Documents are known
// by their number in the run's set; a set sent several times over repeats its numbers, so each
// accepted document is matched with the nearest place where its number was sent, next to the
// one matched before it.
struct SequenceComparison
{
    // Number of a document that is none of the run's set.
    static constexpr int unrecognised = -1;

    int expected = 0;
    int accepted = 0;
    int matched = 0;
    // Sent, never accepted.
    int lost = 0;
    // Accepted after a document that was sent later.
    int outOfOrder = 0;
    // Accepted again right after itself: the site's answer to the first post was lost.
    int adjacentDuplicates = 0;
    // Accepted again later, or more times than sent.
    int otherDuplicates = 0;
    int unrecognisedDocuments = 0;
    // Places in the sent sequence (from 0) of the first documents lost, and of the first
    // accepted out of order.
    QVector<int> firstLost;
    QVector<int> firstOutOfOrder;

    static SequenceComparison of(const QVector<int> &sent, const QVector<int> &acceptedDocuments);
};
