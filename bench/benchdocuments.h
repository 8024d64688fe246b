#pragma once

#include <QByteArray>
#include <QVector>

// Documents of a chosen kind and size, as the scoring server sends them, numbered so that the web
// site's stand-in can tell which document each request carries.
namespace BenchDocuments {

struct Document
{
    // Its "dataType".
    const char *kind = nullptr;
    // Qt's compact serialisation: what the relay forwards in its "data" field.
    QByteArray compact;
    // What the scoring server sends: one ranking row per line, then the terminator and a line
    // feed.
    QByteArray stream;
    // How far before the end of the text (terminator and line feed left out) the six digits of the
    // member "seq" start.
    int sequenceFromEnd = 0;
};

// The kinds the web site has a page for, one page each.
const char *const kinds[] = {"ranking", "position", "matches"};

Document make(const char *kind, int size);
// One document of each kind, to be sent in turn.
QVector<Document> everyKind(int size);
// Writes the number as six digits with leading zeros.
void setSequence(char *digits, int sequence);

} // namespace BenchDocuments
