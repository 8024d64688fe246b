#include "outbox.h"

#include "appendfile.h"
#include "formpost.h"
#include "freespace.h"
#include "journalbatchvfs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <sqlite3.h>

#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

// SQLite leaves no handle at all when it cannot allocate one, hence the text for a null db.
QString lastError(sqlite3 *db)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

// Each post is written once and read back at most once: a page cache of SQLite's default size
// would only keep the last burst's pages in memory.
const char cacheSize[] = "PRAGMA cache_size=-512";
// A transaction that adds more than the cache holds has it enlarged until its commit, so that its
// pages are not written to the journal as they are filled and again at the commit; the cache
// returns to its size after it, which gives back the pages past it.
const char largeCacheSize[] = "PRAGMA cache_size=-4096";
const qint64 largeTransactionBytes = 512 * 1024;

bool run(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The low byte is the primary code, so an extended one still compares equal in open(): 267, a kind
// of SQLITE_CORRUPT, gives 11, SQLITE_CORRUPT itself.
int primaryError(sqlite3 *db)
{
    return db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
}

// The fields of a post as they are kept: for each, its name, a zero byte, the length of its value
// in decimal, a zero byte and the value. In pieces, the values shared with the post.
QVector<QByteArray> packedPieces(const FormPost::Utf8Fields &fields)
{
    QVector<QByteArray> pieces;
    pieces.reserve(fields.size() * 2);
    for (const auto &field : fields) {
        pieces.append(QByteArray(field.first.toUtf8() + '\0' +
                                 QByteArray::number(field.second.size()) + '\0'));
        pieces.append(field.second);
    }
    return pieces;
}

// Posts larger than this are written into their row in place, rather than joined into a buffer of
// their own first: a megabyte's copy costs more than opening the row does.
const qint64 inPlaceBytes = 64 * 1024;

bool writeInPlace(sqlite3 *db, qint64 id, const QVector<QByteArray> &pieces)
{
    sqlite3_blob *blob = nullptr;
    bool written = sqlite3_blob_open(db, "main", "posts", "fields", id, 1, &blob) == SQLITE_OK;
    int at = 0;
    for (const QByteArray &piece : pieces) {
        if (!written)
            break;
        written = sqlite3_blob_write(blob, piece.constData(), piece.size(), at) == SQLITE_OK;
        at += piece.size();
    }
    return sqlite3_blob_close(blob) == SQLITE_OK && written;
}

// Reads what pack() wrote, checking each step against the end of the data. Empty data gives an
// empty list; a missing zero byte or a bad length gives nullopt.
std::optional<FormPost::Utf8Fields> unpack(const char *data, int size)
{
    FormPost::Utf8Fields fields;
    const char *end = data + size;
    while (data < end) {
        const char *nameEnd = static_cast<const char *>(std::memchr(data, 0, size_t(end - data)));
        const char *lengthEnd =
            nameEnd
                ? static_cast<const char *>(std::memchr(nameEnd + 1, 0, size_t(end - nameEnd - 1)))
                : nullptr;
        if (!lengthEnd)
            return std::nullopt;
        bool number = false;
        const qint64 length =
            QByteArray::fromRawData(nameEnd + 1, int(lengthEnd - nameEnd - 1)).toLongLong(&number);
        // What remains after the second zero byte bounds the length: with two bytes left, a length
        // of 3 is refused before anything is read past the end.
        if (!number || length < 0 || length > end - lengthEnd - 1)
            return std::nullopt;
        fields.append(
            {QString::fromUtf8(data, int(nameEnd - data)), QByteArray(lengthEnd + 1, int(length))});
        data = lengthEnd + 1 + length;
    }
    return fields;
}

} // namespace

Outbox::~Outbox()
{
    close();
}

void Outbox::swap(Outbox &other)
{
    std::swap(db, other.db);
    std::swap(insert, other.insert);
    std::swap(remove, other.remove);
    std::swap(select, other.select);
    std::swap(sizeOf, other.sizeOf);
    std::swap(storedBytes, other.storedBytes);
    std::swap(synced, other.synced);
    std::swap(syncsDeferred, other.syncsDeferred);
    std::swap(journal, other.journal);
    std::swap(answeredFile, other.answeredFile);
    std::swap(answered, other.answered);
    std::swap(noted, other.noted);
    std::swap(notesBytes, other.notesBytes);
    std::swap(journalPages, other.journalPages);
    std::swap(journalGrowing, other.journalGrowing);
    watchJournal();
    other.watchJournal();
}

void Outbox::close()
{
    for (sqlite3_stmt *statement : {insert, remove, select, sizeOf})
        sqlite3_finalize(statement);
    insert = remove = select = sizeOf = nullptr;
    sqlite3_close(db);
    db = nullptr;
    journal.clear();
    if (answered >= 0)
        ::close(answered);
    answered = -1;
    answeredFile.clear();
    noted.clear();
    notesBytes = 0;
}

bool Outbox::open(const QString &file, QString *movedTo, QString *error)
{
    // An outbox in memory has no folder: QFileInfo takes ":memory:" for a path in Qt's
    // resources, whose folder, made on Windows, is a folder named ":" in the working directory.
    if (file != QLatin1String(":memory:"))
        QDir().mkpath(QFileInfo(file).absolutePath());
    const int opened = openFile(file, error);
    if (opened == SQLITE_OK)
        return true;
    close();
    // Only what SQLite cannot read as a database is put aside, for a person to look at. Anything
    // else, a full disk or a folder that cannot be written, passes: the posts in it are kept.
    if (opened != SQLITE_CORRUPT && opened != SQLITE_NOTADB)
        return false;
    const QString aside = file + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    if (!QFile::exists(file) || !QFile::rename(file, aside))
        return false;
    // The notes name posts of the damaged file: they go with it.
    for (const char *suffix : {"-wal", "-shm", "-answered"})
        QFile::rename(file + QLatin1String(suffix), aside + QLatin1String(suffix));
    *movedTo = aside;
    if (openFile(file, error) == SQLITE_OK)
        return true;
    close();
    return false;
}

bool Outbox::openForAdding(const QString &file, QString *error)
{
    syncsDeferred = true;
    const bool ready =
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        JournalBatchVfs::name()) == SQLITE_OK &&
        sqlite3_busy_handler(db, &Outbox::waitForOther, nullptr) == SQLITE_OK && setSynced(false) &&
        run(db, cacheSize) &&
        sqlite3_prepare_v2(db, "INSERT INTO posts (path, fields, packed) VALUES (?, ?, ?)", -1,
                           &insert, nullptr) == SQLITE_OK;
    if (!ready) {
        *error = lastError(db);
        close();
        return false;
    }
    journal = file + QStringLiteral("-wal");
    watchJournal();
    return true;
}

// Another connection's transaction holds the file: a few milliseconds, as a rule.
int Outbox::waitForOther(void *, int count)
{
    if (count >= busyWaitTries)
        return 0;
    ::usleep(busyWaitMicroseconds);
    return 1;
}

int Outbox::openFile(const QString &file, QString *error)
{
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        JournalBatchVfs::name()) != SQLITE_OK) {
        *error = lastError(db);
        return primaryError(db);
    }
    sqlite3_busy_handler(db, &Outbox::waitForOther, nullptr);
    if (const char *name = sqlite3_db_filename(db, "main"); name && *name) {
        journal = QFile::decodeName(name) + QStringLiteral("-wal");
        answeredFile = QFile::decodeName(name) + QStringLiteral("-answered");
    }
    return prepare(error);
}

// Readies an open database: WAL journal synced at each commit, the table, the statements and the
// size of what waits. Reading the whole table once also finds a damaged file.
int Outbox::prepare(QString *error)
{
    synced = true;
    sqlite3_stmt *column = nullptr;
    const bool ready =
        // Lets a file grown during an outage give its room back; taken by a new file only.
        run(db, "PRAGMA auto_vacuum=INCREMENTAL") && run(db, "PRAGMA journal_mode=WAL") &&
        run(db, "PRAGMA synchronous=FULL") && run(db, "PRAGMA journal_size_limit=1048576") &&
        run(db, cacheSize) &&
        run(db, "CREATE TABLE IF NOT EXISTS posts (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "path TEXT NOT NULL, fields BLOB NOT NULL, packed INTEGER NOT NULL DEFAULT 0)") &&
        // Files of earlier versions hold their posts form-encoded, and have no such column.
        (sqlite3_prepare_v2(db, "SELECT packed FROM posts", -1, &column, nullptr) == SQLITE_OK ||
         run(db, "ALTER TABLE posts ADD COLUMN packed INTEGER NOT NULL DEFAULT 0")) &&
        sqlite3_prepare_v2(db, "INSERT INTO posts (path, fields, packed) VALUES (?, ?, ?)", -1,
                           &insert, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "DELETE FROM posts WHERE id = ?", -1, &remove, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT path, fields, packed FROM posts WHERE id = ?", -1, &select,
                           nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT LENGTH(fields) FROM posts WHERE id = ?", -1, &sizeOf,
                           nullptr) == SQLITE_OK;
    sqlite3_finalize(column);
    if (!ready || !removeNoted()) {
        *error = lastError(db);
        return primaryError(db);
    }
    sqlite3_stmt *size = nullptr;
    bool counted = sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(LENGTH(fields)), 0) FROM posts", -1,
                                      &size, nullptr) == SQLITE_OK &&
                   sqlite3_step(size) == SQLITE_ROW;
    if (counted)
        storedBytes = sqlite3_column_int64(size, 0);
    sqlite3_finalize(size);
    if (!counted) {
        *error = lastError(db);
        return primaryError(db);
    }
    watchJournal();
    return SQLITE_OK;
}

// The posts noted as answered before the outbox was last closed leave it before anything else.
bool Outbox::removeNoted()
{
    QFile file(answeredFile);
    if (answeredFile.isEmpty() || !file.exists())
        return true;
    // A note cut short by a crash is left out.
    const QByteArray notes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    bool done = run(db, "BEGIN IMMEDIATE");
    for (int at = 0; done && at + 8 <= notes.size(); at += 8) {
        qint64 id = 0;
        std::memcpy(&id, notes.constData() + at, sizeof id);
        sqlite3_bind_int64(remove, 1, id);
        done = sqlite3_step(remove) == SQLITE_DONE;
        sqlite3_reset(remove);
    }
    if (!done || !run(db, "COMMIT")) {
        run(db, "ROLLBACK");
        return false;
    }
    file.remove();
    return true;
}

bool Outbox::noteAnswered(qint64 id)
{
    if (answeredFile.isEmpty())
        return true;
    if (answered < 0)
        answered = openAppendFile(answeredFile);
    if (answered < 0 || ::write(answered, &id, sizeof id) != ssize_t(sizeof id))
        return false;
    noted.insert(id);
    notesBytes += qint64(sizeof id);
    return true;
}

void Outbox::dropNotes()
{
    if (!noted.isEmpty() || answered < 0 || notesBytes == 0)
        return;
    if (::ftruncate(answered, 0) == 0)
        notesBytes = 0;
    else
        qWarning().noquote() << "Cannot empty" << answeredFile;
}

// The callback runs inside the committing call, on the thread that commits. An empty one is
// allowed.
void Outbox::setJournalGrowing(std::function<void()> callback)
{
    journalGrowing = std::move(callback);
}

void Outbox::watchJournal()
{
    if (db)
        sqlite3_wal_hook(db, &Outbox::journalWritten, this);
}

// In place of SQLite's own copy past a number of pages: the copy is asked of the checkpointer,
// which makes it away from the commits, and made here only when it does not come. Under a steady
// stream the checkpointer's copy may never catch up with the last commit, and the journal would
// then never start again from its beginning.
int Outbox::journalWritten(void *self, sqlite3 *db, const char *name, int pages)
{
    auto *outbox = static_cast<Outbox *>(self);
    const bool step = pages / journalPromptPages > outbox->journalPages / journalPromptPages;
    // On a disk low on room, after each commit: what is in the journal then always has its place
    // in the database, and a full disk finds a journal that can be emptied.
    if (pages >= journalCopyPages || outbox->lowOnRoom())
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (step && outbox->journalGrowing)
        outbox->journalGrowing();
    outbox->journalPages = pages;
    return SQLITE_OK;
}

bool Outbox::lowOnRoom() const
{
    const qint64 room = freeSpace(QFileInfo(journal).absolutePath());
    return room >= 0 && room < lowRoomBytes;
}

// Gives ids and paths, oldest first, with the fields left empty so that large bodies stay on disk
// until load() fetches them.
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

std::optional<QVector<qint64>> Outbox::commit(const QVector<Post> &added,
                                              const QVector<qint64> &removed, QString *error,
                                              qint64 *addedBytesOut)
{
    QVector<qint64> ids;
    qint64 addedBytes = 0;
    qint64 removedBytes = 0;
    qint64 fieldBytes = 0;
    for (const Post &post : added) {
        for (const auto &field : post.fields)
            fieldBytes += field.second.size();
    }
    const bool large = fieldBytes > largeTransactionBytes;
    if (large)
        run(db, largeCacheSize);
    bool done = setSynced(!added.isEmpty() && !syncsDeferred) && run(db, "BEGIN IMMEDIATE");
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
    for (const Post &post : added) {
        if (!done)
            break;
        const QByteArray path = post.path.toUtf8();
        const QVector<QByteArray> pieces = packedPieces(post.fields);
        qint64 size = 0;
        for (const QByteArray &piece : pieces)
            size += piece.size();
        const bool inPlace = size > inPlaceBytes;
        QByteArray packed;
        if (!inPlace) {
            packed.reserve(int(size));
            for (const QByteArray &piece : pieces)
                packed += piece;
        }
        sqlite3_bind_text(insert, 1, path.constData(), path.size(), SQLITE_STATIC);
        if (inPlace)
            sqlite3_bind_zeroblob64(insert, 2, sqlite3_uint64(size));
        else
            sqlite3_bind_blob(insert, 2, packed.constData(), packed.size(), SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, 1);
        done = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        const qint64 id = sqlite3_last_insert_rowid(db);
        if (done && inPlace)
            done = writeInPlace(db, id, pieces);
        ids.append(id);
        addedBytes += size;
    }
    if (done)
        done = run(db, "COMMIT");
    if (!done) {
        *error = lastError(db);
        run(db, "ROLLBACK");
    }
    if (large)
        run(db, cacheSize);
    if (!done)
        return std::nullopt;
    storedBytes += addedBytes - removedBytes;
    if (addedBytesOut)
        *addedBytesOut = addedBytes;
    for (qint64 id : removed)
        noted.remove(id);
    return ids;
}

// Copies the posts of another outbox behind those already here, keeping their order, and maps each
// old id to its new one. The rows in from are left as they are.
std::optional<QHash<qint64, qint64>> Outbox::adopt(Outbox &from, QString *error)
{
    QHash<qint64, qint64> ids;
    qint64 addedBytes = 0;
    sqlite3_stmt *all = nullptr;
    bool done =
        setSynced(true) && run(db, "BEGIN IMMEDIATE") &&
        sqlite3_prepare_v2(from.db, "SELECT id, path, fields, packed FROM posts ORDER BY id", -1,
                           &all, nullptr) == SQLITE_OK;
    while (done && sqlite3_step(all) == SQLITE_ROW) {
        // Column 0, the old id, is left out so that AUTOINCREMENT gives a new one; columns 1 to 3
        // match the parameters of insert. The packed mark travels with the fields, so load() still
        // knows their form.
        for (int column = 1; column <= 3; ++column)
            sqlite3_bind_value(insert, column, sqlite3_column_value(all, column));
        done = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        ids.insert(sqlite3_column_int64(all, 0), sqlite3_last_insert_rowid(db));
        addedBytes += sqlite3_column_bytes(all, 2);
    }
    sqlite3_finalize(all);
    if (done)
        done = run(db, "COMMIT");
    if (!done) {
        *error = lastError(db);
        run(db, "ROLLBACK");
        return std::nullopt;
    }
    storedBytes += addedBytes;
    return ids;
}

// With a WAL journal, FULL syncs at each commit; NORMAL leaves that out, so a power cut may undo
// the latest commits but does not damage the file.
bool Outbox::setSynced(bool wanted)
{
    if (synced == wanted)
        return true;
    synced = wanted;
    return run(db, wanted ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
}

Outbox::Shrinking Outbox::shrink()
{
    sqlite3_stmt *free = nullptr;
    int freePages = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &free, nullptr) == SQLITE_OK &&
        sqlite3_step(free) == SQLITE_ROW)
        freePages = sqlite3_column_int(free, 0);
    sqlite3_finalize(free);
    if (freePages == 0 && !journalLeftFull)
        return Shrinking::Done;
    // A megabyte at a time, in transactions that only free room: not worth a sync, like removals.
    if (freePages > 0 && (!setSynced(false) || !run(db, "PRAGMA incremental_vacuum(256)")))
        return Shrinking::Done;
    if (freePages > 256)
        return Shrinking::Going;
    // The checkpointer's copy holds the journal for as long as its sync takes.
    journalLeftFull = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                                nullptr) == SQLITE_BUSY;
    return journalLeftFull ? Shrinking::JournalInUse : Shrinking::Done;
}

// Copies the whole journal into the file and cuts it to zero bytes; false when another connection
// stands in the way or the copy fails.
bool Outbox::truncateJournal()
{
    return sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
           SQLITE_OK;
}

// On a database failure error is set; nullopt with error untouched means no such row, or fields
// that do not unpack.
std::optional<Outbox::Entry> Outbox::load(qint64 id, QString *error)
{
    std::optional<Entry> entry;
    sqlite3_bind_int64(select, 1, id);
    const int step = sqlite3_step(select);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        *error = lastError(db);
    if (step == SQLITE_ROW) {
        // These pointers hold until the statement is reset, so the fields are copied or encoded
        // before that.
        const auto *fields = static_cast<const char *>(sqlite3_column_blob(select, 1));
        const int size = sqlite3_column_bytes(select, 1);
        entry =
            Entry{id,
                  QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)),
                                    sqlite3_column_bytes(select, 0)),
                  QByteArray()};
        if (sqlite3_column_int(select, 2) == 0) {
            entry->fields = QByteArray(fields, size);
        } else if (const std::optional<FormPost::Utf8Fields> unpacked = unpack(fields, size)) {
            // Percent-encoding waits until here, which keeps rows small: "é" takes two bytes in
            // the table and six, %C3%A9, in the body.
            entry->fields = FormPost::encode(*unpacked);
        } else {
            entry.reset();
        }
    }
    sqlite3_reset(select);
    return entry;
}
