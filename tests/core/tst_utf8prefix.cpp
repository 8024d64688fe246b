#include "text/utf8prefix.h"

#include <QtTest>

class tst_Utf8Prefix : public QObject
{
    Q_OBJECT

private slots:
    void endsOnWholeCharactersWithinItsUnits_data();
    void endsOnWholeCharactersWithinItsUnits();
};

namespace {

template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

} // namespace

void tst_Utf8Prefix::endsOnWholeCharactersWithinItsUnits_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("prefix");

    QTest::newRow("shorter than its units") << bytes("abc") << 5 << 3;
    QTest::newRow("longer than its units") << bytes("abcdef") << 3 << 3;
    QTest::newRow("no units") << bytes("abc") << 0 << 0;
    QTest::newRow("up to a line feed") << bytes("ab\ncd") << 10 << 2;
    QTest::newRow("up to a carriage return") << bytes("ab\rcd") << 10 << 2;
    QTest::newRow("up to a NUL") << bytes("ab\0cd") << 10 << 2;
    QTest::newRow("two bytes, one unit") << bytes("a\xc3\xa9z") << 2 << 3;
    QTest::newRow("two bytes not split") << bytes("ab\xc3\xa9") << 2 << 2;
    QTest::newRow("three bytes, one unit") << bytes("\xe2\x82\xac\xe2\x82\xac") << 1 << 3;
    QTest::newRow("four bytes, two units") << bytes("\xf0\x9f\x98\x80z") << 2 << 4;
    QTest::newRow("four bytes not split in one unit") << bytes("\xf0\x9f\x98\x80") << 1 << 0;
    QTest::newRow("invalid lead bytes, one unit each") << bytes("\xff\xfe\xfd") << 2 << 2;
    QTest::newRow("lone continuation byte") << bytes("\x80z") << 2 << 2;
    QTest::newRow("sequence broken by an ASCII byte") << bytes("\xc3z") << 2 << 2;
    QTest::newRow("sequence cut by the end") << bytes("a\xe2\x82") << 10 << 3;
}

void tst_Utf8Prefix::endsOnWholeCharactersWithinItsUnits()
{
    QFETCH(QByteArray, text);
    QFETCH(int, units);
    QFETCH(int, prefix);

    QCOMPARE(utf8Prefix(text, units), prefix);
    QVERIFY(QString::fromUtf8(text.left(prefix)).size() <= units);
}

QTEST_GUILESS_MAIN(tst_Utf8Prefix)
#include "tst_utf8prefix.moc"
