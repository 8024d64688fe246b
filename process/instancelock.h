#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// Keeps a data folder to one process: two instances on one outbox would send its posts twice
// and out of order. The lock is a file in the folder, held until the object goes; one left by a
// process that was killed is taken over. A folder that cannot take the file (read-only, say) is
// locked through a file of the user's runtime folder named after it.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // False only when another running process holds the folder. A folder that cannot be locked
    // at all is not refused: the outbox cannot be opened there either.
    bool acquire();
    // The process that holds the folder, as acquire() last found it; 0 if unknown.
    qint64 holder() const { return holderPid; }

private:
    bool heldElsewhere(QLockFile &lock, qint64 known);
    void tellOnce(const QString &text);

    QString folder;
    QLockFile lockFile;
    std::unique_ptr<QLockFile> standIn;
    qint64 holderPid = 0;
    bool told = false;
};
