#include "outboxcheckpointer.h"

#include "journalbatchvfs.h"

#include <QFile>
#include <QTimer>

#include <sqlite3.h>

OutboxCheckpointer::OutboxCheckpointer(const QString &file, QObject *parent)
    : QObject(parent)
    , file(file)
{}

OutboxCheckpointer::~OutboxCheckpointer()
{
    sqlite3_close(db);
}

void OutboxCheckpointer::start()
{
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        JournalBatchVfs::name()) != SQLITE_OK)
        return;
    // The database file must be on the disk before the journal it was copied from is reused.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &OutboxCheckpointer::checkpoint);
    timer->start(intervalMs);
}

void OutboxCheckpointer::checkpoint()
{
    if (!db)
        return;
    int pages = 0;
    int copied = 0;
    // Passive: it never waits for the engine's transactions, and copies what they have finished.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages, &copied);
}
