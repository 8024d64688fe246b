#pragma once

#include "post.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The posts waiting for the results web site, in an SQLite database: each is committed before it
// is sent and leaves only once the site has given a final answer, so that quitting, a crash or a
// power cut loses none. A post is kept as its path and its form fields after the identifier
// and the password: neither of those two ever reaches the disk. The fields are kept as they are,
// and form-encoded only when read back, which would make most documents nearly twice as large.
class Outbox
{
public:
    // A post as it leaves, its fields form-encoded.
    struct Entry
    {
        qint64 id = 0;
        QString path;
        QByteArray fields;
    };

    // Journal pages after which a commit asks for a copy into the database (journalGrowing), and
    // after which it makes the copy itself. With the room the journal keeps once copied, they
    // bound what it takes on the disk besides the posts.
    static constexpr int journalPromptPages = 64;
    static constexpr int journalCopyPages = 512;
    static constexpr qint64 journalKeptBytes = 1024 * 1024;
    static constexpr qint64 lowRoomBytes = 16 * 1024 * 1024;
    static constexpr qint64 notesKeptBytes = 64 * 1024;
    // How long a transaction waits for another connection's, in steps.
    static constexpr int busyWaitMicroseconds = 100;
    static constexpr int busyWaitTries = 50000;

    Outbox() = default;
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;
    void swap(Outbox &other);

    // Opens or makes the database; ":memory:" keeps it in memory only. A file that SQLite finds
    // damaged is moved aside under a new name, given in movedTo, and an empty outbox takes its
    // place. False when no outbox could be opened: any other error (a full disk, a folder that
    // cannot be written) leaves the file as it is, to be tried again.
    bool open(const QString &file, QString *movedTo, QString *error);
    // A second connection to the file another Outbox has opened, to add posts from another
    // thread; it leaves syncs to the caller, and neither notes nor removes posts.
    bool openForAdding(const QString &file, QString *error);

    // From now on, commits leave the journal for the caller to sync (journalFile()) before it
    // counts on what they added.
    void deferSyncs() { syncsDeferred = true; }
    // Empty for an outbox in memory.
    QString journalFile() const { return journal; }

    // The waiting posts, oldest first, without their fields.
    QVector<Entry> waiting();
    qint64 bytes() const { return storedBytes; }
    // Posts added through another connection.
    void countAdded(qint64 bytes) { storedBytes += bytes; }

    // One transaction: the posts are added, in order, and the posts of the ids removed. Gives the
    // new posts' ids, or nothing when the disk refused the transaction, which then changed nothing.
    // A transaction that adds posts is on the disk when this returns, unless syncs are deferred;
    // one that only removes posts may be lost to a power cut, which only makes those posts be
    // sent again.
    std::optional<QVector<qint64>> commit(const QVector<Post> &added,
                                          const QVector<qint64> &removed, QString *error,
                                          qint64 *addedBytes = nullptr);
    // Adds the posts waiting in `from` after this outbox's own, in their order, in one transaction
    // on the disk when this returns; gives the new id of each of them.
    std::optional<QHash<qint64, qint64>> adopt(Outbox &from, QString *error);
    // Notes, in a small file beside the database, that the site has answered the post: far
    // cheaper than its removal, which can wait. A noted post is removed at the next opening if
    // not before, so that a crash sends it again no more than a removal would. Synced by the
    // caller, through notesFile(), in batches. False when the note could not be written: the post
    // is then to be removed at once.
    bool noteAnswered(qint64 id);
    // The file of the notes, for a sync of it elsewhere; empty for an outbox in memory.
    QString notesFile() const { return answeredFile; }
    // Once every noted post is removed, the notes may go: only after those removals are on the
    // disk, or a power cut would bring the posts back without the notes that name them. They are
    // let grow to notesKeptBytes first, so that this costs a sync only now and then.
    bool notesDroppable() const { return noted.isEmpty() && notesBytes >= notesKeptBytes; }
    // Empties the notes once every noted post is removed, whatever their size: at the end.
    void dropNotes();

    // The post of the id; nothing when it is not there, or when it could not be read, in which case
    // error says why.
    std::optional<Entry> load(qint64 id, QString *error);

    // What a step of giving back room leaves to do.
    enum class Shrinking { Done, Going, JournalInUse };
    // Gives back to the file system some of the room of the posts that have left. The room only
    // goes once the journal is copied and emptied, which waits while another connection copies it.
    Shrinking shrink();
    // Copies the whole journal into the database and empties it; false when it could not, for
    // want of room say.
    bool truncateJournal();

    // Called, in the thread that commits, each time the journal has grown by journalPromptPages.
    void setJournalGrowing(std::function<void()> callback);

private:
    int openFile(const QString &file, QString *error);
    bool setSynced(bool synced);
    int prepare(QString *error);
    void close();
    void watchJournal();
    bool lowOnRoom() const;
    bool removeNoted();
    static int journalWritten(void *self, sqlite3 *db, const char *name, int pages);
    static int waitForOther(void *, int count);

    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *remove = nullptr;
    sqlite3_stmt *select = nullptr;
    sqlite3_stmt *sizeOf = nullptr;
    qint64 storedBytes = 0;
    bool synced = true;
    bool syncsDeferred = false;
    QString journal;
    // The file of the noted posts, and those noted there and not yet removed.
    QString answeredFile;
    int answered = -1;
    QSet<qint64> noted;
    qint64 notesBytes = 0;
    int journalPages = 0;
    // A shrink's last step could not empty the journal: the next one does.
    bool journalLeftFull = false;
    std::function<void()> journalGrowing;
};
