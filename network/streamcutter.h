#pragma once

#include <QByteArray>
#include <QList>

// Cuts the byte stream of the local scoring server into documents: each document ends with the
// byte 0x04, line feeds are dropped wherever they stand, every other byte is kept.
class StreamCutter
{
public:
    // A document that grows beyond this many bytes (line feeds left out) is dropped whole, up to
    // and including its terminator, so that a stream without terminators cannot exhaust memory.
    static constexpr int maxDocumentSize = 64 * 1024 * 1024;

    struct Output
    {
        QList<QByteArray> documents;
        int droppedDocuments = 0;
    };

    // Takes the next bytes of the stream; gives the documents that they complete, in order, and
    // how many documents went over the size bound.
    Output feed(const QByteArray &chunk);
    // Forgets the document in progress.
    void clear();
    int bufferedSize() const { return buffer.size(); }

private:
    bool append(const char *begin, const char *end);

    QByteArray buffer;
    bool skipping = false;
};
