#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The documents are kept as the texts the server writes, so that a file's documents go out byte
// for byte as they stand in it.

// A small shooting event as the scoring server reports it: positions and rankings after each
// series, then the matches of the final phase.
QList<QByteArray> sampleCompetition();

// Reads a file holding either one JSON array of documents, or one document per line, sent as
// written. Gives an empty list and an explanation when the file cannot be used.
QList<QByteArray> loadDocuments(const QString &path, QString *error);

// The "dataType" of a document, or "(none)".
QString documentKind(const QByteArray &document);
