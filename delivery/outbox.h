#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The posts waiting for the results web site, in an SQLite database: each is committed before it
// is sent and leaves only once the site has given a final answer, so that quitting, a crash or a
// power cut loses none. A post is kept as its endpoint and its form fields after the identifier
// and the password, already encoded: neither of those two ever reaches the disk.
class Outbox
{
public:
    struct Entry
    {
        qint64 id = 0;
        QString path;
        QByteArray fields;
    };

    Outbox() = default;
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // Opens or makes the database; ":memory:" keeps it in memory only. A file that is not a sound
    // outbox is moved aside under a new name, given in movedTo, and an empty outbox takes its
    // place. False when no outbox could be opened at all.
    bool open(const QString &file, QString *movedTo, QString *error);

    // The waiting posts, oldest first, without their fields.
    QVector<Entry> waiting();
    qint64 bytes() const { return storedBytes; }

    // One transaction: the posts are added, in order, and the posts of the ids removed. Gives the
    // new posts' ids, or nothing when the disk refused the transaction, which then changed nothing.
    // A transaction that adds posts is on the disk when this returns; one that only removes posts
    // may be lost to a power cut, which only makes those posts be sent again.
    std::optional<QVector<qint64>> commit(const QVector<Entry> &added,
                                          const QVector<qint64> &removed, QString *error);
    // The post of the id; nothing when it is not there, or when it could not be read, in which case
    // error says why.
    std::optional<Entry> load(qint64 id, QString *error);

    // Gives back to the file system some of the room of the posts that have left; true while some
    // is left to give.
    bool shrink();

private:
    bool openFile(const QString &file, QString *error);
    bool setSynced(bool synced);
    bool prepare(QString *error);
    void close();

    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *remove = nullptr;
    sqlite3_stmt *select = nullptr;
    sqlite3_stmt *sizeOf = nullptr;
    qint64 storedBytes = 0;
    bool synced = true;
};
