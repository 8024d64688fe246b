#include "outbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

QString lastError(sqlite3 *db)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

bool run(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

Outbox::~Outbox()
{
    close();
}

void Outbox::close()
{
    for (sqlite3_stmt *statement : {insert, remove, select, sizeOf})
        sqlite3_finalize(statement);
    insert = remove = select = sizeOf = nullptr;
    sqlite3_close(db);
    db = nullptr;
}

bool Outbox::open(const QString &file, QString *movedTo, QString *error)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (openFile(file, error))
        return true;
    close();
    // Whatever is there cannot be read as an outbox: it is kept aside for a person to look at.
    const QString aside = file + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    if (!QFile::exists(file) || !QFile::rename(file, aside))
        return false;
    for (const char *suffix : {"-wal", "-shm"})
        QFile::rename(file + QLatin1String(suffix), aside + QLatin1String(suffix));
    *movedTo = aside;
    if (openFile(file, error))
        return true;
    close();
    return false;
}

bool Outbox::openFile(const QString &file, QString *error)
{
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = lastError(db);
        return false;
    }
    return prepare(error);
}

// Readies an open database: WAL journal synced at each commit, the table, the statements and the
// size of what waits. Reading the whole table once also finds a damaged file.
bool Outbox::prepare(QString *error)
{
    synced = true;
    const bool ready =
        // Lets a file grown during an outage give its room back; taken by a new file only.
        run(db, "PRAGMA auto_vacuum=INCREMENTAL") && run(db, "PRAGMA journal_mode=WAL") &&
        run(db, "PRAGMA synchronous=FULL") && run(db, "PRAGMA journal_size_limit=67108864") &&
        // The journal is copied into the database by a checkpointer of its own, away from the
        // commits. Under a steady stream its copy never catches up with the last commit, so the
        // journal would never start again from its beginning: past this many pages, a commit
        // copies it itself.
        run(db, "PRAGMA wal_autocheckpoint=16384") &&
        run(db, "CREATE TABLE IF NOT EXISTS posts (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "path TEXT NOT NULL, fields BLOB NOT NULL)") &&
        sqlite3_prepare_v2(db, "INSERT INTO posts (path, fields) VALUES (?, ?)", -1, &insert,
                           nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "DELETE FROM posts WHERE id = ?", -1, &remove, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT path, fields FROM posts WHERE id = ?", -1, &select,
                           nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT LENGTH(fields) FROM posts WHERE id = ?", -1, &sizeOf,
                           nullptr) == SQLITE_OK;
    if (!ready) {
        *error = lastError(db);
        return false;
    }
    sqlite3_stmt *size = nullptr;
    bool counted = sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(LENGTH(fields)), 0) FROM posts", -1,
                                      &size, nullptr) == SQLITE_OK &&
                   sqlite3_step(size) == SQLITE_ROW;
    if (counted)
        storedBytes = sqlite3_column_int64(size, 0);
    sqlite3_finalize(size);
    if (!counted)
        *error = lastError(db);
    return counted;
}

QVector<Outbox::Entry> Outbox::waiting()
{
    QVector<Entry> entries;
    sqlite3_stmt *all = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, path FROM posts ORDER BY id", -1, &all, nullptr) !=
        SQLITE_OK)
        return entries;
    while (sqlite3_step(all) == SQLITE_ROW) {
        entries.append(
            {sqlite3_column_int64(all, 0),
             QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(all, 1)),
                               sqlite3_column_bytes(all, 1)),
             QByteArray()});
    }
    sqlite3_finalize(all);
    return entries;
}

std::optional<QVector<qint64>> Outbox::commit(const QVector<Entry> &added,
                                              const QVector<qint64> &removed, QString *error)
{
    QVector<qint64> ids;
    qint64 addedBytes = 0;
    qint64 removedBytes = 0;
    bool done = setSynced(!added.isEmpty()) && run(db, "BEGIN IMMEDIATE");
    for (qint64 id : removed) {
        if (!done)
            break;
        // The size leaves with the post; read it first, without reading the post itself.
        sqlite3_bind_int64(sizeOf, 1, id);
        if (sqlite3_step(sizeOf) == SQLITE_ROW)
            removedBytes += sqlite3_column_int64(sizeOf, 0);
        sqlite3_reset(sizeOf);
        sqlite3_bind_int64(remove, 1, id);
        done = sqlite3_step(remove) == SQLITE_DONE;
        sqlite3_reset(remove);
    }
    for (const Entry &entry : added) {
        if (!done)
            break;
        const QByteArray path = entry.path.toUtf8();
        sqlite3_bind_text(insert, 1, path.constData(), path.size(), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, entry.fields.constData(), entry.fields.size(), SQLITE_STATIC);
        done = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        ids.append(sqlite3_last_insert_rowid(db));
        addedBytes += entry.fields.size();
    }
    if (done)
        done = run(db, "COMMIT");
    if (!done) {
        *error = lastError(db);
        run(db, "ROLLBACK");
        return std::nullopt;
    }
    storedBytes += addedBytes - removedBytes;
    return ids;
}

bool Outbox::setSynced(bool wanted)
{
    if (synced == wanted)
        return true;
    synced = wanted;
    return run(db, wanted ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
}

bool Outbox::shrink()
{
    sqlite3_stmt *free = nullptr;
    int freePages = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &free, nullptr) == SQLITE_OK &&
        sqlite3_step(free) == SQLITE_ROW)
        freePages = sqlite3_column_int(free, 0);
    sqlite3_finalize(free);
    if (freePages == 0)
        return false;
    // A megabyte at a time, in transactions that only free room: not worth a sync, like removals.
    if (!setSynced(false) || !run(db, "PRAGMA incremental_vacuum(256)"))
        return false;
    if (freePages > 256)
        return true;
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return false;
}

std::optional<Outbox::Entry> Outbox::load(qint64 id, QString *error)
{
    std::optional<Entry> entry;
    sqlite3_bind_int64(select, 1, id);
    const int step = sqlite3_step(select);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        *error = lastError(db);
    if (step == SQLITE_ROW) {
        entry =
            Entry{id,
                  QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)),
                                    sqlite3_column_bytes(select, 0)),
                  QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 1)),
                             sqlite3_column_bytes(select, 1))};
    }
    sqlite3_reset(select);
    return entry;
}
