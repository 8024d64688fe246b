#include "sequencecomparison.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>

namespace {

const int placesShown = 5;

} // namespace

SequenceComparison SequenceComparison::of(const QVector<int> &sent,
                                          const QVector<int> &acceptedDocuments)
{
    SequenceComparison result;
    result.expected = sent.size();
    result.accepted = acceptedDocuments.size();

    QHash<int, QVector<int>> placesOf;
    for (int place = 0; place < sent.size(); ++place)
        placesOf[sent.at(place)].append(place);
    QVector<bool> taken(sent.size(), false);

    int previous = -1;
    int latest = -1;
    int previousDocument = unrecognised;
    for (const int document : acceptedDocuments) {
        const auto places = placesOf.constFind(document);
        if (document == unrecognised || places == placesOf.cend()) {
            ++result.unrecognisedDocuments;
            continue;
        }
        // The nearest place to the one after the previous match; a taken place there means the
        // document came again rather than that one further off was meant.
        const int wanted = previous + 1;
        const auto after = std::lower_bound(places->cbegin(), places->cend(), wanted);
        int nearest = after != places->cend() ? *after : -1;
        if (after != places->cbegin()) {
            const int before = *(after - 1);
            const int distance = wanted - before;
            if (nearest < 0 || distance < nearest - wanted ||
                (distance == nearest - wanted && taken.at(nearest) && !taken.at(before)))
                nearest = before;
        }
        if (taken.at(nearest)) {
            ++(document == previousDocument ? result.adjacentDuplicates : result.otherDuplicates);
            continue;
        }
        taken[nearest] = true;
        ++result.matched;
        if (nearest < latest) {
            ++result.outOfOrder;
            if (result.firstOutOfOrder.size() < placesShown)
                result.firstOutOfOrder.append(nearest);
        }
        latest = std::max(latest, nearest);
        previous = nearest;
        previousDocument = document;
    }
    for (int place = 0; place < taken.size(); ++place) {
        if (taken.at(place))
            continue;
        ++result.lost;
        if (result.firstLost.size() < placesShown)
            result.firstLost.append(place);
    }
    return result;
}
