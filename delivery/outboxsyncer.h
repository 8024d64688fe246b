#pragma once

#include <QObject>
#include <QString>

// Puts the outbox's journal on the disk from a thread of its own, so that the engine goes on
// sending and taking documents while the disk works. Commits made while one sync runs share the
// next one.
class OutboxSyncer : public QObject
{
    Q_OBJECT
public:
    explicit OutboxSyncer(const QString &journalFile, QObject *parent = nullptr);
    ~OutboxSyncer() override;

    // The same as sync(), in the caller's thread, once the syncer's own thread has ended.
    bool syncNow(QString *error);

public slots:
    // Everything written to the journal before this call is on the disk once synced(mark) comes.
    void sync(qint64 mark);

signals:
    void synced(qint64 mark);
    void failed(qint64 mark, const QString &error);

private:
    bool openJournal(QString *error);

    QString journalFile;
    int descriptor = -1;
};
