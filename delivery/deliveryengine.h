#pragma once

#include "deliveryoutcome.h"
#include "network/document.h"
#include "network/rejecteddocument.h"
#include "outbox.h"
#include "post.h"
#include "runningclock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include <deque>
#include <map>
#include <memory>

class CurlMulti;
class JournalSync;
class NotesSync;
class OutboxCheckpointer;
class OutboxWriter;
class QThread;
class Transfer;

// Makes every request to the results web site, from a thread of its own. Each post is committed
// to the outbox before it is sent and leaves it only on a final answer; what the site did not
// get is sent again. Posts to one endpoint leave one at a time, in the order they were made
// ("/show.php" and "/hide.php" share one line), so the site sees them in that order; the
// endpoints go on side by side, on kept-alive connections.
class DeliveryEngine : public QObject
{
    Q_OBJECT
public:
    // Waits before a post is sent again: the first, doubled after each failure up to the last.
    static constexpr int firstRetryMs = 1000;
    static constexpr int lastRetryMs = 60000;
    // Quiet time after which the outbox's file gives back the room of the posts that left.
    static constexpr int quietMs = 2000;
    // Wait before the journal is emptied again when another connection was copying it.
    static constexpr int journalInUseMs = 100;
    // Posts just committed are kept in memory up to this many bytes until they are sent.
    static constexpr qint64 freshBound = 1024 * 1024;
    // While the outbox's file cannot be opened, the posts wait in memory, within the outbox's
    // bound but never past this one: all that a crash then loses.
    static constexpr qint64 memoryBound = 4 * 1024 * 1024;
    // Removals made at once after the disk was full, to keep the journal short.
    static constexpr int removalBatch = 16;
    // Answered posts are noted at once and removed later, this many in a transaction: once
    // nothing waits to be sent, or once this many posts, or bytes, wait for their removal.
    static constexpr int removalChunk = 64;
    // The notes of answers are synced once this many wait, or this long after the first: sending
    // waits once notesBound are not on the disk, all that a power cut may send again but for the
    // post of each line in flight.
    static constexpr int notesBatch = 32;
    static constexpr int notesBound = 64;
    static constexpr int notesDelayMs = 250;
    static constexpr int removalBound = 4096;
    static constexpr qint64 removalBoundBytes = 16 * 1024 * 1024;
    // Documents up to this size, coming while nothing is on its way, are committed in the
    // engine's thread rather than the writer's.
    static constexpr qint64 inlineBytes = 64 * 1024;

    explicit DeliveryEngine(QObject *parent = nullptr);
    ~DeliveryEngine() override;

    // Engines made after this call trust only the authorities of this PEM file, in place of the
    // system's: for sites with throw-away certificates in tests and benchmarks. Call it before the
    // engine's thread starts.
    static void setTrustedCertificates(const QString &file);
    // Engines made after this call give each request this long, from its sending to the end of
    // the reply, in place of Transfer::deadlineMs: for tests.
    static void setReplyDeadline(int milliseconds);

    // The posts the site has not yet answered; read in the engine's thread.
    int waiting() const { return waitingPosts; }

public slots:
    // Run in the engine's thread before anything else: opens the outbox, whose posts hold the
    // scoring server's stream back once they pass limitBytes. A file that cannot be opened is
    // tried again and again, the posts waiting in memory meanwhile. Nothing is sent before
    // releaseHeld().
    void start(const QString &outboxFile, qint64 limitBytes);
    // Posts the site sent elsewhere, or refused, at another address go again to this one.
    void setSiteAddress(const QString &baseUrl);
    // Posts leave with the identifier and the password as they read at that time.
    void setCredentials(const QString &username, const QString &password);
    // The user has finished changing the identifier or the password: the posts refused with
    // others go again with these.
    void confirmCredentials();
    void submit(const Post &post);
    void forward(const Document &document);
    // Sends what waits for the identifier, the password or the address, and lets sending begin.
    void releaseHeld();

signals:
    // The outbox's file is open with this many posts from before; movedAside names a damaged
    // file put aside. With an error, the file could not be opened: it is left as it is and tried
    // again, and the posts wait in memory meanwhile; once it opens, this comes again without one.
    void outboxOpened(int waiting, const QString &movedAside, const QString &error);
    // The outbox has passed its bound, or has room again, well under it.
    void outboxFull(bool full);
    // The disk refuses the outbox's commits; they are tried again every second. sameEpisode: it
    // refused them a little earlier too, and the failure has been told.
    void outboxWriteFailed(const QString &error, bool sameEpisode);
    // The disk takes the outbox's commits again after it refused them.
    void outboxWritable();
    // The document has been taken in: the stream may go on.
    void documentTaken(int size);
    // A document has joined the outbox, which now holds this many posts.
    void documentForwarded(int waiting);
    // A document of no known kind is not forwarded.
    void documentRejected(const RejectedDocument &rejected);
    void finished(const DeliveryOutcome &outcome);
    // The site answers again after an episode of no answer, failures or refusal, and the posts
    // that waited for it have all been dealt with; this many of them were accepted.
    void backlogDelivered(int count);
    // This many posts wait because the site refused the identifier, the password or the address
    // they were sent with.
    void heldChanged(int posts);
    // A post of the outbox could not be read back to be sent; it is tried again later.
    void postUnreadable(const QString &error);
    // A post was no longer in the outbox when its turn came: it is passed over.
    void postMissing(int waiting);

private:
    // What a post was sent with.
    struct Sending
    {
        QString address;
        QByteArray credentials;
        bool operator==(const Sending &other) const
        {
            return address == other.address && credentials == other.credentials;
        }
    };
    struct Line
    {
        // Ids of the line's posts in the outbox, oldest first; the first may be in flight.
        std::deque<qint64> ids;
        std::unique_ptr<Transfer> transfer;
        QTimer *retryTimer = nullptr;
        int retryMs = 0;
        // The wait follows a no-answer, and a success elsewhere may cut it short: once per step,
        // the steps up to wokenAtMs having been cut short already.
        bool wakeable = false;
        int wokenAtMs = 0;
        bool busy = false;
        bool held = false;
        // Since the last answer: the reply was late, or the outbox could not be read.
        bool late = false;
        bool unreadable = false;
        QString url;
        QString path;
        QString username;
        qint64 size = 0;
        Sending sent;
    };
    struct Incoming
    {
        Post post;
        // The size to acknowledge to the stream, for a document.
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

    void enqueue(const Incoming &incoming);
    void openFile();
    void adoptIds(const QHash<qint64, qint64> &moved, const QVector<Outbox::Entry> &older);
    void startCheckpointer();
    void startWriter();
    static QThread *startThread(QObject *worker, const QString &name);
    void writeIncoming();
    void written(const QVector<qint64> &ids, qint64 bytes);
    void writeFailed(const QString &error);
    void journalSynced();
    void journalSyncFailed(const QString &error);
    void removed(int count);
    // Adds what came in and removes, with all, every answered post, else those that are due.
    void commit(bool all = false);
    bool removalsDue() const;
    void take(const QVector<Incoming> &posts);
    void keepFresh(const Committed &committed);
    static qint64 fieldBytes(const Post &post);
    void admit(const Committed &committed);
    void reportWriteFailure(bool alreadyFailing, const QString &error);
    void reportWritable();
    void sendWhatWaits();
    bool makeRoom(QString *error);
    void updateFull();
    Line &lineOf(const QString &path);
    void sendNext(Line &line);
    std::optional<Outbox::Entry> takePost(Line &line);
    void transferEnded(CURL *easy, CURLcode result);
    void backOff(Line &line, bool wakeable);
    void giveUpExpired();
    void noted();
    void syncNotes();
    void notesSynced(qint64 upTo);
    void notesSyncFailed(qint64 upTo, const QString &error);
    void dropNotesWhenRemoved();
    void wakeAfterNoAnswer();
    bool changedSince(const Sending &sent) const;
    void releaseChanged();
    void checkBacklog();
    void reportHeld();
    void releaseCredits();
    void shrinkWhenQuiet();

    CurlMulti *multi = nullptr;
    QThread *checkpointThread = nullptr;
    OutboxCheckpointer *checkpointer = nullptr;
    // Notes written, given to the notes' sync, and known to be on the disk.
    QThread *notesThread = nullptr;
    NotesSync *notesSync = nullptr;
    qint64 notesWritten = 0;
    qint64 notesAsked = 0;
    qint64 notesDurable = 0;
    bool notesSyncing = false;
    bool notesFailing = false;
    QThread *writeThread = nullptr;
    OutboxWriter *writer = nullptr;
    // A batch is with the writer until it is on the disk; what comes in meanwhile waits in
    // `incoming`, and makes the next batch.
    bool writing = false;
    QVector<Incoming> beingWritten;
    std::optional<Committed> unsynced;
    // Syncs what is committed here.
    std::unique_ptr<JournalSync> journal;
    bool syncFailing = false;
    Outbox outbox;
    QString outboxFile;
    // The outbox is the file; else it is in memory while the file is tried again.
    bool onFile = false;
    // The file could not be opened; said once until it opens.
    bool fileFailing = false;
    // The file that could not be opened may hold posts, older than those in memory: these wait
    // for it, outside the lines.
    bool holdForFile = false;
    QVector<QPair<QString, qint64>> heldForFile;
    qint64 limitBytes = 0;
    bool started = false;
    bool full = false;
    // The disk refused the last commit. Said once per episode: until commits have succeeded for
    // as long as the longest wait between tries.
    bool writeFailing = false;
    QElapsedTimer lastWriteFailure;
    // outboxWriteFailed() was told, and outboxWritable() not yet.
    bool writeAlerted = false;
    bool sending = false;
    std::map<QString, Line> lines;
    QVector<Incoming> incoming;
    // Posts answered for good, to be removed, with their sizes; one could not be noted, and all
    // are to be removed at once.
    QVector<qint64> finalIds;
    std::deque<qint64> finalSizes;
    qint64 finalBytes = 0;
    bool removeNow = false;
    // Posts just committed, kept until sent so that they are not read back.
    QHash<qint64, Incoming> fresh;
    qint64 freshBytes = 0;
    QTimer *commitTimer;
    QTimer *shrinkTimer;
    QTimer *reopenTimer;
    QTimer *removalTimer;
    // Reads the running clock while requests are on their way, and gives up those past a limit.
    QTimer *expiryTimer;
    QTimer *notesTimer;
    RunningClock clock;
    int reopenMs = 0;
    QString baseUrl;
    // The identifier and the password, form-encoded: the fields every post begins with.
    QByteArray credentials;
    QString username;
    // The credentials as the user last confirmed them: a refusal of others while the user is still
    // typing waits for the end of the typing.
    QByteArray confirmedCredentials;
    // The last refusal told, until a post is accepted.
    int refusedStatus = 0;
    Sending refusedWith;
    QByteArray caFile;
    int deadlineMs;
    int waitingPosts = 0;
    int heldReported = 0;
    qint64 lastId = 0;
    // Sizes of the documents taken in but not yet acknowledged to the stream.
    std::deque<int> heldCredits;
    // The site did not take the last post it was sent. Once it answers again, the posts up to
    // backlogMark are followed until none waits.
    bool failing = false;
    bool recovering = false;
    qint64 backlogMark = 0;
    int backlogAccepted = 0;
};
