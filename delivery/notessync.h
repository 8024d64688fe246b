#pragma once

#include "journalsync.h"

#include <QObject>
#include <QString>

// Puts the outbox's notes of answered posts on the disk, in the thread it is moved to, so that the
// sync holds up neither the sending nor the commits. What a power cut may send again is what was
// answered since the last sync.
class NotesSync : public QObject
{
    Q_OBJECT
public:
    explicit NotesSync(const QString &notesFile, QObject *parent = nullptr);

public slots:
    // The notes written before the call, count of them upTo, are on the disk once synced() comes.
    void sync(qint64 upTo);

signals:
    void synced(qint64 upTo);
    void failed(qint64 upTo, const QString &error);

private:
    JournalSync file;
};
