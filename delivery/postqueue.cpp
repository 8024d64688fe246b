#include "postqueue.h"

#include "backoff.h"
#include "journalsync.h"
#include "notessync.h"
#include "outboxcheckpointer.h"
#include "outboxwriter.h"
#include "siteprotocol.h"

#include "process/heap.h"
#include "process/workerthread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <utility>

PostQueue::PostQueue(QObject *parent)
    : QObject(parent)
    , commitTimer(new QTimer(this))
    , shrinkTimer(new QTimer(this))
    , reopenTimer(new QTimer(this))
    , removalTimer(new QTimer(this))
    , notesTimer(new QTimer(this))
{
    // What comes in while the thread is busy is committed together, in one transaction.
    commitTimer->setSingleShot(true);
    commitTimer->setInterval(0);
    connect(commitTimer, &QTimer::timeout, this, [this] { commit(); });
    reopenTimer->setSingleShot(true);
    connect(reopenTimer, &QTimer::timeout, this, &PostQueue::openFile);
    removalTimer->setSingleShot(true);
    removalTimer->setInterval(0);
    connect(removalTimer, &QTimer::timeout, this, [this] { commit(); });
    notesTimer->setSingleShot(true);
    notesTimer->setInterval(notesDelayMs);
    connect(notesTimer, &QTimer::timeout, this, &PostQueue::syncNotes);
    shrinkTimer->setSingleShot(true);
    connect(shrinkTimer, &QTimer::timeout, this, &PostQueue::shrinkStep);
}

// The threads end before the outbox closes, so that its own connection closes last.
PostQueue::~PostQueue()
{
    checkpointThread.reset();
    notesThread.reset();
}

// Posts taken in and not yet committed are committed now: they must survive the end. Those kept
// in memory for want of the file get a last chance to reach it.
void PostQueue::close()
{
    if (started && !onFile)
        openFile();
    if (writeThread) {
        // The writer ends once the batches it was given are through; how each went is told now,
        // and what is left is added here.
        writeThread->finish();
        writeThread.reset();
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
}

void PostQueue::open(const QString &file, qint64 limitBytes)
{
    started = true;
    outboxFile = file;
    this->limitBytes = limitBytes;
    QString error;
    outbox.open(QStringLiteral(":memory:"), nullptr, &error);
    openFile();
}

// Opens the outbox's file. What was taken in meanwhile, in memory, joins it after the posts it
// holds, which are older, and those go first.
void PostQueue::openFile()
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
            parking = info.size() > 0 || QFileInfo(outboxFile + QStringLiteral("-wal")).size() > 0;
            qWarning().noquote() << "Cannot open the outbox" << outboxFile << ":" << error
                                 << "- kept as it is and tried again";
            emit opened(0, movedAside, error);
        }
        reopenMs = Backoff::after(reopenMs);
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
    renumber(*moved, older);
    outbox.deferSyncs();
    journal = std::make_unique<JournalSync>(outbox.journalFile());
    startCheckpointer();
    startWriter();
    emit opened(older.size(), movedAside, QString());
    updateFull();
    releaseCredits();
    emit reopened();
    shrinkWhenQuiet();
}

// The posts of the memory outbox have new ids in the file, where its own posts come first; a post
// out stays at the head of its line.
void PostQueue::renumber(const QHash<qint64, qint64> &moved, const QVector<Outbox::Entry> &older)
{
    std::map<const Line *, size_t> next;
    for (auto &entry : perLine) {
        Line &line = entry.second;
        line.ahead.reset();
        for (qint64 &id : line.ids)
            id = moved.value(id);
        next[&line] = line.out && !line.ids.empty() ? 1 : 0;
    }
    for (const Outbox::Entry &entry : older) {
        Line &line = perLine[SiteProtocol::lineOf(entry.path)];
        size_t &at = next[&line];
        line.ids.insert(line.ids.begin() + qsizetype(at++), entry.id);
        newestId = std::max(newestId, entry.id);
    }
    for (const auto &post : std::as_const(parked))
        perLine[SiteProtocol::lineOf(post.first)].ids.push_back(moved.value(post.second));
    parked.clear();
    parking = false;
    for (qint64 &id : finalIds)
        id = moved.value(id);
    QHash<qint64, Incoming> renamed;
    for (auto post = fresh.cbegin(); post != fresh.cend(); ++post)
        renamed.insert(moved.value(post.key()), post.value());
    fresh = renamed;
    for (qint64 id : moved)
        newestId = std::max(newestId, id);
    waitingPosts += older.size();
}

void PostQueue::startCheckpointer()
{
    checkpointer = new OutboxCheckpointer(outboxFile);
    checkpointThread = std::make_unique<WorkerThread>(checkpointer, QStringLiteral("outbox-copy"));
    checkpointThread->start();
    QMetaObject::invokeMethod(checkpointer, &OutboxCheckpointer::start);
    OutboxCheckpointer *copier = checkpointer;
    outbox.setJournalGrowing([copier] {
        QMetaObject::invokeMethod(copier, &OutboxCheckpointer::checkpoint, Qt::QueuedConnection);
    });
    // A thread of its own, so that a note's sync never waits behind a copy of the journal.
    notesSync = new NotesSync(outbox.notesFile());
    notesThread = std::make_unique<WorkerThread>(notesSync, QStringLiteral("outbox-notes"));
    notesThread->start();
    connect(notesSync, &NotesSync::synced, this, &PostQueue::notesSynced);
    connect(notesSync, &NotesSync::failed, this, &PostQueue::notesSyncFailed);
}

void PostQueue::startWriter()
{
    writer = new OutboxWriter(outboxFile);
    connect(writer, &OutboxWriter::written, this, &PostQueue::written);
    connect(writer, &OutboxWriter::failed, this, &PostQueue::batchFailed);
    connect(writer, &OutboxWriter::synced, this, &PostQueue::journalSynced);
    connect(writer, &OutboxWriter::syncFailed, this, &PostQueue::journalSyncFailed);
    writeThread = std::make_unique<WorkerThread>(writer, QStringLiteral("outbox-write"));
    writeThread->start();
}

void PostQueue::add(const Post &post, int documentSize)
{
    shrinkTimer->stop();
    incoming.append({post, documentSize, {}});
    if (!commitTimer->isActive())
        commitTimer->start();
}

QStringList PostQueue::lines() const
{
    QStringList names;
    for (const auto &entry : perLine)
        names.append(entry.first);
    return names;
}

int PostQueue::count(const QString &line) const
{
    const auto found = perLine.find(line);
    return found == perLine.end() ? 0 : int(found->second.ids.size());
}

std::optional<qint64> PostQueue::first(const QString &line) const
{
    const auto found = perLine.find(line);
    if (found == perLine.end() || found->second.ids.empty())
        return std::nullopt;
    return found->second.ids.front();
}

bool PostQueue::anyOut() const
{
    return std::any_of(perLine.cbegin(), perLine.cend(),
                       [](const auto &entry) { return entry.second.out; });
}

// From memory or from the outbox.
std::optional<Outbox::Entry> PostQueue::next(const QString &name, QString *error)
{
    Line &line = perLine[name];
    if (line.out || line.ids.empty() || notesWritten - notesDurable >= notesBound)
        return std::nullopt;
    while (!line.ids.empty()) {
        const qint64 id = line.ids.front();
        std::optional<Outbox::Entry> post;
        if (const auto kept = fresh.constFind(id); kept != fresh.cend()) {
            const Incoming found = kept.value();
            fresh.erase(kept);
            freshBytes -= fieldBytes(found.post);
            post = Outbox::Entry{id, found.post.path,
                                 found.encoded.isNull() ? FormPost::encode(found.post.fields)
                                                        : found.encoded};
        } else if (line.ahead && line.ahead->id == id) {
            post = std::exchange(line.ahead, std::nullopt);
        } else {
            post = outbox.load(id, error);
        }
        if (post) {
            line.out = true;
            line.outBytes = post->fields.size();
            return post;
        }
        if (!error->isEmpty())
            return std::nullopt;
        qWarning() << "Post" << id << "missing from the outbox: passed over";
        line.ids.pop_front();
        --waitingPosts;
        emit postMissing(waitingPosts);
    }
    emit drained();
    shrinkWhenQuiet();
    return std::nullopt;
}

void PostQueue::prepareNext(const QString &name)
{
    Line &line = perLine[name];
    const std::size_t index = line.out ? 1 : 0;
    if (line.ids.size() <= index)
        return;
    const qint64 id = line.ids.at(index);
    if (const auto kept = fresh.find(id); kept != fresh.end()) {
        if (kept->encoded.isNull())
            kept->encoded = FormPost::encode(kept->post.fields);
    } else if (onFile && (!line.ahead || line.ahead->id != id)) {
        // What cannot be read now is read, and told, when the post is to go.
        QString error;
        line.ahead = outbox.load(id, &error);
    }
}

// An answered post is noted before the next one of its line goes out, so that a crash sends again
// at most the one post of each line in flight; the notes are synced in batches, so that a power
// cut sends again at most a batch more.
void PostQueue::answered(const QString &name)
{
    Line &line = perLine[name];
    const qint64 id = line.ids.front();
    line.ids.pop_front();
    line.out = false;
    finalIds.append(id);
    finalSizes.push_back(line.outBytes);
    finalBytes += line.outBytes;
    if (!outbox.noteAnswered(id))
        removeNow = true;
    else if (onFile)
        noted();
    --waitingPosts;
    if (removalsDue())
        removalTimer->start();
    shrinkWhenQuiet();
}

void PostQueue::returned(const QString &name)
{
    perLine[name].out = false;
    shrinkWhenQuiet();
}

// A note just written: synced with the next ones, soon.
void PostQueue::noted()
{
    ++notesWritten;
    if (notesWritten - notesDurable >= notesBatch)
        syncNotes();
    else if (!notesTimer->isActive())
        notesTimer->start();
}

void PostQueue::syncNotes()
{
    if (notesSyncing || notesWritten == notesAsked || !notesSync)
        return;
    notesSyncing = true;
    notesAsked = notesWritten;
    NotesSync *to = notesSync;
    const qint64 upTo = notesAsked;
    QMetaObject::invokeMethod(to, [to, upTo] { to->sync(upTo); });
}

void PostQueue::notesSynced(qint64 upTo)
{
    notesSyncing = false;
    notesFailing = false;
    notesDurable = upTo;
    if (notesWritten - notesDurable >= notesBatch)
        syncNotes();
    else if (notesWritten > notesDurable && !notesTimer->isActive())
        notesTimer->start();
    emit ready();
}

// Nothing is lost: those posts may only be sent again after a power cut. Sending goes on, and the
// next notes are tried.
void PostQueue::notesSyncFailed(qint64 upTo, const QString &error)
{
    if (!notesFailing)
        qWarning().noquote() << "Cannot sync the notes of answered posts:" << error;
    notesFailing = true;
    notesSynced(upTo);
}

// The removals of every noted post are put on the disk before the notes go.
void PostQueue::dropNotesWhenRemoved()
{
    if (!onFile || !outbox.notesDroppable())
        return;
    QString error;
    if (journal->sync(&error))
        outbox.dropNotes();
}

bool PostQueue::removalsDue() const
{
    return removeNow || waitingPosts == 0 || finalIds.size() >= removalBound ||
           finalBytes >= removalBoundBytes;
}

// The answered posts to remove in this commit: with all, every one.
int PostQueue::removalsNow(bool all) const
{
    if (all)
        return int(finalIds.size());
    return removalsDue() ? std::min(int(finalIds.size()), removalChunk) : 0;
}

// While posts are out, or for a large post, the writer adds what comes in and syncs it, so that
// the replies are dealt with and the posts encoded as the disk works; the removals due are made
// here meanwhile. Else everything goes in one transaction here, at once, with one thread's
// wake-up less. Then the posts may go out.
void PostQueue::commit(bool all)
{
    qint64 incomingBytes = 0;
    for (const Incoming &post : std::as_const(incoming))
        incomingBytes += std::max(post.documentSize, 0);
    if (writer && !all && (writing || anyOut() || incomingBytes > inlineBytes)) {
        removeBetweenBatches();
        writeIncoming();
        updateFull();
        shrinkWhenQuiet();
        return;
    }
    commitHere(all);
}

// Between the writer's batches, so that neither waits for the other; after a failed write, in the
// way that empties the journal first, which removes them all itself.
void PostQueue::removeBetweenBatches()
{
    const int removing = removalsNow(false);
    if (removing == 0 || (writing && !unsynced))
        return;
    QString error;
    if (writeFailing) {
        if (!makeRoom(&error))
            commitTimer->start(Backoff::firstMs);
    } else if (outbox.commit({}, finalIds.mid(0, removing), &error)) {
        removed(removing);
    } else {
        failedToWrite(error);
    }
}

void PostQueue::commitHere(bool all)
{
    if (incoming.isEmpty() && removalsNow(all) == 0)
        return;
    QString error;
    if (writeFailing && onFile && !makeRoom(&error)) {
        commitTimer->start(Backoff::firstMs);
        return;
    }
    // Counted once the room is made, which may have removed them all.
    const int removing = removalsNow(all);
    if (incoming.isEmpty() && removing == 0)
        return;
    QVector<Post> posts;
    posts.reserve(incoming.size());
    for (const Incoming &post : std::as_const(incoming))
        posts.append(post.post);
    const std::optional<QVector<qint64>> ids =
        outbox.commit(posts, finalIds.mid(0, removing), &error);
    if (!ids) {
        failedToWrite(error);
        return;
    }
    writeFailing = false;
    reportWritable();
    removed(removing);
    updateFull();
    const Committed committed{std::exchange(incoming, {}), *ids};
    owe(committed.posts);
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
    joined();
}

// Nothing is lost: it is all tried again, and the stream waits meanwhile.
void PostQueue::failedToWrite(const QString &error)
{
    reportWriteFailure(writeFailing, error);
    writeFailing = true;
    commitTimer->start(Backoff::firstMs);
}

// The first answered posts have left the outbox.
void PostQueue::removed(int count)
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
void PostQueue::writeIncoming()
{
    if (writing || incoming.isEmpty())
        return;
    QString error;
    if (writeFailing && !makeRoom(&error)) {
        commitTimer->start(Backoff::firstMs);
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
void PostQueue::written(const QVector<qint64> &ids, qint64 bytes)
{
    writeFailing = false;
    reportWritable();
    outbox.countAdded(bytes);
    updateFull();
    unsynced = Committed{std::exchange(beingWritten, {}), ids};
    owe(unsynced->posts);
    keepFresh(*unsynced);
    commit();
}

// Kept in memory, within a bound, so that a burst is not read back from the disk. The fields are
// those the document came with, shared with it: they are encoded as the post goes out, unless
// they already were.
void PostQueue::keepFresh(const Committed &committed)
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

qint64 PostQueue::fieldBytes(const Post &post)
{
    qint64 bytes = 0;
    for (const auto &field : post.fields)
        bytes += field.second.size();
    return bytes;
}

// Nothing is lost: the posts are written again, and the stream waits meanwhile.
void PostQueue::batchFailed(const QString &error)
{
    writing = false;
    incoming = std::exchange(beingWritten, {}) + incoming;
    failedToWrite(error);
}

// A disk that frees a little room between failures is still one episode for the user, told once;
// the alert itself follows each failure and each success.
void PostQueue::reportWriteFailure(bool alreadyFailing, const QString &error)
{
    const bool newEpisode = !alreadyFailing && (!lastWriteFailure.isValid() ||
                                                lastWriteFailure.hasExpired(Backoff::lastMs));
    lastWriteFailure.start();
    if (newEpisode)
        qWarning().noquote() << "Cannot write the outbox:" << error;
    if (!writeAlerted) {
        writeAlerted = true;
        emit writeFailed(error, !newEpisode);
    }
}

void PostQueue::reportWritable()
{
    if (writeAlerted && !writeFailing && !syncFailing) {
        writeAlerted = false;
        emit writable();
    }
}

// The posts are in the outbox: the stream is owed their documents, and may go on while the disk
// works.
void PostQueue::owe(const QVector<Incoming> &posts)
{
    for (const Incoming &post : posts) {
        if (post.documentSize >= 0)
            owedCredits.push_back(post.documentSize);
    }
    releaseCredits();
}

// The posts are on the disk: they join their lines.
void PostQueue::admit(const Committed &committed)
{
    for (int i = 0; i < committed.posts.size(); ++i) {
        const qint64 id = committed.ids.at(i);
        const Incoming &post = committed.posts.at(i);
        newestId = id;
        ++waitingPosts;
        if (parking)
            parked.append({post.post.path, id});
        else
            perLine[SiteProtocol::lineOf(post.post.path)].ids.push_back(id);
        if (post.documentSize >= 0)
            emit forwarded(waitingPosts);
    }
}

void PostQueue::journalSynced()
{
    syncFailing = false;
    reportWritable();
    writing = false;
    if (unsynced)
        admit(*std::exchange(unsynced, std::nullopt));
    // Taken first: what came in meanwhile then goes to the writer.
    joined();
    commit();
}

// Nothing it covers leaves before a sync succeeds, which the writer tries again and again; the
// stream waits meanwhile.
void PostQueue::journalSyncFailed(const QString &error)
{
    reportWriteFailure(syncFailing, error);
    syncFailing = true;
}

void PostQueue::joined()
{
    updateFull();
    releaseCredits();
    emit ready();
    shrinkWhenQuiet();
}

// After the disk refused a commit, the journal is copied into the database and emptied before it
// takes more posts, and the posts that left meanwhile are removed a few at a time, the journal
// emptied after each batch. Else the journal, full of what the failed commits wrote, takes the
// room back as soon as there is some, and a journal that cannot be copied for want of room
// refuses every commit.
bool PostQueue::makeRoom(QString *error)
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

void PostQueue::updateFull()
{
    // Room again only well under the bound, so that a stream kept waiting at the bound does not
    // turn the state over at every post.
    const qint64 bound = onFile ? limitBytes : std::min(limitBytes, memoryBound);
    const bool nowFull = isFull ? outbox.bytes() >= bound / 10 * 9 : outbox.bytes() > bound;
    if (nowFull != isFull) {
        isFull = nowFull;
        emit full(isFull);
    }
}

void PostQueue::shrinkWhenQuiet()
{
    // Once an outage's backlog has gone and things are quiet, so does the room it took on the
    // disk, step by step so that a new post never waits long behind it.
    if (waitingPosts > 0 || !incoming.isEmpty() || !finalIds.isEmpty() || writing)
        shrinkTimer->stop();
    else if (!shrinkTimer->isActive())
        shrinkTimer->start(quietMs);
}

void PostQueue::shrinkStep()
{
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
}

// The stream is acknowledged document by document while the outbox stays under its bound.
void PostQueue::releaseCredits()
{
    while (!owedCredits.empty() && !isFull) {
        emit taken(owedCredits.front());
        owedCredits.pop_front();
    }
}
