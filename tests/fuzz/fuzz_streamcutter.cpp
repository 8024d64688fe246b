#include "network/streamcutter.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Cut
{
    QByteArrayList documents;
    int dropped = 0;
    int rest = 0;
};

// The rule applied one byte at a time.
Cut cutByteByByte(const QByteArray &stream)
{
    Cut cut;
    QByteArray buffer;
    bool skipping = false;
    for (const char byte : stream) {
        if (byte == '\n')
            continue;
        if (byte == '\x04') {
            if (!skipping)
                cut.documents.append(buffer);
            buffer.clear();
            skipping = false;
        } else if (!skipping && buffer.size() == StreamCutter::maxDocumentSize) {
            buffer.clear();
            skipping = true;
            ++cut.dropped;
        } else if (!skipping) {
            buffer.append(byte);
        }
    }
    cut.rest = buffer.size();
    return cut;
}

Cut feed(const QByteArrayList &pieces)
{
    StreamCutter cutter;
    Cut cut;
    for (const QByteArray &piece : pieces) {
        const StreamCutter::Output output = cutter.feed(piece);
        cut.documents += output.documents;
        cut.dropped += output.droppedDocuments;
        if (cutter.bufferedSize() > StreamCutter::maxDocumentSize)
            qFatal("%d bytes buffered", cutter.bufferedSize());
    }
    cut.rest = cutter.bufferedSize();
    return cut;
}

void compare(const Cut &cut, const Cut &expected, const char *what)
{
    if (cut.documents != expected.documents)
        qFatal("%s: %d documents instead of %d, or different ones", what, int(cut.documents.size()),
               int(expected.documents.size()));
    if (cut.dropped != expected.dropped || cut.rest != expected.rest)
        qFatal("%s: %d dropped and %d buffered instead of %d and %d", what, cut.dropped, cut.rest,
               expected.dropped, expected.rest);
}

} // namespace

// The stream is cut into pieces whose sizes come from the end of the input, empty pieces
// included: whatever the cut, the documents are those of the whole stream fed at once and
// those of the byte rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    QList<int> sizes;
    const int cuts = provider.ConsumeIntegralInRange(0, 32);
    for (int i = 0; i < cuts; ++i)
        sizes.append(provider.ConsumeIntegralInRange(0, 64));
    const std::string bytes = provider.ConsumeRemainingBytesAsString();
    const QByteArray stream(bytes.data(), static_cast<int>(bytes.size()));

    QByteArrayList pieces;
    int offset = 0;
    for (const int pieceSize : sizes) {
        pieces.append(stream.mid(offset, pieceSize));
        offset = qMin(offset + pieceSize, int(stream.size()));
    }
    pieces.append(stream.mid(offset));

    const Cut expected = cutByteByByte(stream);
    compare(feed({stream}), expected, "one piece");
    compare(feed(pieces), expected, "pieces");
    return 0;
}
