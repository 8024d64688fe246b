/*
 * Runs one file sync per request and signals its result with upTo unchanged.
 */
#include "notessync.h"

NotesSync::NotesSync(const QString &notesFile, QObject *parent)
    : QObject(parent)
    , file(notesFile)
{}

void NotesSync::sync(qint64 upTo)
{
    QString error;
    if (file.sync(&error))
        emit synced(upTo);
    else
        emit failed(upTo, error);
}
