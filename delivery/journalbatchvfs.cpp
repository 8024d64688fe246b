/*
 * Puts a layer between SQLite and its default file layer that gathers consecutive writes to a
 * write-ahead journal in memory and passes the other calls down. layerOpen links a journal with
 * its database, layerWrite collects frames until a commit frame is complete or the limit is
 * reached, and writeHeld sends them to the file. Calls that depend on the journal's contents or
 * length send held frames down first, as do the database's shared-memory unlock and barrier.
 * JournalBatchVfs::name has to run before a connection is opened with the layer, since it finds
 * `lower` and registers `layer`.
 */
#include "journalbatchvfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

const char layerName[] = "kestro-journal-batch";
// Frames held past this are written at once, so that a long transaction keeps little in memory.
const size_t heldBytes = 2 * 1024 * 1024;
// The frames are held in pieces of this size, each written at once: the system's layer writes
// less than 128 KiB at a time. A few are kept for the next transaction.
const size_t pieceBytes = 96 * 1024;
const size_t keptPieces = 2;
// A journal frame's header, whose second word is the database's size after a commit frame and
// zero in any other.
const int frameHeaderBytes = 24;

sqlite3_vfs *lower = nullptr;
// SQLite links this object itself into its list, so it must last as long as the registration.
sqlite3_vfs layer;

// Lives at the start of the memory SQLite sets aside for an open file, with the lower layer's own
// file object directly behind it.
struct File
{
    // Must stay the first member: self() turns SQLite's pointer to it back into a File.
    sqlite3_file base;
    sqlite3_file *real;
    bool journal;
    // For a database, its connection's journal; for a journal, its database.
    File *partner;
    // Frames written by SQLite and not yet to the file: from `at`, one run of `held` bytes.
    std::vector<std::unique_ptr<char[]>> pieces;
    size_t held;
    sqlite3_int64 at;
    // Set by a commit frame's header, so that the page after it triggers the write.
    bool commitFrame;
};

File *self(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file);
}

const sqlite3_io_methods *real(File *file)
{
    return file->real->pMethods;
}

// Takes null, so that callers can pass a partner that may not exist. With 200 KiB held, it writes
// 96, 96 and 8 KiB, each at `at` plus what went before, and stops at the first failure.
int writeHeld(File *file)
{
    if (!file || file->held == 0)
        return SQLITE_OK;
    int result = SQLITE_OK;
    for (size_t done = 0, piece = 0; done < file->held && result == SQLITE_OK;
         done += pieceBytes, ++piece) {
        const int amount = int(std::min(pieceBytes, file->held - done));
        result = real(file)->xWrite(file->real, file->pieces[piece].get(), amount,
                                    file->at + sqlite3_int64(done));
    }
    // On failure, so is the transaction: its frames are not written later over others.
    file->held = 0;
    file->commitFrame = false;
    if (file->pieces.size() > keptPieces)
        file->pieces.resize(keptPieces);
    return result;
}

// Appends to the run, splitting at piece borders. With pages of 4096 bytes, and a run that starts
// at a frame, the 24th page begins at byte 94,784: piece 0 takes 3,520 bytes and piece 1 the other
// 576.
void hold(File *file, const char *bytes, size_t amount)
{
    while (amount > 0) {
        const size_t piece = file->held / pieceBytes;
        const size_t within = file->held % pieceBytes;
        if (piece == file->pieces.size())
            file->pieces.push_back(std::unique_ptr<char[]>(new char[pieceBytes]));
        const size_t taken = std::min(amount, pieceBytes - within);
        std::memcpy(file->pieces[piece].get() + within, bytes, taken);
        file->held += taken;
        bytes += taken;
        amount -= taken;
    }
}

int layerClose(sqlite3_file *file)
{
    File *f = self(file);
    writeHeld(f);
    // Either file may be closed first; the one left must not reach for this one at its next unlock
    // or barrier.
    if (f->partner)
        f->partner->partner = nullptr;
    const int result = real(f)->xClose(f->real);
    // The memory is SQLite's, so the object is destroyed in place, which frees its pieces, and not
    // deleted.
    f->~File();
    return result;
}

// The bytes asked for may still be in memory. A database holds nothing, so its reads go straight
// down.
int layerRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    File *f = self(file);
    const int written = writeHeld(f);
    return written != SQLITE_OK ? written : real(f)->xRead(f->real, data, amount, offset);
}

// The transaction's frames are written once its commit frame is complete, before SQLite marks
// them as committed: a refused write fails the commit as it would without this layer.
int layerWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    File *f = self(file);
    if (!f->journal)
        return real(f)->xWrite(f->real, data, amount, offset);
    // A run has a single starting offset, so a write that does not continue it, such as one back
    // over an earlier frame, sends it out first.
    if (f->held > 0 && offset != f->at + sqlite3_int64(f->held)) {
        if (const int written = writeHeld(f); written != SQLITE_OK)
            return written;
    }
    if (f->held == 0)
        f->at = offset;
    hold(f, static_cast<const char *>(data), size_t(amount));
    if (amount == frameHeaderBytes) {
        const auto *header = static_cast<const unsigned char *>(data);
        // Just zero or not matters, so byte order does not: a size of 300 pages is stored as 0, 0,
        // 1, 44, and the result is not zero.
        if ((header[4] | header[5] | header[6] | header[7]) != 0)
            f->commitFrame = true;
        // Returns before the limit is tested, as the header's page comes in the next write.
        return SQLITE_OK;
    }
    // With 4096-byte pages a frame is 4,120 bytes: 509 frames make 2,097,080, just under the
    // limit, and the 510th page crosses it.
    if (f->commitFrame || f->held >= heldBytes)
        return writeHeld(f);
    return SQLITE_OK;
}

// Frames written after the cut would make the file longer again.
int layerTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    File *f = self(file);
    const int written = writeHeld(f);
    return written != SQLITE_OK ? written : real(f)->xTruncate(f->real, size);
}

// A sync covers just what the file has been given, so held frames must precede it.
int layerSync(sqlite3_file *file, int flags)
{
    File *f = self(file);
    const int written = writeHeld(f);
    return written != SQLITE_OK ? written : real(f)->xSync(f->real, flags);
}

// Held frames count towards the size SQLite expects to see.
int layerFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    File *f = self(file);
    const int written = writeHeld(f);
    return written != SQLITE_OK ? written : real(f)->xFileSize(f->real, size);
}

int layerLock(sqlite3_file *file, int level)
{
    return real(self(file))->xLock(self(file)->real, level);
}

int layerUnlock(sqlite3_file *file, int level)
{
    return real(self(file))->xUnlock(self(file)->real, level);
}

int layerCheckReservedLock(sqlite3_file *file, int *reserved)
{
    return real(self(file))->xCheckReservedLock(self(file)->real, reserved);
}

int layerFileControl(sqlite3_file *file, int operation, void *argument)
{
    File *f = self(file);
    writeHeld(f);
    return real(f)->xFileControl(f->real, operation, argument);
}

int layerSectorSize(sqlite3_file *file)
{
    return real(self(file))->xSectorSize(self(file)->real);
}

int layerDeviceCharacteristics(sqlite3_file *file)
{
    return real(self(file))->xDeviceCharacteristics(self(file)->real);
}

int layerShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **memory)
{
    return real(self(file))->xShmMap(self(file)->real, region, size, extend, memory);
}

// Before the journal's lock is let go, none of the connection's frames is left to be written
// over another's.
int layerShmLock(sqlite3_file *file, int offset, int count, int flags)
{
    // SQLite calls the shared-memory methods on the database's file, while the frames are held by
    // its partner, the journal.
    File *f = self(file);
    if (flags & SQLITE_SHM_UNLOCK)
        writeHeld(f->partner);
    return real(f)->xShmLock(f->real, offset, count, flags);
}

// SQLite uses this barrier while publishing the journal's index to other connections, so the
// frames it points to are sent down first.
void layerShmBarrier(sqlite3_file *file)
{
    File *f = self(file);
    writeHeld(f->partner);
    real(f)->xShmBarrier(f->real);
}

int layerShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return real(self(file))->xShmUnmap(self(file)->real, deleteFlag);
}

int layerFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **pointer)
{
    File *f = self(file);
    const int written = writeHeld(f);
    return written != SQLITE_OK ? written : real(f)->xFetch(f->real, offset, amount, pointer);
}

int layerUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    return real(self(file))->xUnfetch(self(file)->real, offset, pointer);
}

// Version 3 includes the shared-memory and fetch methods, which is why layerOpen turns away a
// lower file with less. The table's address also tells layerOpen which files are its own.
const sqlite3_io_methods methods = {
    3,
    layerClose,
    layerRead,
    layerWrite,
    layerTruncate,
    layerSync,
    layerFileSize,
    layerLock,
    layerUnlock,
    layerCheckReservedLock,
    layerFileControl,
    layerSectorSize,
    layerDeviceCharacteristics,
    layerShmMap,
    layerShmLock,
    layerShmBarrier,
    layerShmUnmap,
    layerFetch,
    layerUnfetch,
};

int layerOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *f = new (file) File{};
    // SQLite calls xClose after a failed open if this is set, so it stays null until the open has
    // succeeded.
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    const int result = lower->xOpen(lower, name, f->real, flags, outFlags);
    if (result != SQLITE_OK || !f->real->pMethods || f->real->pMethods->iVersion < 3) {
        // Opened below but too old to use: it is closed here, because SQLite sees no methods and
        // will not close it.
        if (result == SQLITE_OK && f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->~File();
        return result != SQLITE_OK ? result : SQLITE_CANTOPEN;
    }
    f->journal = (flags & SQLITE_OPEN_WAL) != 0;
    if (f->journal && name) {
        auto *database = self(sqlite3_database_file_object(name));
        // A database opened through another layer is no File, so its partner may be touched only
        // once its methods prove to be these.
        if (database && database->base.pMethods == &methods) {
            f->partner = database;
            database->partner = f;
        }
    }
    f->base.pMethods = &methods;
    return SQLITE_OK;
}

// This and the calls down to layerDlClose pass `lower` on in place of the layer, since the
// system's functions expect their own object.
int layerDelete(sqlite3_vfs *, const char *name, int syncFolder)
{
    return lower->xDelete(lower, name, syncFolder);
}

int layerAccess(sqlite3_vfs *, const char *name, int flags, int *result)
{
    return lower->xAccess(lower, name, flags, result);
}

int layerFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return lower->xFullPathname(lower, name, size, out);
}

int layerRandomness(sqlite3_vfs *, int size, char *out)
{
    return lower->xRandomness(lower, size, out);
}

int layerSleep(sqlite3_vfs *, int microseconds)
{
    return lower->xSleep(lower, microseconds);
}

int layerCurrentTime(sqlite3_vfs *, double *now)
{
    return lower->xCurrentTime(lower, now);
}

int layerGetLastError(sqlite3_vfs *, int size, char *out)
{
    return lower->xGetLastError(lower, size, out);
}

// Part of the interface from version 2, which name() therefore requires of `lower`.
int layerCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *now)
{
    return lower->xCurrentTimeInt64(lower, now);
}

void *layerDlOpen(sqlite3_vfs *, const char *name)
{
    return lower->xDlOpen(lower, name);
}

void layerDlError(sqlite3_vfs *, int size, char *out)
{
    lower->xDlError(lower, size, out);
}

void (*layerDlSym(sqlite3_vfs *, void *library, const char *symbol))(void)
{
    return lower->xDlSym(lower, library, symbol);
}

void layerDlClose(sqlite3_vfs *, void *library)
{
    lower->xDlClose(lower, library);
}

} // namespace

// The first caller registers while others arriving meanwhile wait; later calls repeat that result,
// null included, without another try.
const char *JournalBatchVfs::name()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        lower = sqlite3_vfs_find(nullptr);
        if (!lower || lower->iVersion < 2)
            return;
        layer = sqlite3_vfs{};
        layer.iVersion = 2;
        // Room for a File and, right after it, the lower layer's own object, where layerOpen puts
        // it.
        layer.szOsFile = int(sizeof(File)) + lower->szOsFile;
        layer.mxPathname = lower->mxPathname;
        layer.zName = layerName;
        layer.xOpen = layerOpen;
        layer.xDelete = layerDelete;
        layer.xAccess = layerAccess;
        layer.xFullPathname = layerFullPathname;
        layer.xDlOpen = layerDlOpen;
        layer.xDlError = layerDlError;
        layer.xDlSym = layerDlSym;
        layer.xDlClose = layerDlClose;
        layer.xRandomness = layerRandomness;
        layer.xSleep = layerSleep;
        layer.xCurrentTime = layerCurrentTime;
        layer.xGetLastError = layerGetLastError;
        layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
        // The 0 keeps the layer from becoming SQLite's default: a connection gets it by asking for
        // its name.
        registered = sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
    });
    return registered ? layerName : nullptr;
}
