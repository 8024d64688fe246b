#pragma once

// An SQLite file layer over the system's own that writes each transaction's journal frames in one
// write, where SQLite makes two small writes per page: a document of a megabyte is 512 writes
// otherwise. The files' content and format are the same; the frames reach the file before the
// transaction counts as done, so a failed write still fails the transaction, and before another
// connection may see or overwrite them.
namespace JournalBatchVfs {

// Registers the layer once, and gives the name to open the outbox's connections with; null when
// SQLite's own layer is missing, in which case SQLite's default is used.
const char *name();

} // namespace JournalBatchVfs
