#include "deliveryengine.h"

#include "curlmulti.h"
#include "outboxcheckpointer.h"
#include "outboxsyncer.h"
#include "siteprotocol.h"
#include "transfer.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <utility>

namespace {

QByteArray &trustedCertificates()
{
    static QByteArray file;
    return file;
}

int &replyDeadline()
{
    static int milliseconds = Transfer::deadlineMs;
    return milliseconds;
}

DeliveryOutcome::Disposition dispositionOf(SiteProtocol::Answer answer)
{
    switch (answer) {
    case SiteProtocol::Answer::NoAnswer:
    case SiteProtocol::Answer::Failing:
        return DeliveryOutcome::WillResend;
    // Sent elsewhere, or refused to this identifier and password: the posts behind would be too.
    case SiteProtocol::Answer::Moved:
    case SiteProtocol::Answer::CredentialsRefused:
        return DeliveryOutcome::Held;
    case SiteProtocol::Answer::Accepted:
    case SiteProtocol::Answer::Refused:
        break;
    }
    return DeliveryOutcome::Done;
}

} // namespace

DeliveryEngine::DeliveryEngine(QObject *parent)
    : QObject(parent)
    , commitTimer(new QTimer(this))
    , shrinkTimer(new QTimer(this))
    , reopenTimer(new QTimer(this))
    , syncRetryTimer(new QTimer(this))
    , caFile(trustedCertificates())
    , deadlineMs(replyDeadline())
{
    qRegisterMetaType<Post>();
    qRegisterMetaType<Document>();
    qRegisterMetaType<DeliveryOutcome>();
    qRegisterMetaType<RejectedDocument>();
    // What comes in while the thread is busy is committed together, in one transaction.
    commitTimer->setSingleShot(true);
    commitTimer->setInterval(0);
    connect(commitTimer, &QTimer::timeout, this, &DeliveryEngine::commit);
    reopenTimer->setSingleShot(true);
    connect(reopenTimer, &QTimer::timeout, this, &DeliveryEngine::openFile);
    syncRetryTimer->setSingleShot(true);
    connect(syncRetryTimer, &QTimer::timeout, this, &DeliveryEngine::syncJournal);
    shrinkTimer->setSingleShot(true);
    connect(shrinkTimer, &QTimer::timeout, this, [this] {
        if (waitingPosts == 0 && incoming.isEmpty() && outbox.shrink())
            shrinkTimer->start(0);
    });
}

DeliveryEngine::~DeliveryEngine()
{
    // Posts taken in and not yet committed are committed now: they must survive the end. Those
    // kept in memory for want of the file get a last chance to reach it.
    if (started && !onFile)
        openFile();
    if (started)
        commit();
    // The multi handle goes first, while the easy handles it may still hold exist.
    delete multi;
    if (syncThread) {
        syncThread->quit();
        syncThread->wait();
        delete syncThread;
        // The last commits are put on the disk here, the syncer's thread having ended.
        QString error;
        if (committedMark > syncedMark && !OutboxSyncer(outbox.journalFile()).syncNow(&error))
            qWarning().noquote() << "Cannot sync the outbox's journal:" << error;
    }
    if (checkpointThread) {
        checkpointThread->quit();
        checkpointThread->wait();
        delete checkpointThread;
    }
}

void DeliveryEngine::setTrustedCertificates(const QString &file)
{
    trustedCertificates() = QFile::encodeName(file);
}

void DeliveryEngine::setReplyDeadline(int milliseconds)
{
    replyDeadline() = milliseconds;
}

void DeliveryEngine::start(const QString &outboxFile, qint64 limitBytes)
{
    started = true;
    this->outboxFile = outboxFile;
    this->limitBytes = limitBytes;
    QString error;
    outbox.open(QStringLiteral(":memory:"), nullptr, &error);
    openFile();
}

// Opens the outbox's file. What was taken in meanwhile, in memory, joins it after the posts it
// holds, which are older, and those go first.
void DeliveryEngine::openFile()
{
    Outbox file;
    QString movedAside;
    QString error;
    QVector<Outbox::Entry> older;
    std::optional<QHash<qint64, qint64>> moved;
    if (file.open(outboxFile, &movedAside, &error)) {
        older = file.waiting();
        commit();
        moved = file.adopt(outbox, &error);
    }
    if (!movedAside.isEmpty())
        qWarning().noquote() << "Damaged outbox moved aside to" << movedAside;
    if (!moved) {
        if (!fileFailing) {
            fileFailing = true;
            const QFileInfo info(outboxFile);
            holdForFile =
                info.size() > 0 || QFileInfo(outboxFile + QStringLiteral("-wal")).size() > 0;
            qWarning().noquote() << "Cannot open the outbox" << outboxFile << ":" << error
                                 << "- kept as it is and tried again";
            emit outboxOpened(0, movedAside, error);
        }
        reopenMs = reopenMs == 0 ? firstRetryMs : std::min(2 * reopenMs, lastRetryMs);
        reopenTimer->start(reopenMs);
        updateFull();
        return;
    }
    if (fileFailing)
        qInfo().noquote() << "Outbox open again," << older.size() << "posts waited in it";
    outbox.swap(file);
    onFile = true;
    fileFailing = false;
    reopenMs = 0;
    adoptIds(*moved, older);
    startCheckpointer();
    startSyncer();
    emit outboxOpened(older.size(), movedAside, QString());
    updateFull();
    releaseCredits();
    for (auto &entry : lines)
        sendNext(entry.second);
    reportHeld();
    shrinkWhenQuiet();
}

// The posts of the memory outbox have new ids in the file, where its own posts come first; a post
// already in flight stays at the head of its line.
void DeliveryEngine::adoptIds(const QHash<qint64, qint64> &moved,
                              const QVector<Outbox::Entry> &older)
{
    std::map<const Line *, size_t> next;
    for (auto &entry : lines) {
        Line &line = entry.second;
        for (qint64 &id : line.ids)
            id = moved.value(id);
        next[&line] = line.busy && !line.ids.empty() ? 1 : 0;
    }
    for (const Outbox::Entry &entry : older) {
        Line &line = lineOf(entry.path);
        size_t &at = next[&line];
        line.ids.insert(line.ids.begin() + qsizetype(at++), entry.id);
        lastId = std::max(lastId, entry.id);
    }
    for (const auto &held : std::as_const(heldForFile))
        lineOf(held.first).ids.push_back(moved.value(held.second));
    heldForFile.clear();
    holdForFile = false;
    for (qint64 &id : finalIds)
        id = moved.value(id);
    QHash<qint64, Outbox::Entry> renamed;
    for (auto post = fresh.cbegin(); post != fresh.cend(); ++post) {
        Outbox::Entry entry = post.value();
        entry.id = moved.value(post.key());
        renamed.insert(entry.id, entry);
    }
    fresh = renamed;
    for (qint64 id : moved)
        lastId = std::max(lastId, id);
    waitingPosts += older.size();
    if (recovering)
        backlogMark = lastId;
}

void DeliveryEngine::startCheckpointer()
{
    checkpointThread = new QThread;
    checkpointer = new OutboxCheckpointer(outboxFile);
    checkpointer->moveToThread(checkpointThread);
    connect(checkpointThread, &QThread::finished, checkpointer, &QObject::deleteLater);
    checkpointThread->start();
    QMetaObject::invokeMethod(checkpointer, &OutboxCheckpointer::start);
    OutboxCheckpointer *copier = checkpointer;
    outbox.setJournalGrowing([copier] {
        QMetaObject::invokeMethod(copier, &OutboxCheckpointer::checkpoint, Qt::QueuedConnection);
    });
}

void DeliveryEngine::startSyncer()
{
    outbox.deferSyncs();
    syncThread = new QThread;
    syncer = new OutboxSyncer(outbox.journalFile());
    syncer->moveToThread(syncThread);
    connect(syncThread, &QThread::finished, syncer, &QObject::deleteLater);
    connect(syncer, &OutboxSyncer::synced, this, &DeliveryEngine::journalSynced);
    connect(syncer, &OutboxSyncer::failed, this,
            [this](qint64, const QString &error) { journalSyncFailed(error); });
    syncThread->start();
}

void DeliveryEngine::setSiteAddress(const QString &baseUrl)
{
    this->baseUrl = baseUrl;
    releaseChanged();
}

void DeliveryEngine::setCredentials(const QString &username, const QString &password)
{
    this->username = username;
    credentials = FormPost::encode(FormPost::Fields{{QStringLiteral("username"), username},
                                                    {QStringLiteral("password"), password}});
}

void DeliveryEngine::confirmCredentials()
{
    confirmedCredentials = credentials;
    releaseChanged();
}

// A refusal is of what the post was sent with: once the address, or the credentials the user
// confirmed, differ, the post may be taken.
bool DeliveryEngine::changedSince(const Sending &sent) const
{
    return sent.address != baseUrl ||
           (sent.credentials != credentials && sent.credentials != confirmedCredentials);
}

void DeliveryEngine::releaseChanged()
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

void DeliveryEngine::submit(const Post &post)
{
    enqueue({post, -1});
}

void DeliveryEngine::forward(const Document &document)
{
    const QString path = SiteProtocol::pathFor(document.kind);
    if (path.isEmpty()) {
        qDebug("Unknown document type");
        emit documentTaken(document.text.size());
        emit documentRejected({RejectedDocument::UnknownKind, document.text.size(), document.kind});
        return;
    }
    enqueue({{path, {{QStringLiteral("data"), document.text}}}, int(document.text.size())});
}

void DeliveryEngine::releaseHeld()
{
    sending = true;
    confirmedCredentials = credentials;
    for (auto &entry : lines) {
        entry.second.held = false;
        sendNext(entry.second);
    }
    reportHeld();
}

void DeliveryEngine::reportHeld()
{
    int held = 0;
    for (const auto &entry : lines) {
        if (entry.second.held)
            held += int(entry.second.ids.size());
    }
    if (held != heldReported)
        emit heldChanged(heldReported = held);
}

void DeliveryEngine::enqueue(const Incoming &post)
{
    shrinkTimer->stop();
    incoming.append(post);
    if (!commitTimer->isActive())
        commitTimer->start();
}

// Adds what came in and removes what the site has answered, in one transaction, then sends.
void DeliveryEngine::commit()
{
    if (incoming.isEmpty() && finalIds.isEmpty())
        return;
    QString error;
    if (writeFailing && onFile && !makeRoom(&error)) {
        commitTimer->start(firstRetryMs);
        return;
    }
    QVector<Post> posts;
    posts.reserve(incoming.size());
    for (const Incoming &post : std::as_const(incoming))
        posts.append(post.post);
    const std::optional<QVector<qint64>> ids = outbox.commit(posts, finalIds, &error);
    if (!ids) {
        // Nothing is lost: it is all tried again, and the stream waits meanwhile.
        reportWriteFailure(writeFailing, error);
        writeFailing = true;
        commitTimer->start(firstRetryMs);
        return;
    }
    writeFailing = false;
    finalIds.clear();
    Committed committed{0, std::exchange(incoming, {}), *ids};
    if (!committed.posts.isEmpty()) {
        // Asked first, so that the disk works while the posts are encoded.
        if (syncer) {
            committed.mark = ++committedMark;
            syncJournal();
        }
        for (int i = 0; i < committed.posts.size() && freshBytes < freshBound; ++i) {
            // Kept in memory, within a bound, so that a burst is not read back from the disk.
            const Post &post = committed.posts.at(i).post;
            Outbox::Entry entry{committed.ids.at(i), post.path, FormPost::encode(post.fields)};
            if (freshBytes + entry.fields.size() <= freshBound) {
                freshBytes += entry.fields.size();
                fresh.insert(entry.id, entry);
            }
        }
        if (syncer)
            unsynced.push_back(std::move(committed));
        else
            admit(committed);
    }
    sendWhatWaits();
}

// A disk that frees a little room between failures is still one episode for the user.
void DeliveryEngine::reportWriteFailure(bool alreadyFailing, const QString &error)
{
    const bool newEpisode = !alreadyFailing && (!lastWriteFailure.isValid() ||
                                                lastWriteFailure.hasExpired(lastRetryMs));
    lastWriteFailure.start();
    if (newEpisode) {
        qWarning().noquote() << "Cannot write the outbox:" << error;
        emit outboxWriteFailed(error);
    }
}

// The posts are on the disk: they join their lines, and their documents are taken.
void DeliveryEngine::admit(const Committed &committed)
{
    for (int i = 0; i < committed.posts.size(); ++i) {
        const qint64 id = committed.ids.at(i);
        const Incoming &post = committed.posts.at(i);
        lastId = id;
        ++waitingPosts;
        if (holdForFile)
            heldForFile.append({post.post.path, id});
        else
            lineOf(post.post.path).ids.push_back(id);
        if (post.documentSize >= 0) {
            heldCredits.push_back(post.documentSize);
            emit documentForwarded(waitingPosts);
        }
    }
}

void DeliveryEngine::syncJournal()
{
    if (syncing || syncRetryTimer->isActive() || syncedMark >= committedMark)
        return;
    syncing = true;
    OutboxSyncer *disk = syncer;
    const qint64 mark = committedMark;
    QMetaObject::invokeMethod(disk, [disk, mark] { disk->sync(mark); });
}

void DeliveryEngine::journalSynced(qint64 mark)
{
    syncing = false;
    syncFailing = false;
    syncedMark = mark;
    while (!unsynced.empty() && unsynced.front().mark <= mark) {
        admit(unsynced.front());
        unsynced.pop_front();
    }
    syncJournal();
    sendWhatWaits();
}

// Nothing it covers leaves before a sync succeeds; the stream waits meanwhile.
void DeliveryEngine::journalSyncFailed(const QString &error)
{
    syncing = false;
    reportWriteFailure(syncFailing, error);
    syncFailing = true;
    syncRetryTimer->start(firstRetryMs);
}

void DeliveryEngine::sendWhatWaits()
{
    updateFull();
    releaseCredits();
    for (auto &entry : lines)
        sendNext(entry.second);
    shrinkWhenQuiet();
}

// After the disk refused a commit, the journal is copied into the database and emptied before it
// takes more posts, and the posts that left meanwhile are removed a few at a time, the journal
// emptied after each batch. Else the journal, full of what the failed commits wrote, takes the
// room back as soon as there is some, and a journal that cannot be copied for want of room
// refuses every commit.
bool DeliveryEngine::makeRoom(QString *error)
{
    if (!outbox.truncateJournal())
        return false;
    while (!finalIds.isEmpty()) {
        const QVector<qint64> batch = finalIds.mid(0, removalBatch);
        if (!outbox.commit({}, batch, error))
            return false;
        finalIds.remove(0, batch.size());
        if (!outbox.truncateJournal())
            return false;
    }
    return true;
}

void DeliveryEngine::updateFull()
{
    // Room again only well under the bound, so that a stream held at the bound does not turn the
    // state over at every post.
    const qint64 bound = onFile ? limitBytes : std::min(limitBytes, memoryBound);
    const bool nowFull = full ? outbox.bytes() >= bound / 10 * 9 : outbox.bytes() > bound;
    if (nowFull != full) {
        full = nowFull;
        emit outboxFull(full);
    }
}

void DeliveryEngine::shrinkWhenQuiet()
{
    // Once an outage's backlog has gone and things are quiet, so does the room it took on the
    // disk, step by step so that a new post never waits long behind it.
    if (waitingPosts > 0 || !incoming.isEmpty() || !finalIds.isEmpty() || !unsynced.empty())
        shrinkTimer->stop();
    else if (!shrinkTimer->isActive())
        shrinkTimer->start(quietMs);
}

DeliveryEngine::Line &DeliveryEngine::lineOf(const QString &path)
{
    Line &line = lines[SiteProtocol::queueOf(path)];
    if (!line.retryTimer) {
        line.retryTimer = new QTimer(this);
        line.retryTimer->setSingleShot(true);
        connect(line.retryTimer, &QTimer::timeout, this, [this, &line] { sendNext(line); });
    }
    return line;
}

void DeliveryEngine::sendNext(Line &line)
{
    if (!sending || line.busy || line.held || line.retryTimer->isActive() || line.ids.empty())
        return;
    const std::optional<Outbox::Entry> taken = takePost(line);
    if (!taken)
        return;
    const Outbox::Entry &post = *taken;
    // Made with the first request, so that an application that sends nothing does not load the
    // TLS library's tables.
    if (!multi)
        multi = new CurlMulti([this](CURL *easy, CURLcode result) { transferEnded(easy, result); });
    if (!line.transfer)
        line.transfer = std::make_unique<Transfer>(deadlineMs);
    QByteArray body;
    body.reserve(credentials.size() + 1 + post.fields.size());
    body += credentials;
    if (!post.fields.isEmpty()) {
        body += '&';
        body += post.fields;
    }
    const QUrl url = FormPost::url(baseUrl, post.path);
    line.url = url.toString();
    line.path = post.path;
    line.username = username;
    line.size = post.fields.size();
    line.sent = {baseUrl, credentials};
    line.transfer->prepare(url.toEncoded(), body, caFile);
    line.busy = true;
    multi->add(line.transfer->handle());
}

// The line's first post, from memory or from the outbox. A post that cannot be read stays and is
// tried again later; one no longer there is passed over, and said to be.
std::optional<Outbox::Entry> DeliveryEngine::takePost(Line &line)
{
    while (!line.ids.empty()) {
        const qint64 id = line.ids.front();
        Outbox::Entry post = fresh.take(id);
        freshBytes -= post.fields.size();
        if (post.id != 0)
            return post;
        QString error;
        std::optional<Outbox::Entry> stored = outbox.load(id, &error);
        if (stored) {
            line.unreadable = false;
            return stored;
        }
        if (!error.isEmpty()) {
            if (!line.unreadable) {
                line.unreadable = true;
                qWarning().noquote() << "Cannot read post" << id << "from the outbox:" << error;
                emit postUnreadable(error);
            }
            backOff(line, false);
            return std::nullopt;
        }
        qWarning() << "Post" << id << "missing from the outbox: passed over";
        line.ids.pop_front();
        --waitingPosts;
        emit postMissing(waitingPosts);
    }
    checkBacklog();
    shrinkWhenQuiet();
    return std::nullopt;
}

void DeliveryEngine::backOff(Line &line, bool wakeable)
{
    line.retryMs = line.retryMs == 0 ? firstRetryMs : std::min(2 * line.retryMs, lastRetryMs);
    line.wakeable = wakeable && line.retryMs > line.wokenAtMs;
    line.retryTimer->start(line.retryMs);
}

void DeliveryEngine::transferEnded(CURL *easy, CURLcode result)
{
    Transfer *transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    auto found = std::find_if(lines.begin(), lines.end(), [transfer](const auto &entry) {
        return entry.second.transfer.get() == transfer;
    });
    if (found == lines.end())
        return;
    Line &line = found->second;
    line.busy = false;
    const qint64 id = line.ids.front();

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
    outcome.disposition = dispositionOf(outcome.answer);
    if (outcome.late) {
        // Said once until the endpoint answers: it is sent again after each wait.
        outcome.repeated = line.late;
        if (!line.late)
            qWarning().noquote() << "No whole reply from" << outcome.url << "within"
                                 << deadlineMs / 1000.0 << "s; sent again until it comes";
        line.late = true;
    } else if (outcome.status == 0) {
        qDebug() << "No answer from" << outcome.url << ":" << outcome.error;
    } else {
        line.late = false;
    }

    switch (outcome.disposition) {
    case DeliveryOutcome::Done:
        line.ids.pop_front();
        line.retryMs = 0;
        line.wokenAtMs = 0;
        finalIds.append(id);
        --waitingPosts;
        break;
    case DeliveryOutcome::Held:
        line.retryMs = 0;
        line.wokenAtMs = 0;
        // Changed while the post was on its way: it goes again at once with what changed.
        if (changedSince(line.sent)) {
            outcome.disposition = DeliveryOutcome::WillResend;
            break;
        }
        line.held = true;
        outcome.repeated = refusedStatus == outcome.status && refusedWith == line.sent;
        refusedStatus = outcome.status;
        refusedWith = line.sent;
        break;
    case DeliveryOutcome::WillResend:
        backOff(line, outcome.status == 0);
        outcome.retryMs = line.retryMs;
        break;
    }
    outcome.waiting = waitingPosts;

    // An episode lasts from a post the site did not take (no answer, failing, held) to its next
    // final answer; the posts that waited meanwhile are then followed until they are through.
    if (outcome.disposition != DeliveryOutcome::Done) {
        failing = true;
    } else if (failing) {
        failing = false;
        recovering = true;
        backlogMark = lastId;
    }
    const bool accepted = outcome.answer == SiteProtocol::Answer::Accepted;
    if (recovering && accepted && id <= backlogMark)
        ++backlogAccepted;
    if (accepted)
        refusedStatus = 0;

    emit finished(outcome);
    // An answered post leaves the outbox at once, before the next one of its line is sent, so
    // that a crash sends again at most the one post of each line in flight. The removal is not
    // synced: what the system has been given outlives the process.
    if (outcome.disposition == DeliveryOutcome::Done)
        commit();
    if (accepted)
        wakeAfterNoAnswer();
    sendNext(line);
    reportHeld();
    checkBacklog();
    shrinkWhenQuiet();
}

// The site answers: what waits after no answer may be through now. What the site answered with
// a failure keeps its wait, and each wait is cut short once only, so that a post that keeps
// failing does not go with every success of another endpoint.
void DeliveryEngine::wakeAfterNoAnswer()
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

void DeliveryEngine::checkBacklog()
{
    if (!recovering || failing)
        return;
    for (const auto &entry : lines) {
        const Line &line = entry.second;
        if (!line.held && !line.ids.empty() && line.ids.front() <= backlogMark)
            return;
    }
    recovering = false;
    emit backlogDelivered(std::exchange(backlogAccepted, 0));
}

// The stream is acknowledged document by document while the outbox stays under its bound.
void DeliveryEngine::releaseCredits()
{
    while (!heldCredits.empty() && !full) {
        emit documentTaken(heldCredits.front());
        heldCredits.pop_front();
    }
}
