#include "streamcutter.h"

#include <algorithm>
#include <cstring>

namespace {

const char terminator = '\x04';
const char lineFeed = '\n';

const char *find(const char *begin, const char *end, char byte)
{
    return static_cast<const char *>(std::memchr(begin, byte, static_cast<size_t>(end - begin)));
}

} // namespace

StreamCutter::Output StreamCutter::feed(const QByteArray &chunk)
{
    Output output;
    const char *begin = chunk.constData();
    const char *const end = begin + chunk.size();
    while (begin < end) {
        const char *const documentEnd = find(begin, end, terminator);
        const char *const pieceEnd = documentEnd ? documentEnd : end;
        if (!skipping && !append(begin, pieceEnd)) {
            buffer.clear();
            skipping = true;
            ++output.droppedDocuments;
        }
        if (!documentEnd)
            break;
        if (!skipping)
            output.documents.append(buffer);
        buffer.clear();
        skipping = false;
        begin = documentEnd + 1;
    }
    return output;
}

void StreamCutter::clear()
{
    buffer.clear();
    skipping = false;
}

// Appends the bytes without their line feeds; refuses them when the document would outgrow the
// bound.
bool StreamCutter::append(const char *begin, const char *end)
{
    const auto lineFeeds = std::count(begin, end, lineFeed);
    if (buffer.size() + (end - begin) - lineFeeds > maxDocumentSize)
        return false;
    while (begin < end) {
        const char *const found = find(begin, end, lineFeed);
        const char *const pieceEnd = found ? found : end;
        buffer.append(begin, static_cast<int>(pieceEnd - begin));
        if (!found)
            break;
        begin = found + 1;
    }
    return true;
}
