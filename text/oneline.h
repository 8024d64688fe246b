#pragma once

#include <QChar>
#include <QString>

// Text from outside made one line: control characters, line and paragraph separators, and the
// frame marks a text cursor also starts a new block at, become spaces.
inline QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1))
            c = QLatin1Char(' ');
    }
    return text;
}
