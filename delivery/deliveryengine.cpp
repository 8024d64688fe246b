#include "deliveryengine.h"

#include "curllibrary.h"
#include "curlmulti.h"
#include "journalsync.h"
#include "notessync.h"
#include "outboxcheckpointer.h"
#include "outboxwriter.h"
#include "siteprotocol.h"
#include "transfer.h"

#include "process/heap.h"

#include <QCoreApplication>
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
    , removalTimer(new QTimer(this))
    , expiryTimer(new QTimer(this))
    , notesTimer(new QTimer(this))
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
    connect(commitTimer, &QTimer::timeout, this, [this] { commit(); });
    reopenTimer->setSingleShot(true);
    connect(reopenTimer, &QTimer::timeout, this, &DeliveryEngine::openFile);
    removalTimer->setSingleShot(true);
    removalTimer->setInterval(0);
    connect(removalTimer, &QTimer::timeout, this, [this] { commit(); });
    // Often enough for the clock, and for a deadline to be kept within a tenth.
    expiryTimer->setInterval(std::min(250, deadlineMs / 10));
    connect(expiryTimer, &QTimer::timeout, this, &DeliveryEngine::giveUpExpired);
    notesTimer->setSingleShot(true);
    notesTimer->setInterval(notesDelayMs);
    connect(notesTimer, &QTimer::timeout, this, &DeliveryEngine::syncNotes);
    shrinkTimer->setSingleShot(true);
    connect(shrinkTimer, &QTimer::timeout, this, [this] {
        if (waitingPosts > 0 || !incoming.isEmpty())
            return;
        switch (outbox.shrink()) {
        case Outbox::Shrinking::Going:
            shrinkTimer->start(0);
            break;
        case Outbox::Shrinking::JournalInUse:
            shrinkTimer->start(journalInUseMs);
            break;
        case Outbox::Shrinking::Done:
            giveBackMemory();
            break;
        }
    });
}

DeliveryEngine::~DeliveryEngine()
{
    // Posts taken in and not yet committed are committed now: they must survive the end. Those
    // kept in memory for want of the file get a last chance to reach it.
    sending = false;
    if (started && !onFile)
        openFile();
    if (writeThread) {
        // The writer ends once the batches it was given are through; how each went is told now,
        // and what is left is added here.
        QThread *thread = writeThread;
        QMetaObject::invokeMethod(writer, [thread] { thread->quit(); });
        writeThread->wait();
        delete writeThread;
        writer = nullptr;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    if (started)
        commit(true);
    // A batch the writer could not put on the disk gets a last try; the removals made at the end
    // go on it too, and then the notes that named those posts.
    QString error;
    if (onFile && (unsynced || finalIds.isEmpty())) {
        if (journal->sync(&error))
            outbox.dropNotes();
        else
            qWarning().noquote() << "Cannot sync the outbox's journal:" << error;
    }
    // The multi handle goes first, while the easy handles it may still hold exist.
    delete multi;
    for (QThread *thread : {checkpointThread, notesThread}) {
        if (thread) {
            thread->quit();
            thread->wait();
            delete thread;
        }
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
        commit(true);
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
    outbox.deferSyncs();
    journal = std::make_unique<JournalSync>(outbox.journalFile());
    startCheckpointer();
    startWriter();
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
    QHash<qint64, Incoming> renamed;
    for (auto post = fresh.cbegin(); post != fresh.cend(); ++post)
        renamed.insert(moved.value(post.key()), post.value());
    fresh = renamed;
    for (qint64 id : moved)
        lastId = std::max(lastId, id);
    waitingPosts += older.size();
    if (recovering)
        backlogMark = lastId;
}

void DeliveryEngine::startCheckpointer()
{
    checkpointer = new OutboxCheckpointer(outboxFile);
    checkpointThread = startThread(checkpointer, QStringLiteral("outbox-copy"));
    QMetaObject::invokeMethod(checkpointer, &OutboxCheckpointer::start);
    OutboxCheckpointer *copier = checkpointer;
    outbox.setJournalGrowing([copier] {
        QMetaObject::invokeMethod(copier, &OutboxCheckpointer::checkpoint, Qt::QueuedConnection);
    });
    // A thread of its own, so that a note's sync never waits behind a copy of the journal.
    notesSync = new NotesSync(outbox.notesFile());
    notesThread = startThread(notesSync, QStringLiteral("outbox-notes"));
    connect(notesSync, &NotesSync::synced, this, &DeliveryEngine::notesSynced);
    connect(notesSync, &NotesSync::failed, this, &DeliveryEngine::notesSyncFailed);
}

// A note just written: synced with the next ones, soon.
void DeliveryEngine::noted()
{
    ++notesWritten;
    if (notesWritten - notesDurable >= notesBatch)
        syncNotes();
    else if (!notesTimer->isActive())
        notesTimer->start();
}

void DeliveryEngine::syncNotes()
{
    if (notesSyncing || notesWritten == notesAsked || !notesSync)
        return;
    notesSyncing = true;
    notesAsked = notesWritten;
    NotesSync *to = notesSync;
    const qint64 upTo = notesAsked;
    QMetaObject::invokeMethod(to, [to, upTo] { to->sync(upTo); });
}

void DeliveryEngine::notesSynced(qint64 upTo)
{
    notesSyncing = false;
    notesFailing = false;
    notesDurable = upTo;
    if (notesWritten - notesDurable >= notesBatch)
        syncNotes();
    else if (notesWritten > notesDurable && !notesTimer->isActive())
        notesTimer->start();
    for (auto &entry : lines)
        sendNext(entry.second);
}

// Nothing is lost: those posts may only be sent again after a power cut. Sending goes on, and the
// next notes are tried.
void DeliveryEngine::notesSyncFailed(qint64 upTo, const QString &error)
{
    if (!notesFailing)
        qWarning().noquote() << "Cannot sync the notes of answered posts:" << error;
    notesFailing = true;
    notesSynced(upTo);
}

// The removals of every noted post are put on the disk before the notes go.
void DeliveryEngine::dropNotesWhenRemoved()
{
    if (!onFile || !outbox.notesDroppable())
        return;
    QString error;
    if (journal->sync(&error))
        outbox.dropNotes();
}

void DeliveryEngine::startWriter()
{
    writer = new OutboxWriter(outboxFile);
    connect(writer, &OutboxWriter::written, this, &DeliveryEngine::written);
    connect(writer, &OutboxWriter::failed, this, &DeliveryEngine::writeFailed);
    connect(writer, &OutboxWriter::synced, this, &DeliveryEngine::journalSynced);
    connect(writer, &OutboxWriter::syncFailed, this, &DeliveryEngine::journalSyncFailed);
    writeThread = startThread(writer, QStringLiteral("outbox-write"));
}

// The worker lives in a thread of its own, named as it shows in the system's tools, and goes
// with it.
QThread *DeliveryEngine::startThread(QObject *worker, const QString &name)
{
    auto *thread = new QThread;
    thread->setObjectName(name);
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    return thread;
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
    enqueue({post, -1, {}});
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
    enqueue({{path, {{QStringLiteral("data"), document.text}}}, int(document.text.size()), {}});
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

bool DeliveryEngine::removalsDue() const
{
    return removeNow || waitingPosts == 0 || finalIds.size() >= removalBound ||
           finalBytes >= removalBoundBytes;
}

// While posts are on their way, or for a large post, the writer adds what comes in and syncs it,
// so that the replies are dealt with and the posts encoded as the disk works; the removals due
// are made here meanwhile. Else everything goes in one transaction here, at once, with one
// thread's wake-up less. Then sends.
void DeliveryEngine::commit(bool all)
{
    const bool inFlight = std::any_of(lines.cbegin(), lines.cend(),
                                      [](const auto &entry) { return entry.second.busy; });
    qint64 incomingBytes = 0;
    for (const Incoming &post : std::as_const(incoming))
        incomingBytes += std::max(post.documentSize, 0);
    if (writer && !all && (writing || inFlight || incomingBytes > inlineBytes)) {
        // Between the writer's batches, so that neither waits for the other; after a failed
        // write, in the way that empties the journal first, which removes them all itself.
        QString error;
        if (removalsDue() && !finalIds.isEmpty() && (!writing || unsynced)) {
            if (writeFailing) {
                if (!makeRoom(&error))
                    commitTimer->start(firstRetryMs);
            } else if (const int removing = std::min(int(finalIds.size()), removalChunk);
                       outbox.commit({}, finalIds.mid(0, removing), &error)) {
                removed(removing);
            } else {
                reportWriteFailure(writeFailing, error);
                writeFailing = true;
                commitTimer->start(firstRetryMs);
            }
        }
        writeIncoming();
        updateFull();
        shrinkWhenQuiet();
        return;
    }
    if (incoming.isEmpty() && (finalIds.isEmpty() || !(all || removalsDue())))
        return;
    QString error;
    if (writeFailing && onFile && !makeRoom(&error)) {
        commitTimer->start(firstRetryMs);
        return;
    }
    // Counted once the room is made, which may have removed them all.
    const int removing = all             ? int(finalIds.size())
                         : removalsDue() ? std::min(int(finalIds.size()), removalChunk)
                                         : 0;
    if (incoming.isEmpty() && removing == 0)
        return;
    QVector<Post> posts;
    posts.reserve(incoming.size());
    for (const Incoming &post : std::as_const(incoming))
        posts.append(post.post);
    const std::optional<QVector<qint64>> ids =
        outbox.commit(posts, finalIds.mid(0, removing), &error);
    if (!ids) {
        // Nothing is lost: it is all tried again, and the stream waits meanwhile.
        reportWriteFailure(writeFailing, error);
        writeFailing = true;
        commitTimer->start(firstRetryMs);
        return;
    }
    writeFailing = false;
    reportWritable();
    removed(removing);
    updateFull();
    const Committed committed{std::exchange(incoming, {}), *ids};
    take(committed.posts);
    if (!committed.posts.isEmpty()) {
        keepFresh(committed);
        // On the file, the posts are on the disk before they count.
        if (onFile && !journal->sync(&error)) {
            writing = true;
            unsynced = committed;
            journalSyncFailed(error);
            // Once closing, the last try is the end's own.
            if (writer)
                QMetaObject::invokeMethod(writer, &OutboxWriter::syncAgain);
            return;
        }
        admit(committed);
    }
    sendWhatWaits();
}

// The first answered posts have left the outbox.
void DeliveryEngine::removed(int count)
{
    finalIds.remove(0, count);
    for (int i = 0; i < count; ++i) {
        finalBytes -= finalSizes.front();
        finalSizes.pop_front();
    }
    dropNotesWhenRemoved();
    if (finalIds.isEmpty())
        removeNow = false;
    else if (removalsDue())
        removalTimer->start();
}

// One batch at a time: what comes in meanwhile makes the next.
void DeliveryEngine::writeIncoming()
{
    if (writing || incoming.isEmpty())
        return;
    QString error;
    if (writeFailing && !makeRoom(&error)) {
        commitTimer->start(firstRetryMs);
        return;
    }
    writing = true;
    beingWritten = std::exchange(incoming, {});
    QVector<Post> posts;
    posts.reserve(beingWritten.size());
    for (const Incoming &post : std::as_const(beingWritten))
        posts.append(post.post);
    OutboxWriter *to = writer;
    QMetaObject::invokeMethod(to, [to, posts] { to->write(posts); });
    // A large post is encoded while the writer puts it on the disk, rather than after.
    for (Incoming &post : beingWritten) {
        if (post.documentSize > inlineBytes && post.encoded.isNull() &&
            freshBytes + fieldBytes(post.post) <= freshBound)
            post.encoded = FormPost::encode(post.post.fields);
    }
}

// The writer syncs meanwhile.
void DeliveryEngine::written(const QVector<qint64> &ids, qint64 bytes)
{
    writeFailing = false;
    reportWritable();
    outbox.countAdded(bytes);
    updateFull();
    unsynced = Committed{std::exchange(beingWritten, {}), ids};
    take(unsynced->posts);
    keepFresh(*unsynced);
    commit();
}

// Kept in memory, within a bound, so that a burst is not read back from the disk. The fields are
// those the document came with, shared with it: they are encoded as the post leaves, unless they
// already were.
void DeliveryEngine::keepFresh(const Committed &committed)
{
    for (int i = 0; i < committed.posts.size() && freshBytes < freshBound; ++i) {
        const Incoming &post = committed.posts.at(i);
        const qint64 size = fieldBytes(post.post);
        if (freshBytes + size <= freshBound) {
            freshBytes += size;
            fresh.insert(committed.ids.at(i), post);
        }
    }
}

qint64 DeliveryEngine::fieldBytes(const Post &post)
{
    qint64 bytes = 0;
    for (const auto &field : post.fields)
        bytes += field.second.size();
    return bytes;
}

// Nothing is lost: the posts are written again, and the stream waits meanwhile.
void DeliveryEngine::writeFailed(const QString &error)
{
    writing = false;
    reportWriteFailure(writeFailing, error);
    writeFailing = true;
    incoming = std::exchange(beingWritten, {}) + incoming;
    commitTimer->start(firstRetryMs);
}

// A disk that frees a little room between failures is still one episode for the user, told once;
// the alert itself follows each failure and each success.
void DeliveryEngine::reportWriteFailure(bool alreadyFailing, const QString &error)
{
    const bool newEpisode = !alreadyFailing && (!lastWriteFailure.isValid() ||
                                                lastWriteFailure.hasExpired(lastRetryMs));
    lastWriteFailure.start();
    if (newEpisode)
        qWarning().noquote() << "Cannot write the outbox:" << error;
    if (!writeAlerted) {
        writeAlerted = true;
        emit outboxWriteFailed(error, !newEpisode);
    }
}

void DeliveryEngine::reportWritable()
{
    if (writeAlerted && !writeFailing && !syncFailing) {
        writeAlerted = false;
        emit outboxWritable();
    }
}

// The posts are in the outbox: their documents are taken, and the stream may go on while the
// disk works.
void DeliveryEngine::take(const QVector<Incoming> &posts)
{
    for (const Incoming &post : posts) {
        if (post.documentSize >= 0)
            heldCredits.push_back(post.documentSize);
    }
    releaseCredits();
}

// The posts are on the disk: they join their lines.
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
        if (post.documentSize >= 0)
            emit documentForwarded(waitingPosts);
    }
}

void DeliveryEngine::journalSynced()
{
    syncFailing = false;
    reportWritable();
    writing = false;
    if (unsynced)
        admit(*std::exchange(unsynced, std::nullopt));
    // Sent first: what came in meanwhile then goes to the writer.
    sendWhatWaits();
    commit();
}

// Nothing it covers leaves before a sync succeeds, which the writer tries again and again; the
// stream waits meanwhile.
void DeliveryEngine::journalSyncFailed(const QString &error)
{
    reportWriteFailure(syncFailing, error);
    syncFailing = true;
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
        removed(int(batch.size()));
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
    if (waitingPosts > 0 || !incoming.isEmpty() || !finalIds.isEmpty() || writing)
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
    if (!sending || line.busy || line.held || line.retryTimer->isActive() || line.ids.empty() ||
        notesWritten - notesDurable >= notesBound)
        return;
    // Made with the first request, so that an application that sends nothing does not load the
    // network library and the TLS library's tables. Without the library, the posts wait for it.
    if (!multi) {
        QString error;
        if (!CurlLibrary::load(&error)) {
            qWarning().noquote() << "Cannot load libcurl:" << error;
            backOff(line, false);
            return;
        }
        multi = new CurlMulti([this](CURL *easy, CURLcode result) { transferEnded(easy, result); });
    }
    const std::optional<Outbox::Entry> taken = takePost(line);
    if (!taken)
        return;
    const Outbox::Entry &post = *taken;
    if (!line.transfer)
        line.transfer = std::make_unique<Transfer>(&clock, deadlineMs);
    const QUrl url = FormPost::url(baseUrl, post.path);
    line.url = url.toString();
    line.path = post.path;
    line.username = username;
    line.size = post.fields.size();
    line.sent = {baseUrl, credentials};
    line.transfer->prepare(url.toEncoded(),
                           post.fields.isEmpty() ? credentials : QByteArray(credentials + '&'),
                           post.fields, caFile);
    line.busy = true;
    multi->add(line.transfer->handle());
    if (!expiryTimer->isActive())
        expiryTimer->start();
}

// A reply that came while the process was not running is taken first: only then is a request
// past its silence or its deadline given up.
void DeliveryEngine::giveUpExpired()
{
    const qint64 now = clock.now();
    bool anyBusy = false;
    bool anyExpired = false;
    for (const auto &entry : lines) {
        const Line &line = entry.second;
        anyBusy = anyBusy || line.busy;
        anyExpired =
            anyExpired || (line.busy && line.transfer->expiry(now) != Transfer::Expiry::None);
    }
    if (!anyBusy)
        expiryTimer->stop();
    if (!anyExpired)
        return;
    multi->readWaiting();
    for (auto &entry : lines) {
        Line &line = entry.second;
        const Transfer::Expiry why =
            line.busy ? line.transfer->expiry(now) : Transfer::Expiry::None;
        if (why == Transfer::Expiry::None)
            continue;
        line.transfer->giveUp(why);
        multi->abandon(line.transfer->handle(), CURLE_OPERATION_TIMEDOUT);
    }
}

// The line's first post, from memory or from the outbox. A post that cannot be read stays and is
// tried again later; one no longer there is passed over, and said to be.
std::optional<Outbox::Entry> DeliveryEngine::takePost(Line &line)
{
    while (!line.ids.empty()) {
        const qint64 id = line.ids.front();
        if (const auto kept = fresh.constFind(id); kept != fresh.cend()) {
            const Incoming post = kept.value();
            fresh.erase(kept);
            freshBytes -= fieldBytes(post.post);
            return Outbox::Entry{id, post.post.path,
                                 post.encoded.isNull() ? FormPost::encode(post.post.fields)
                                                       : post.encoded};
        }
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
    curl().easyGetinfo(easy, CURLINFO_PRIVATE, &transfer);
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
        finalSizes.push_back(line.size);
        finalBytes += line.size;
        if (!outbox.noteAnswered(id))
            removeNow = true;
        else if (onFile)
            noted();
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
    // An answered post is noted before the next one of its line is sent, so that a crash sends
    // again at most the one post of each line in flight; the notes are synced in batches, so that
    // a power cut sends again at most a batch more.
    if (outcome.disposition == DeliveryOutcome::Done && removalsDue())
        removalTimer->start();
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
