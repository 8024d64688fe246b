#include "lines.h"

#include "backoff.h"
#include "curllibrary.h"
#include "curlmulti.h"
#include "formpost.h"
#include "postqueue.h"
#include "siteprotocol.h"
#include "transfer.h"

#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <utility>

Lines::Lines(PostQueue *queue, const QByteArray &caFile, int deadlineMs, Told told, QObject *parent)
    : QObject(parent)
    , queue(queue)
    , told(std::move(told))
    , caFile(caFile)
    , deadlineMs(deadlineMs)
{}

Lines::~Lines()
{
    // The multi handle goes first, while the easy handles it may still hold exist.
    delete multi;
}

void Lines::setSiteAddress(const QString &baseUrl)
{
    this->baseUrl = baseUrl;
    releaseChanged();
}

void Lines::setCredentials(const QString &username, const QString &password)
{
    this->username = username;
    credentials = FormPost::encode(FormPost::Fields{{QStringLiteral("username"), username},
                                                    {QStringLiteral("password"), password}});
}

void Lines::confirmCredentials()
{
    confirmedCredentials = credentials;
    releaseChanged();
}

// A refusal is of what the post was sent with: once the address, or the credentials the user
// confirmed, differ, the post may be taken.
bool Lines::changedSince(const Sending &sent) const
{
    return sent.address != baseUrl ||
           (sent.credentials != credentials && sent.credentials != confirmedCredentials);
}

void Lines::releaseChanged()
{
    for (auto &entry : lines) {
        Line &line = entry.second;
        if (line.held && changedSince(line.sent)) {
            line.held = false;
            sendNext(line);
        }
    }
    reportHeld();
}

void Lines::releaseHeld()
{
    sending = true;
    confirmedCredentials = credentials;
    for (const QString &name : queue->lines()) {
        Line &line = lineOf(name);
        line.held = false;
        sendNext(line);
    }
    reportHeld();
}

void Lines::sendAll()
{
    for (const QString &name : queue->lines())
        sendNext(lineOf(name));
}

void Lines::reportHeld()
{
    int held = 0;
    for (const auto &entry : lines) {
        if (entry.second.held)
            held += queue->count(entry.first);
    }
    if (held != heldReported)
        emit heldChanged(heldReported = held);
}

bool Lines::sendsUpTo(qint64 id) const
{
    for (const QString &name : queue->lines()) {
        const auto line = lines.find(name);
        const bool held = line != lines.end() && line->second.held;
        const std::optional<qint64> first = queue->first(name);
        if (!held && first && *first <= id)
            return true;
    }
    return false;
}

Lines::Line &Lines::lineOf(const QString &name)
{
    Line &line = lines[name];
    if (!line.retryTimer) {
        line.name = name;
        line.retryTimer = new QTimer(this);
        line.retryTimer->setSingleShot(true);
        connect(line.retryTimer, &QTimer::timeout, this, [this, &line] { sendNext(line); });
        line.expiryTimer = new QTimer(this);
        // Often enough for the clock, and for a deadline to be kept within a tenth.
        line.expiryTimer->setInterval(std::min(250, deadlineMs / 10));
        connect(line.expiryTimer, &QTimer::timeout, this, [this, &line] { giveUpExpired(line); });
    }
    return line;
}

void Lines::sendNext(Line &line)
{
    if (!sending || line.busy || line.held || line.retryTimer->isActive())
        return;
    // Loaded with the first request, so that an application that sends nothing does not load the
    // network library and the TLS library's tables. Without the library, the posts wait for it.
    QString error;
    if (!CurlLibrary::load(&error)) {
        qWarning().noquote() << "Cannot load libcurl:" << error;
        backOff(line, false);
        return;
    }
    const std::optional<Outbox::Entry> next = queue->next(line.name, &error);
    if (!next) {
        if (error.isEmpty())
            return;
        if (!line.unreadable) {
            line.unreadable = true;
            qWarning().noquote() << "Cannot read post" << queue->first(line.name).value_or(0)
                                 << "from the outbox:" << error;
            emit postUnreadable(error);
        }
        backOff(line, false);
        return;
    }
    line.unreadable = false;
    const Outbox::Entry &post = *next;
    if (!multi)
        multi = new CurlMulti([this](CURL *easy, CURLcode result) {
            for (auto &entry : lines) {
                if (entry.second.transfer && entry.second.transfer->handle() == easy) {
                    transferEnded(entry.second, result);
                    return;
                }
            }
        });
    if (!line.transfer)
        line.transfer = std::make_unique<Transfer>(&line.clock, deadlineMs);
    if (line.path != post.path || line.urlBase != baseUrl) {
        const QUrl url = FormPost::url(baseUrl, post.path);
        line.url = url.toString();
        line.encodedUrl = url.toEncoded();
        line.urlBase = baseUrl;
        line.path = post.path;
    }
    line.id = post.id;
    line.username = username;
    line.size = post.fields.size();
    line.sent = {baseUrl, credentials};
    line.transfer->prepare(line.encodedUrl,
                           post.fields.isEmpty() ? credentials : QByteArray(credentials + '&'),
                           post.fields, caFile);
    line.busy = true;
    multi->add(line.transfer->handle());
    if (!line.expiryTimer->isActive())
        line.expiryTimer->start();
    // While the site answers, the next post is made ready to leave.
    queue->prepareNext(line.name);
}

// A reply that came while the process was not running is taken first: only then is a request
// past its silence or its deadline given up.
void Lines::giveUpExpired(Line &line)
{
    const qint64 now = line.clock.now();
    if (!line.busy) {
        line.expiryTimer->stop();
        return;
    }
    if (line.transfer->expiry(now) == Transfer::Expiry::None)
        return;
    multi->readWaiting();
    const Transfer::Expiry why = line.busy ? line.transfer->expiry(now) : Transfer::Expiry::None;
    if (why == Transfer::Expiry::None)
        return;
    line.transfer->giveUp(why);
    multi->abandon(line.transfer->handle(), CURLE_OPERATION_TIMEDOUT);
}

void Lines::backOff(Line &line, bool wakeable)
{
    line.retryMs = Backoff::after(line.retryMs);
    line.wakeable = wakeable && line.retryMs > line.wokenAtMs;
    line.retryTimer->start(line.retryMs);
}

void Lines::transferEnded(Line &line, CURLcode result)
{
    line.busy = false;
    DeliveryOutcome outcome = outcomeOf(line, result);
    settle(line, outcome);
    // The line's next post leaves before this one's outcome is told: the round trips of a line are
    // a chain, and the telling is off it.
    const Sending sent = line.sent;
    const qint64 id = line.id;
    sendNext(line);
    told(outcome, sent, id);
    if (outcome.answer == SiteProtocol::Answer::Accepted)
        wakeAfterNoAnswer();
    reportHeld();
    emit settled();
}

DeliveryOutcome Lines::outcomeOf(Line &line, CURLcode result)
{
    const Transfer *transfer = line.transfer.get();
    DeliveryOutcome outcome;
    outcome.path = line.path;
    outcome.url = line.url;
    outcome.username = line.username;
    outcome.size = line.size;
    outcome.status = transfer->status(result);
    outcome.body = transfer->replyBody();
    outcome.replySize = transfer->replySize();
    outcome.error = transfer->error(result);
    outcome.cause = transfer->cause(result);
    outcome.late = transfer->late(result);
    outcome.answer = SiteProtocol::answerOf(outcome.status);
    if (outcome.late) {
        // Said once until the line answers: it is sent again after each wait.
        if (!line.late)
            qWarning().noquote() << "No whole reply from" << outcome.url << "within"
                                 << deadlineMs / 1000.0 << "s; sent again until it comes";
        line.late = true;
    } else if (outcome.status == 0) {
        qDebug() << "No answer from" << outcome.url << ":" << outcome.error;
    } else {
        line.late = false;
    }
    return outcome;
}

// What the answer does to the post and its line: it leaves; it is held with those behind it,
// unless what it was sent with changed while it was on its way, and it goes again at once; or it
// goes again after a wait.
void Lines::settle(Line &line, DeliveryOutcome &outcome)
{
    if (SiteProtocol::isFinal(outcome.answer)) {
        outcome.disposition = DeliveryOutcome::Done;
        line.retryMs = 0;
        line.wokenAtMs = 0;
        queue->answered(line.name);
    } else if (SiteProtocol::stopsLine(outcome.answer)) {
        line.retryMs = 0;
        line.wokenAtMs = 0;
        line.held = !changedSince(line.sent);
        outcome.disposition = line.held ? DeliveryOutcome::Held : DeliveryOutcome::WillResend;
        queue->returned(line.name);
    } else {
        outcome.disposition = DeliveryOutcome::WillResend;
        backOff(line, outcome.status == 0);
        outcome.retryMs = line.retryMs;
        queue->returned(line.name);
    }
    outcome.waiting = queue->waiting();
}

// The site answers: what waits after no answer may be through now. What the site answered with
// a failure keeps its wait, and each wait is cut short once only, so that a post that keeps
// failing does not go with every success of another line.
void Lines::wakeAfterNoAnswer()
{
    for (auto &entry : lines) {
        Line &line = entry.second;
        if (line.wakeable && line.retryTimer->isActive()) {
            line.wakeable = false;
            line.wokenAtMs = line.retryMs;
            line.retryTimer->stop();
            sendNext(line);
        }
    }
}
