#pragma once

#include <QString>

#include <memory>

// Puts what was written to the outbox's journal on the disk. Its commits only write the journal,
// in whichever thread makes them; a commit's posts may leave once a sync after it has returned.
class JournalSync
{
public:
    explicit JournalSync(const QString &journalFile);
    ~JournalSync();
    JournalSync(const JournalSync &) = delete;
    JournalSync &operator=(const JournalSync &) = delete;

    // Everything written to the journal before this call is on the disk once it returns true.
    bool sync(QString *error);

private:
    // What the system's own way keeps between syncs.
    struct Open;

    QString journalFile;
    std::unique_ptr<Open> open;
};
