#pragma once

#include <QMetaType>
#include <QString>

// A document of the scoring server that is not forwarded, and why.
struct RejectedDocument
{
    enum Reason { NotJson, UnknownKind, TooLarge };

    Reason reason = NotJson;
    // In bytes, line feeds left out; for a document over the size bound, that bound.
    qint64 size = 0;
    // The document's "dataType", when it is known.
    QString kind;
};
Q_DECLARE_METATYPE(RejectedDocument)
