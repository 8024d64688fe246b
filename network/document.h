#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// A well-formed document of the scoring server: its own text without the white space between
// tokens, and its kind, the top-level "dataType" string (empty when there is none).
struct Document
{
    QByteArray text;
    QString kind;
};
Q_DECLARE_METATYPE(Document)
