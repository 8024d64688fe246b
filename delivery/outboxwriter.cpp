/*
 * Takes each batch from commit to journal sync, told by signals; a failed sync arms a one-shot
 * timer that repeats the sync alone, not the commit.
 */
#include "outboxwriter.h"

#include <QTimer>

OutboxWriter::OutboxWriter(const QString &file, QObject *parent)
    : QObject(parent)
    , file(file)
    , journal(file + QStringLiteral("-wal"))
    , retryTimer(new QTimer(this))
{
    // Under the name the signal gives it, which is not the one of its type.
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(syncRetryMs);
    connect(retryTimer, &QTimer::timeout, this, &OutboxWriter::sync);
}

void OutboxWriter::write(const QVector<Post> &posts)
{
    QString error;
    // Opened by the first batch; after a failure, the next batch tries again.
    if (!opened && !(opened = outbox.openForAdding(file, &error))) {
        emit failed(error);
        return;
    }
    qint64 bytes = 0;
    const std::optional<QVector<qint64>> ids = outbox.commit(posts, {}, &error, &bytes);
    if (!ids) {
        emit failed(error);
        return;
    }
    // Told before the sync, so that the queue holds the ids when synced() admits them.
    emit written(*ids, bytes);
    // A pending retry will sync this batch too.
    if (!retryTimer->isActive())
        sync();
}

void OutboxWriter::syncAgain()
{
    if (!retryTimer->isActive())
        retryTimer->start();
}

void OutboxWriter::sync()
{
    QString error;
    if (journal.sync(&error)) {
        emit synced();
        return;
    }
    emit syncFailed(error);
    retryTimer->start();
}
