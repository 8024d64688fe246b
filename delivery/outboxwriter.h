#pragma once

#include "journalsync.h"
#include "outbox.h"
#include "post.h"

#include <QObject>
#include <QString>
#include <QVector>

class QTimer;

// Adds the posts to the outbox's file and puts them on the disk, from a thread of its own and
// through a connection of its own, so that the engine goes on sending while the disk works.
class OutboxWriter : public QObject
{
    Q_OBJECT
public:
    // Waits before a failed sync is tried again.
    static constexpr int syncRetryMs = 1000;

    explicit OutboxWriter(const QString &file, QObject *parent = nullptr);

public slots:
    // Commits the posts in one transaction, then syncs.
    void write(const QVector<Post> &posts);
    // A sync of the journal failed elsewhere: it is tried again here, after the wait, until it
    // succeeds, and told as the writer's own.
    void syncAgain();

signals:
    // The posts are in the journal, with these ids and bytes in the file. Nothing of them may
    // leave before synced().
    void written(const QVector<qint64> &ids, qint64 bytes);
    // The commit could not be made: nothing of it is in the file.
    void failed(const QString &error);
    // Every post written so far is on the disk.
    void synced();
    // The sync failed; it is tried again until it succeeds.
    void syncFailed(const QString &error);

private:
    void sync();

    QString file;
    Outbox outbox;
    bool opened = false;
    JournalSync journal;
    QTimer *retryTimer;
};
