#pragma once

#include <QJsonDocument>
#include <QList>
#include <QString>

// A small shooting event as the scoring server reports it: positions and rankings after each
// series, then the matches of the final phase.
QList<QJsonDocument> sampleCompetition();

// Reads a file holding either one JSON array of documents, or one document per line. Gives an
// empty list and an explanation when the file cannot be used.
QList<QJsonDocument> loadDocuments(const QString &path, QString *error);

// The "dataType" of a document, or "(none)".
QString documentKind(const QJsonDocument &document);
