#pragma once

#include <QByteArray>
#include <QString>

// Checks a document of the scoring server against the JSON grammar and takes out the white space
// between its tokens, leaving every other byte as it came: numbers keep their digits whatever
// their size, objects keep the order and repetition of their keys, strings keep their escapes.
namespace JsonText {

// Qt refuses documents nested deeper than this; so does compact().
constexpr int maxDepth = 1024;

struct Result
{
    bool valid = false;
    // The input without white space outside strings; empty when invalid.
    QByteArray compact;
    // The top-level object's "dataType" member if it is a string, else empty, read as QJsonObject
    // reads it. Of repeated members the last one counts, as QJsonObject keeps it in objects of up
    // to 16 members (in larger ones Qt 5.15 may keep another).
    QString kind;
    // Short English text when invalid, and the byte offset in the input where the fault lies.
    QString error;
    int offset = 0;
};

// The top level must be an object or an array; white space is space, tab, CR and LF; strings must
// be valid UTF-8 without raw control characters.
// A text given as an rvalue, and not shared, is compacted in its own buffer.
Result compact(QByteArray text);

} // namespace JsonText
