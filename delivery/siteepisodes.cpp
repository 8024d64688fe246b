#include "siteepisodes.h"

#include <QVector>

#include <algorithm>
#include <utility>

void SiteEpisodes::stamp(DeliveryOutcome &outcome, qint64 id, const Sending &sent, qint64 newest)
{
    const bool again = refusedAgain(outcome, sent);
    followBacklog(outcome, id, newest);
    followLine(outcome);
    outcome.episode = stepOf(outcome, again);
    outcome.failingLines = blamed;
    outcome.failingSince = blamedSince;
    outcome.failingStatus = blamedStatus;
    outcome.failingCause = blamedCause;
}

// The same refusal as the last one, of the same address and credentials, with nothing accepted
// since: told already.
bool SiteEpisodes::refusedAgain(const DeliveryOutcome &outcome, const Sending &sent)
{
    if (outcome.answer == SiteProtocol::Answer::Accepted)
        refusedStatus = 0;
    if (outcome.disposition != DeliveryOutcome::Held)
        return false;
    const bool again = refusedStatus == outcome.status && refusedWith == sent;
    refusedStatus = outcome.status;
    refusedWith = sent;
    return again;
}

void SiteEpisodes::followBacklog(const DeliveryOutcome &outcome, qint64 id, qint64 newest)
{
    if (outcome.disposition != DeliveryOutcome::Done) {
        failing = true;
    } else if (failing) {
        failing = false;
        recovering = true;
        mark = newest;
    }
    if (recovering && outcome.answer == SiteProtocol::Answer::Accepted && id <= mark)
        ++accepted;
}

void SiteEpisodes::renumbered(qint64 newest)
{
    if (recovering)
        mark = newest;
}

std::optional<qint64> SiteEpisodes::backlogMark() const
{
    if (!recovering || failing)
        return std::nullopt;
    return mark;
}

int SiteEpisodes::endBacklog()
{
    recovering = false;
    return std::exchange(accepted, 0);
}

// A line is to blame alone once it fails again after another line answered during its failure:
// the site itself answers. When every line that answered since then fails in turn, the whole site
// is to blame again, and the lines must show it anew.
void SiteEpisodes::followLine(const DeliveryOutcome &outcome)
{
    const QString line = SiteProtocol::lineOf(outcome.path);
    LineRecord &record = records[line];
    ++outcomes;
    // A refusal is an answer too: the line works, whatever the site thinks of the post.
    if (outcome.answer != SiteProtocol::Answer::NoAnswer &&
        outcome.answer != SiteProtocol::Answer::Failing) {
        record = LineRecord{};
        record.answered = outcomes;
        for (auto it = records.begin(); it != records.end(); ++it) {
            if (it.key() != line && it->failingFrom != 0)
                it->othersAnswered = true;
        }
    } else {
        if (record.failingFrom == 0) {
            record.failingFrom = outcomes;
            record.failingAt = QDateTime::currentDateTime();
        } else if (record.othersAnswered) {
            record.blamed = true;
        }
        record.status = outcome.status;
        record.cause = outcome.cause;
    }
    blameLines();
}

void SiteEpisodes::blameLines()
{
    qint64 firstFailure = 0;
    qint64 lastAnswer = 0;
    for (const LineRecord &each : std::as_const(records)) {
        if (each.failingFrom == 0)
            lastAnswer = std::max(lastAnswer, each.answered);
        else if (firstFailure == 0 || each.failingFrom < firstFailure)
            firstFailure = each.failingFrom;
    }
    const bool othersAnswer = firstFailure != 0 && lastAnswer > firstFailure;
    QVector<QPair<qint64, QString>> order;
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (!othersAnswer) {
            it->othersAnswered = false;
            it->blamed = false;
        }
        if (it->blamed)
            order.append({it->failingFrom, it.key()});
    }
    std::sort(order.begin(), order.end());
    blamed.clear();
    for (const auto &each : std::as_const(order))
        blamed.append(each.second);
    const LineRecord first = order.isEmpty() ? LineRecord{} : records.value(order.first().second);
    blamedSince = first.failingAt;
    blamedStatus = first.status;
    blamedCause = first.cause;
}

bool SiteEpisodes::linesFail() const
{
    return std::any_of(records.cbegin(), records.cend(),
                       [](const LineRecord &record) { return record.failingFrom != 0; });
}

// A failure begins an episode unless it is like the last one; a refusal of other credentials or
// another address is new to the user. A final answer ends it, unless lines still fail while the
// site answers.
DeliveryOutcome::Episode SiteEpisodes::stepOf(const DeliveryOutcome &outcome, bool refusedAgain)
{
    using Episode = DeliveryOutcome::Episode;
    if (SiteProtocol::isFinal(outcome.answer)) {
        const bool unanswered =
            failure == SiteProtocol::Answer::NoAnswer || failure == SiteProtocol::Answer::Failing;
        if (unanswered && linesFail())
            return Episode::GoesOn;
        const bool ends = failure.has_value();
        failure.reset();
        failureStatus = 0;
        return ends ? Episode::Ends : Episode::None;
    }
    const bool refusal = SiteProtocol::stopsLine(outcome.answer);
    // Refused with what has changed since: it goes again at once.
    if (refusal && outcome.disposition == DeliveryOutcome::WillResend)
        return Episode::None;
    const bool begins =
        failure != outcome.answer || failureStatus != outcome.status || (refusal && !refusedAgain);
    failure = outcome.answer;
    failureStatus = outcome.status;
    return begins ? Episode::Begins : Episode::GoesOn;
}
