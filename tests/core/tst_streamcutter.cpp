/*
 * Checks how StreamCutter cuts a stream of bytes into documents: byte 0x04 ends a document, line
 * feeds are left out, and an unended tail stays buffered for the next feed. Table rows give worked
 * cases, and random streams are compared with a plain reading of the same rule. The other tests go
 * up to and past the size bound or clear the cutter midway, then feed another document to see that
 * cutting goes on correctly.
 */
#include "network/streamcutter.h"

#include <QRandomGenerator>
#include <QtTest>

class tst_StreamCutter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row made by the slot of the same name ending in _data, so
    // the two must be renamed together.
    void cutsDocumentsAtTerminators_data();
    void cutsDocumentsAtTerminators();
    void anySplitGivesTheDocumentsOfTheByteRule();
    void oversizedDocumentIsDroppedAndMemoryBounded_data();
    void oversizedDocumentIsDroppedAndMemoryBounded();
    void clearForgetsDocumentInProgress_data();
    void clearForgetsDocumentInProgress();
};

namespace {

// An int, like the documentSize column it fills: QFETCH needs the very type the column was
// declared with.
const int maxSize = StreamCutter::maxDocumentSize;

// N counts the zero that closes the literal, so N - 1 leaves it out but keeps zeros written
// inside. Built from the pointer alone, "[\0]\x04" would end at its first zero and give just "[".
template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// Feeds one cutter in order and joins what comes out. The counts of dropped documents are lost
// here, so a test that needs them calls feed itself.
QByteArrayList feedAll(StreamCutter &cutter, const QByteArrayList &pieces)
{
    QByteArrayList documents;
    for (const QByteArray &piece : pieces)
        documents += cutter.feed(piece).documents;
    return documents;
}

// The rule applied one byte at a time: the oracle for the bulk reading.
QByteArrayList cutByteByByte(const QByteArray &stream, QByteArray *rest)
{
    QByteArrayList documents;
    QByteArray buffer;
    for (const char byte : stream) {
        if (byte == '\n')
            continue;
        // A terminator cuts even when the buffer is empty: two in a row give an empty document,
        // not nothing.
        if (byte == '\x04') {
            documents.append(buffer);
            buffer.clear();
        } else {
            buffer.append(byte);
        }
    }
    *rest = buffer;
    return documents;
}

// The last piece may be shorter, and empty data gives no pieces. The size must be above zero or
// the loop would not advance.
QByteArrayList splitInto(const QByteArray &data, int pieceSize)
{
    QByteArrayList pieces;
    for (int i = 0; i < data.size(); i += pieceSize)
        pieces.append(data.mid(i, pieceSize));
    return pieces;
}

} // namespace

void tst_StreamCutter::cutsDocumentsAtTerminators_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArrayList>("documents");
    // Bytes still buffered after the last piece, line feeds not counted.
    QTest::addColumn<int>("pending");

    QTest::newRow("two documents in one chunk")
        << QByteArrayList{bytes("{\"a\":1}\x04{\"b\":2}\x04")}
        << QByteArrayList{"{\"a\":1}", "{\"b\":2}"} << 0;
    QTest::newRow("one document in three pieces")
        << QByteArrayList{"{\"dataType\"", ":\"ranking\"", bytes("}\x04")}
        << QByteArrayList{"{\"dataType\":\"ranking\"}"} << 0;
    QTest::newRow("terminator in a piece of its own")
        << QByteArrayList{"{}", bytes("\x04")} << QByteArrayList{"{}"} << 0;
    QTest::newRow("line feeds inside and after")
        << QByteArrayList{bytes("{\n\"a\":\n1\n}\x04\n"), bytes("\n{\"b\":2}\n\x04\n\n")}
        << QByteArrayList{"{\"a\":1}", "{\"b\":2}"} << 0;
    QTest::newRow("line feed alone between terminators")
        << QByteArrayList{bytes("{}\x04\n\x04")} << QByteArrayList{"{}", ""} << 0;
    QTest::newRow("carriage return and zero byte kept")
        << QByteArrayList{bytes("{\r\n\"a\":1}\r\n\x04"), bytes("[\0]\x04")}
        << QByteArrayList{"{\r\"a\":1}\r", bytes("[\0]")} << 0;
    QTest::newRow("empty documents")
        << QByteArrayList{bytes("\x04\x04")} << QByteArrayList{"", ""} << 0;
    QTest::newRow("invalid text then valid, bytes untouched")
        << QByteArrayList{bytes("{\"a\":}\x04{\"b\":2}\x04")}
        << QByteArrayList{"{\"a\":}", "{\"b\":2}"} << 0;
    QTest::newRow("array at top level")
        << QByteArrayList{bytes("[1,2]\x04")} << QByteArrayList{"[1,2]"} << 0;
    // The tail is six bytes with its line feed, and five are kept.
    QTest::newRow("unterminated tail kept for later")
        << QByteArrayList{bytes("{\"a\":1}\x04{\"b\"\n:")} << QByteArrayList{"{\"a\":1}"} << 5;
    QTest::newRow("nothing yet") << QByteArrayList{QByteArray(), "\n\n"} << QByteArrayList{} << 0;

    // Six bytes before the filling and two after it, hence the 8 taken off to reach 100000.
    const QByteArray big = "{\"d\":\"" + QByteArray(100000 - 8, 'x') + "\"}";
    // With its terminator the document has 100001 bytes: 99 pieces of 1001 and a last one of 902.
    QTest::newRow("100000-byte document over 100 reads")
        << splitInto(big + '\x04', 1001) << QByteArrayList{big} << 0;
}

void tst_StreamCutter::cutsDocumentsAtTerminators()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArrayList, documents);
    QFETCH(int, pending);

    StreamCutter cutter;
    QCOMPARE(feedAll(cutter, pieces), documents);
    QCOMPARE(cutter.bufferedSize(), pending);
}

void tst_StreamCutter::anySplitGivesTheDocumentsOfTheByteRule()
{
    // The fixed seed makes every run try the same streams, so a failure can be repeated.
    QRandomGenerator random(20240615);
    // Terminators and line feeds stand twice to come up more often, which gives many short and
    // empty documents. The zero at the end is written out because bytes() removes only the
    // literal's own.
    const QByteArray alphabet = bytes("{}\"a:1,\x04\x04\n\n\r\0");
    for (int round = 0; round < 200; ++round) {
        QByteArray stream;
        const int length = random.bounded(1, 400);
        for (int i = 0; i < length; ++i)
            stream.append(alphabet.at(random.bounded(alphabet.size())));

        QByteArray rest;
        const QByteArrayList expected = cutByteByByte(stream, &rest);

        StreamCutter whole;
        QCOMPARE(whole.feed(stream).documents, expected);
        // The oracle's rest has its line feeds removed already, so the two sizes can be compared
        // directly.
        QCOMPARE(whole.bufferedSize(), rest.size());

        QByteArrayList pieces;
        for (int i = 0; i < stream.size();) {
            // From 1 to 11 bytes, never 0, so the loop advances. The last step may go past the
            // end, where mid() gives just what is left.
            const int size = random.bounded(1, 12);
            pieces.append(stream.mid(i, size));
            i += size;
        }
        StreamCutter split;
        QCOMPARE(feedAll(split, pieces), expected);
        QCOMPARE(split.bufferedSize(), rest.size());
    }
}

void tst_StreamCutter::oversizedDocumentIsDroppedAndMemoryBounded_data()
{
    QTest::addColumn<int>("documentSize");
    QTest::addColumn<bool>("lineFeeds");
    QTest::addColumn<bool>("dropped");

    // A line feed goes before each piece, so more than maxSize bytes are fed while the document
    // itself is exactly maxSize long.
    QTest::newRow("exactly the bound, line feeds not counted") << maxSize << true << false;
    QTest::newRow("one byte over the bound") << maxSize + 1 << false << true;
    // Several pieces still arrive after the bound is passed; they must neither be buffered nor
    // counted as further drops.
    QTest::newRow("far over the bound") << maxSize + 5 * 1024 * 1024 << false << true;
}

void tst_StreamCutter::oversizedDocumentIsDroppedAndMemoryBounded()
{
    QFETCH(int, documentSize);
    QFETCH(bool, lineFeeds);
    QFETCH(bool, dropped);

    StreamCutter cutter;
    int drops = 0;
    QByteArrayList documents;
    for (const QByteArray &piece : splitInto(QByteArray(documentSize, 'x'), 1024 * 1024 - 3)) {
        const StreamCutter::Output output = cutter.feed(lineFeeds ? '\n' + piece : piece);
        drops += output.droppedDocuments;
        documents += output.documents;
        QVERIFY(cutter.bufferedSize() <= maxSize);
    }
    QVERIFY(documents.isEmpty());
    // No terminator has been fed yet: the drop is reported when the bound is passed, not when the
    // document ends.
    QCOMPARE(drops, dropped ? 1 : 0);

    const StreamCutter::Output output = cutter.feed(bytes("\x04{\"b\":2}\x04"));
    QCOMPARE(output.droppedDocuments, 0);
    // The first terminator ends the large document. If that was dropped, its terminator yields
    // nothing, not even an empty document, and only the small one comes out.
    QCOMPARE(output.documents.size(), dropped ? 1 : 2);
    if (!dropped)
        QVERIFY(output.documents.first() == QByteArray(documentSize, 'x'));
    QCOMPARE(output.documents.last(), QByteArray("{\"b\":2}"));
    QCOMPARE(cutter.bufferedSize(), 0);
}

void tst_StreamCutter::clearForgetsDocumentInProgress_data()
{
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("half document") << QByteArray("{\"a\":");
    // Here the cutter is passing over the rest of a dropped document. Clearing must end that too,
    // or the next document would be lost up to its terminator.
    QTest::newRow("oversized document") << QByteArray(maxSize + 1, 'x');
}

void tst_StreamCutter::clearForgetsDocumentInProgress()
{
    QFETCH(QByteArray, before);

    StreamCutter cutter;
    QVERIFY(cutter.feed(before).documents.isEmpty());
    cutter.clear();
    QCOMPARE(cutter.bufferedSize(), 0);
    // Had the half document stayed, this would give {"a":{"b":2} instead.
    QCOMPARE(cutter.feed(bytes("{\"b\":2}\x04")).documents, QByteArrayList{"{\"b\":2}"});
}

QTEST_GUILESS_MAIN(tst_StreamCutter)
#include "tst_streamcutter.moc"
