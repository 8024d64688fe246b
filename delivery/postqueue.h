#pragma once

#include "outbox.h"
#include "post.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <map>
#include <memory>
#include <optional>

class JournalSync;
class NotesSync;
class OutboxCheckpointer;
class OutboxWriter;
class WorkerThread;
class QTimer;

// The posts for the results web site, durable and in order on each line, from their coming to
// their final answer. Each is committed to the outbox before it may go out, and leaves it only
// once answered; a document is acknowledged to the stream once committed, while the outbox stays
// under its bound. Lives in the engine's thread; the disk's slow work goes to threads of its own.
class PostQueue : public QObject
{
    Q_OBJECT
public:
    // Quiet time after which the outbox's file gives back the room of the posts that left.
    static constexpr int quietMs = 2000;
    // Wait before the journal is emptied again when another connection was copying it.
    static constexpr int journalInUseMs = 100;
    // Posts just committed are kept in memory up to this many bytes until they go out.
    static constexpr qint64 freshBound = 1024 * 1024;
    // While the outbox's file cannot be opened, the posts wait in memory, within the outbox's
    // bound but never past this one: all that a crash then loses.
    static constexpr qint64 memoryBound = 4 * 1024 * 1024;
    // Removals made at once after the disk was full, to keep the journal short.
    static constexpr int removalBatch = 16;
    // Answered posts are noted at once and removed later, this many in a transaction: once
    // nothing waits to be sent, or once this many posts, or bytes, wait for their removal.
    static constexpr int removalChunk = 64;
    // The notes of answers are synced once this many wait, or this long after the first: no post
    // goes out once notesBound are not on the disk, all that a power cut may send again but for
    // the post of each line in flight.
    static constexpr int notesBatch = 32;
    static constexpr int notesBound = 64;
    static constexpr int notesDelayMs = 250;
    static constexpr int removalBound = 4096;
    static constexpr qint64 removalBoundBytes = 16 * 1024 * 1024;
    // Documents up to this size, coming while none is out, are committed in this thread
    // rather than the writer's.
    static constexpr qint64 inlineBytes = 64 * 1024;

    explicit PostQueue(QObject *parent = nullptr);
    ~PostQueue() override;

    // Opens the outbox, whose posts keep the stream waiting once they pass limitBytes. A file that
    // cannot be opened is tried again and again, the posts waiting in memory meanwhile.
    void open(const QString &file, qint64 limitBytes);
    // The last chance of what came in, and of what waits in memory, to reach the disk.
    void close();

    // documentSize: the size to acknowledge to the stream, or -1 for a post of no document.
    void add(const Post &post, int documentSize);
    // The first post of the line, out until answered() or returned(); nothing while the line is
    // empty, while its first post is out, or while too many notes are not on the disk. A post
    // that cannot be read stays, and error says why; one no longer there is passed over.
    std::optional<Outbox::Entry> next(const QString &line, QString *error);
    // The line's post after the one out is made ready ahead: read back, or form-encoded.
    void prepareNext(const QString &line);
    // The site gave a final answer to the line's first post: it leaves.
    void answered(const QString &line);
    // The line's first post stays first, to go out again.
    void returned(const QString &line);

    // The posts not yet answered.
    int waiting() const { return waitingPosts; }
    // The lines that ever had a post, and the posts and the first post's id of one.
    QStringList lines() const;
    int count(const QString &line) const;
    std::optional<qint64> first(const QString &line) const;
    // The id of the last post to join a line.
    qint64 lastId() const { return newestId; }

signals:
    // As DeliveryEngine's signals of the same names.
    void opened(int waiting, const QString &movedAside, const QString &error);
    void full(bool full);
    void writeFailed(const QString &error, bool sameEpisode);
    void writable();
    // The document has been committed and the outbox has room: the stream may go on.
    void taken(int size);
    void forwarded(int waiting);
    void postMissing(int waiting);
    // Posts have joined their lines, or may go out again.
    void ready();
    // The file is open: the posts it held, and those that waited for it, have joined their lines
    // under new ids.
    void reopened();
    // A line was found empty: every post of it is answered.
    void drained();

private:
    struct Incoming
    {
        Post post;
        int documentSize = -1;
        // The fields form-encoded ahead, for a large post; null until then.
        QByteArray encoded;
    };
    // Posts committed together, with their ids; they join their lines once the journal that
    // holds them is on the disk.
    struct Committed
    {
        QVector<Incoming> posts;
        QVector<qint64> ids;
    };
    struct Line
    {
        // Oldest first.
        std::deque<qint64> ids;
        // The first post is out, on its way to the site.
        bool out = false;
        qint64 outBytes = 0;
        // The post after the one out, read back from the outbox while the site answers.
        std::optional<Outbox::Entry> ahead;
    };

    void openFile();
    void renumber(const QHash<qint64, qint64> &moved, const QVector<Outbox::Entry> &older);
    void startCheckpointer();
    void startWriter();
    void commit(bool all = false);
    void commitHere(bool all);
    void removeBetweenBatches();
    int removalsNow(bool all) const;
    bool removalsDue() const;
    void writeIncoming();
    void written(const QVector<qint64> &ids, qint64 bytes);
    void batchFailed(const QString &error);
    void failedToWrite(const QString &error);
    void journalSynced();
    void journalSyncFailed(const QString &error);
    void removed(int count);
    void owe(const QVector<Incoming> &posts);
    void keepFresh(const Committed &committed);
    static qint64 fieldBytes(const Post &post);
    void admit(const Committed &committed);
    void reportWriteFailure(bool alreadyFailing, const QString &error);
    void reportWritable();
    void joined();
    bool makeRoom(QString *error);
    void updateFull();
    void shrinkWhenQuiet();
    void shrinkStep();
    void noted();
    void syncNotes();
    void notesSynced(qint64 upTo);
    void notesSyncFailed(qint64 upTo, const QString &error);
    void dropNotesWhenRemoved();
    void releaseCredits();
    bool anyOut() const;

    Outbox outbox;
    QString outboxFile;
    qint64 limitBytes = 0;
    bool started = false;
    // The outbox is the file; else it is in memory while the file is tried again.
    bool onFile = false;
    // The file could not be opened; said once until it opens.
    bool fileFailing = false;
    int reopenMs = 0;
    // The file that could not be opened may hold posts, older than those in memory: these are
    // parked outside their lines until it opens.
    bool parking = false;
    QVector<QPair<QString, qint64>> parked;

    std::map<QString, Line> perLine;
    int waitingPosts = 0;
    qint64 newestId = 0;
    QVector<Incoming> incoming;
    // Posts just committed, kept until they go out so that they are not read back.
    QHash<qint64, Incoming> fresh;
    qint64 freshBytes = 0;

    std::unique_ptr<WorkerThread> writeThread;
    OutboxWriter *writer = nullptr;
    // A batch is with the writer until it is on the disk; what comes in meanwhile waits in
    // `incoming`, and makes the next batch.
    bool writing = false;
    QVector<Incoming> beingWritten;
    std::optional<Committed> unsynced;
    // Syncs what is committed here.
    std::unique_ptr<JournalSync> journal;
    bool syncFailing = false;
    // The disk refused the last commit. Said once per episode: until commits have succeeded for
    // as long as the longest wait between tries.
    bool writeFailing = false;
    QElapsedTimer lastWriteFailure;
    // writeFailed() was told, and writable() not yet.
    bool writeAlerted = false;

    std::unique_ptr<WorkerThread> checkpointThread;
    OutboxCheckpointer *checkpointer = nullptr;
    // Notes written, given to the notes' sync, and known to be on the disk.
    std::unique_ptr<WorkerThread> notesThread;
    NotesSync *notesSync = nullptr;
    qint64 notesWritten = 0;
    qint64 notesAsked = 0;
    qint64 notesDurable = 0;
    bool notesSyncing = false;
    bool notesFailing = false;

    // Posts answered for good, to be removed, with their sizes; one could not be noted, and all
    // are to be removed at once.
    QVector<qint64> finalIds;
    std::deque<qint64> finalSizes;
    qint64 finalBytes = 0;
    bool removeNow = false;

    bool isFull = false;
    // Sizes of the documents committed but not yet acknowledged to the stream.
    std::deque<int> owedCredits;

    QTimer *commitTimer;
    QTimer *shrinkTimer;
    QTimer *reopenTimer;
    QTimer *removalTimer;
    QTimer *notesTimer;
};
