/*
 * Checks JsonText::compact(), which validates a JSON text, drops the white space between its
 * tokens, and reads the top-level "dataType" string into the result's kind. Accepted texts are
 * compared byte for byte, since numbers, escapes and key order must survive as written. Qt's own
 * parser serves as the reference for the kind and for the meaning of the compacted text. Rejected
 * texts must give a set message and byte offset and leave the other results empty. Several texts
 * are passed both in a shared buffer and in one of their own, because the two are handled
 * differently.
 */
#include "network/jsontext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class tst_JsonText : public QObject
{
    Q_OBJECT

private slots:
    void keepsEveryByteButWhiteSpaceBetweenTokens_data();
    void keepsEveryByteButWhiteSpaceBetweenTokens();
    void readsKindAsQtDoes_data();
    void readsKindAsQtDoes();
    void rejectsMalformedTextAtItsOffset_data();
    void rejectsMalformedTextAtItsOffset();
    void compactParsesAsTheInputDoes_data();
    void compactParsesAsTheInputDoes();
};

namespace {

// Keeps zero bytes inside a literal, where a plain QByteArray(const char *) would stop. N counts
// the terminating zero, hence N - 1: "[]\0" has N = 4 and gives three bytes.
template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// A text in a buffer that nothing else shares, as the stream's documents come.
QByteArray ownCopy(const QByteArray &text)
{
    // Copying a QByteArray only shares its buffer, whereas this constructor copies the bytes, so
    // the returned temporary is their sole owner.
    return QByteArray(text.constData(), text.size());
}

QByteArray nestedArrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The depth must be at least 1. A depth of 3 gives {"a":{"a":{}}}: two wrappers of five bytes
// each, then the innermost pair.
QByteArray nestedObjects(int depth)
{
    QByteArray text;
    for (int i = 1; i < depth; ++i)
        text += "{\"a\":";
    // The innermost object closes itself, so only depth - 1 braces are left to add.
    return text + "{}" + QByteArray(depth - 1, '}');
}

// A ranking as the scoring server writes it, indented, with accents and decimals.
const QByteArray ranking =
    "{\r\n"
    "  \"dataType\": \"ranking\",\r\n"
    "  \"event\": \"Championnat r\xc3\xa9gional 10 m \xe2\x80\x94 finale\",\r\n"
    "  \"rows\": [\r\n"
    "    {\"rank\": 1, \"name\": \"L\xc3\xa9"
    "a Dupr\xc3\xa9\",\r\n"
    "     \"series\": [104.70, 100.0, 99.9], \"total\": 304.60},\r\n"
    "    {\"rank\": 2, \"name\": \"Lo\xc3\xaf"
    "c Th\xc3\xa9"
    "bault\",\r\n"
    "     \"series\": [], \"total\": 0, \"dns\": true, \"note\": null}\r\n"
    "  ]\r\n"
    "}";

} // namespace

// Numbers and strings have to be copied as text: any detour through a double or a QJsonObject
// would change one of these rows.
void tst_JsonText::keepsEveryByteButWhiteSpaceBetweenTokens_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("compact");

    // This value is above the largest signed 64-bit integer, 9223372036854775807, and has more
    // digits than a double can hold.
    QTest::newRow("20-digit integer")
        << QByteArray("[12345678901234567890]") << QByteArray("[12345678901234567890]");
    QTest::newRow("trailing zeros of decimals")
        << QByteArray("{\"a\":100.0,\"b\":104.70}") << QByteArray("{\"a\":100.0,\"b\":104.70}");
    // As doubles, 1e400 would overflow to infinity and -2.5E-400 would shrink to zero. The case of
    // the "E" and the plus sign stay too.
    QTest::newRow("exponent beyond double")
        << QByteArray("[1e400,-2.5E-400,1E+07]") << QByteArray("[1e400,-2.5E-400,1E+07]");
    QTest::newRow("minus zero") << QByteArray("[-0,-0.0,0e0]") << QByteArray("[-0,-0.0,0e0]");
    // A QJsonObject would return these keys sorted, and would keep just one of the repeated keys
    // in the next row.
    QTest::newRow("unsorted keys")
        << QByteArray("{\"z\":1,\"b\":2,\"a\":3}") << QByteArray("{\"z\":1,\"b\":2,\"a\":3}");
    QTest::newRow("duplicate keys")
        << QByteArray("{\"a\":1,\"a\":2,\"a\":1}") << QByteArray("{\"a\":1,\"a\":2,\"a\":1}");
    QTest::newRow("escapes untouched")
        << QByteArray(R"(["\"\\\/\b\f\n\r\t","\u00e9\u00C9\ud83d\ude00","\u0000"])")
        << QByteArray(R"(["\"\\\/\b\f\n\r\t","\u00e9\u00C9\ud83d\ude00","\u0000"])");
    // The literals are split after \xa7 because a hex escape takes in every hex digit that follows
    // it, and the next letter, "a", is one. The last character, F4 8F BF BF, is U+10FFFF, the
    // highest code point allowed.
    QTest::newRow("accented and astral text")
        << QByteArray("{\"Zo\xc3\xab\":\"\xc3\xa7"
                      "a \xe2\x82\xac \xf0\x9f\x8e\xaf \xf4\x8f\xbf\xbf\"}")
        << QByteArray("{\"Zo\xc3\xab\":\"\xc3\xa7"
                      "a \xe2\x82\xac \xf0\x9f\x8e\xaf \xf4\x8f\xbf\xbf\"}");
    QTest::newRow("white space inside strings kept")
        << QByteArray("{ \"a b\" : \"  c\\t d  \" }") << QByteArray("{\"a b\":\"  c\\t d  \"}");
    QTest::newRow("spaces, tabs, CR and LF between tokens")
        << QByteArray(" \t\r\n[ 1 ,\t2\r,\n3 , { } ,[\t] , \"x\" ] \r\n\t")
        << QByteArray("[1,2,3,{},[],\"x\"]");
    QTest::newRow("literals") << QByteArray("{\"t\" : true , \"f\" : false , \"n\" : null}")
                              << QByteArray("{\"t\":true,\"f\":false,\"n\":null}");
    // Long strings are read eight bytes at a time: escapes and accents on every position.
    QTest::newRow("escapes and accents across long strings")
        << QByteArray("[ \"abcdefg\\\"hijklmnop\\u0041qrstuvw\xc3\xa9xyz0123456\\\\\" , "
                      "\"0123456789abcdef\" ]")
        << QByteArray("[\"abcdefg\\\"hijklmnop\\u0041qrstuvw\xc3\xa9xyz0123456\\\\\","
                      "\"0123456789abcdef\"]");
    QTest::newRow("indented ranking")
        << ranking
        << QByteArray("{\"dataType\":\"ranking\","
                      "\"event\":\"Championnat r\xc3\xa9gional 10 m \xe2\x80\x94 finale\","
                      "\"rows\":[{\"rank\":1,\"name\":\"L\xc3\xa9"
                      "a Dupr\xc3\xa9\","
                      "\"series\":[104.70,100.0,99.9],\"total\":304.60},"
                      "{\"rank\":2,\"name\":\"Lo\xc3\xaf"
                      "c Th\xc3\xa9"
                      "bault\","
                      "\"series\":[],\"total\":0,\"dns\":true,\"note\":null}]}");
    // The limit is inclusive: exactly maxDepth levels pass, and one more is refused in the
    // rejection table.
    QTest::newRow("nested as deep as Qt allows, arrays")
        << nestedArrays(JsonText::maxDepth) << nestedArrays(JsonText::maxDepth);
    QTest::newRow("nested as deep as Qt allows, objects")
        << nestedObjects(JsonText::maxDepth) << nestedObjects(JsonText::maxDepth);
}

// Each text is compacted twice, first from a buffer shared with other copies and then from a
// buffer of its own, and both must give the same bytes.
void tst_JsonText::keepsEveryByteButWhiteSpaceBetweenTokens()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, compact);

    const QByteArray kept = input;
    const JsonText::Result result = JsonText::compact(input);
    QVERIFY2(result.valid, qPrintable(result.error));
    QCOMPARE(result.compact, compact);
    QCOMPARE(result.error, QString());
    // A text shared with the caller is left as it was.
    QCOMPARE(input, kept);
    // One of its own is compacted in its buffer, to the same bytes.
    QCOMPARE(JsonText::compact(ownCopy(input)).compact, compact);
}

// The kind is the value of the top-level "dataType" member when that is a string. It is empty for
// any other value, for a missing member and for an array at the top, so an empty kind does not
// tell these cases apart.
void tst_JsonText::readsKindAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("kind");

    QTest::newRow("plain") << QByteArray("{\"seq\":1,\"dataType\":\"ranking\"}") << "ranking";
    QTest::newRow("white space around")
        << QByteArray("{ \"dataType\" :\t\"matches\" }") << "matches";
    QTest::newRow("escaped key") << QByteArray("{\"data\\u0054ype\":\"position\"}") << "position";
    QTest::newRow("escaped value")
        << QByteArray(R"({"dataType":"\u00e9preuve \"A\"\/\\\t\ud83c\udfaf"})")
        << QString::fromUtf8("\xc3\xa9preuve \"A\"/\\\t\xf0\x9f\x8e\xaf");
    QTest::newRow("escape among raw accents")
        << QByteArray("{\"dataType\":\"\xc3\xa9t\xc3\xa9\\t\xf0\x9f\x8e\xaf \xe2\x82\xac\"}")
        << QString::fromUtf8("\xc3\xa9t\xc3\xa9\t\xf0\x9f\x8e\xaf \xe2\x82\xac");
    QTest::newRow("accented value")
        << QByteArray("{\"dataType\":\"\xc3\xa9quipes\"}") << QString::fromUtf8("\xc3\xa9quipes");
    // Half of a surrogate pair stays as the one UTF-16 unit 0xD800. It is neither rejected nor
    // replaced.
    QTest::newRow("lone surrogate kept")
        << QByteArray(R"({"dataType":"a\ud800b"})")
        << QString(QLatin1Char('a')) + QChar(0xd800) + QLatin1Char('b');
    QTest::newRow("empty value") << QByteArray("{\"dataType\":\"\"}") << "";
    QTest::newRow("number value") << QByteArray("{\"dataType\":12}") << "";
    QTest::newRow("object value") << QByteArray("{\"dataType\":{\"dataType\":\"x\"}}") << "";
    QTest::newRow("null value") << QByteArray("{\"dataType\":null}") << "";
    QTest::newRow("array at top level") << QByteArray("[{\"dataType\":\"ranking\"}]") << "";
    // Only members of the outermost object count, and the next row checks that a nested one coming
    // later does not overwrite the kind already found.
    QTest::newRow("nested member ignored")
        << QByteArray("{\"rows\":[{\"dataType\":\"row\"}],\"inner\":{\"dataType\":\"in\"}}") << "";
    QTest::newRow("nested member after the top one")
        << QByteArray("{\"dataType\":\"top\",\"inner\":{\"dataType\":\"in\"}}") << "top";
    // Qt reads a string without escapes through QString::fromUtf8, which drops a leading byte
    // order mark, but finds keys by their bytes.
    const QByteArray bom = "\xef\xbb\xbf";
    QTest::newRow("byte order mark before the key")
        << QByteArray("{\"" + bom + "dataType\":\"x\"}") << "";
    QTest::newRow("byte order mark before the value")
        << QByteArray("{\"dataType\":\"" + bom + "x\"}") << "x";
    // With an escape in the string both marks are kept, so the value has four characters: U+FEFF,
    // "x", a line feed and U+FEFF.
    QTest::newRow("byte order mark before the value, with an escape")
        << QByteArray("{\"dataType\":\"" + bom + "x\\n" + bom + "\"}")
        << QString(QChar(0xfeff)) + "x\n" + QChar(0xfeff);
    QTest::newRow("key differing in case") << QByteArray("{\"datatype\":\"x\"}") << "";
    QTest::newRow("key as a prefix") << QByteArray("{\"dataTypes\":\"x\",\"data\":\"y\"}") << "";
    QTest::newRow("repeated, last string wins")
        << QByteArray("{\"dataType\":\"first\",\"a\":1,\"dataType\":\"last\"}") << "last";
    // The last member decides even when it is not a string: the kind "first" must be cleared, not
    // kept as the last string seen.
    QTest::newRow("repeated, last not a string")
        << QByteArray("{\"dataType\":\"first\",\"dataType\":2}") << "";
    QTest::newRow("repeated, escaped key last")
        << QByteArray("{\"dataType\":1,\"dat\\u0061Type\":\"last\"}") << "last";
}

void tst_JsonText::readsKindAsQtDoes()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, kind);

    const JsonText::Result result = JsonText::compact(input);
    QVERIFY2(result.valid, qPrintable(result.error));
    QCOMPARE(result.kind, kind);
    QCOMPARE(JsonText::compact(ownCopy(input)).kind, kind);
    // Asks Qt for the same answer on the original input, so a wrong expectation in the table fails
    // as well. For an array, object() is empty and the lookup gives an empty string.
    QCOMPARE(result.kind, QJsonDocument::fromJson(input).object().value("dataType").toString());
}

// The offset counts bytes from the start of the input, not characters. A bad number, word, escape
// or UTF-8 sequence is reported at its first byte, a missing token at the byte found in its place,
// and an array or object left open at the end of the text.
void tst_JsonText::rejectsMalformedTextAtItsOffset_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("offset");

    QTest::newRow("empty input") << QByteArray() << "empty document" << 0;
    // With no value to point at, the offset is the length of the text, four bytes.
    QTest::newRow("white space only") << QByteArray(" \r\n\t") << "empty document" << 4;
    QTest::newRow("bare number") << QByteArray(" 1") << "not an object or an array" << 1;
    QTest::newRow("bare string") << QByteArray("\"dataType\"") << "not an object or an array" << 0;
    QTest::newRow("bare literal") << QByteArray("true") << "not an object or an array" << 0;
    // A byte order mark is not skipped, so it counts as the first byte of a value that is neither
    // an object nor an array.
    QTest::newRow("byte order mark")
        << QByteArray("\xef\xbb\xbf{}") << "not an object or an array" << 0;
    QTest::newRow("vertical tab is not white space")
        << QByteArray("[1,\v2]") << "illegal value" << 3;
    QTest::newRow("trailing garbage")
        << QByteArray("{\"a\":1} x") << "text after the document" << 8;
    QTest::newRow("two top-level values") << QByteArray("{}\n[]") << "text after the document" << 3;
    // The zero byte counts as text, so the end must be found by the length and not by a
    // terminator.
    QTest::newRow("trailing zero byte") << bytes("[]\0") << "text after the document" << 2;

    // An open string is reported at its opening quote, byte 5, not at the end of the text as for
    // an open array or object.
    QTest::newRow("unterminated string") << QByteArray("{\"a\":\"bc") << "unterminated string" << 5;
    QTest::newRow("string ending in a backslash")
        << QByteArray("[\"ab\\") << "unterminated string" << 1;
    // Control characters are reported where they stand: the bracket, the quote and "a" take bytes
    // 0 to 2, so the tab is at 3.
    QTest::newRow("raw tab in string")
        << QByteArray("[\"a\tb\"]") << "control character in string" << 3;
    QTest::newRow("raw zero byte in long string")
        << bytes("[\"0123456789abcdef\0\"]") << "control character in string" << 18;
    QTest::newRow("raw 0x1f in long string")
        << QByteArray("[\"0123456789\x1f\", \"abcdefgh\"]") << "control character in string" << 12;
    QTest::newRow("raw line feed in key")
        << QByteArray("{\"a\nb\":1}") << "control character in string" << 3;
    QTest::newRow("unknown escape") << QByteArray("[\"a\\x\"]") << "illegal escape sequence" << 3;
    QTest::newRow("escaped apostrophe")
        << QByteArray("[\"\\'\"]") << "illegal escape sequence" << 2;
    // The offset is that of the backslash, 2, and not of the "G" that spoils the escape.
    QTest::newRow("\\u with a non-hex digit")
        << QByteArray("[\"\\u12G4\"]") << "illegal escape sequence" << 2;
    QTest::newRow("\\u with three digits")
        << QByteArray("[\"\\u123\"]") << "illegal escape sequence" << 2;
    QTest::newRow("upper-case \\U")
        << QByteArray("[\"\\U0041\"]") << "illegal escape sequence" << 2;

    QTest::newRow("leading zero") << QByteArray("[01]") << "illegal number" << 1;
    QTest::newRow("negative leading zero") << QByteArray("[1,-01]") << "illegal number" << 3;
    QTest::newRow("no digit after the point") << QByteArray("[1.]") << "illegal number" << 1;
    QTest::newRow("no digit before the point") << QByteArray("[.5]") << "illegal number" << 1;
    QTest::newRow("no digit before the point, negative")
        << QByteArray("[-.5]") << "illegal number" << 1;
    QTest::newRow("point then exponent") << QByteArray("[1.e5]") << "illegal number" << 1;
    QTest::newRow("plus sign") << QByteArray("[+1]") << "illegal number" << 1;
    QTest::newRow("minus alone") << QByteArray("{\"a\":-}") << "illegal number" << 5;
    QTest::newRow("exponent without digits") << QByteArray("[1e+]") << "illegal number" << 1;
    QTest::newRow("two points") << QByteArray("[1.5.3]") << "illegal number" << 1;
    // The "0" is a complete number at byte 1, so the fault is the "x" at byte 2, where a comma or
    // a bracket should follow.
    QTest::newRow("hexadecimal") << QByteArray("[0x1F]") << "missing ',' or ']'" << 2;

    QTest::newRow("misspelt literal") << QByteArray("[tru]") << "illegal value" << 1;
    QTest::newRow("capitalised literal") << QByteArray("[True]") << "illegal value" << 1;
    // After a comma an array needs a value and an object needs a key, hence the different messages
    // for the same slip in this row and the next.
    QTest::newRow("trailing comma in array") << QByteArray("[1,]") << "illegal value" << 3;
    QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << "missing key" << 7;
    QTest::newRow("number as key") << QByteArray("{1:1}") << "missing key" << 1;
    QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << "missing ':'" << 5;
    QTest::newRow("missing comma in object")
        << QByteArray("{\"a\":1 \"b\":2}") << "missing ',' or '}'" << 7;
    QTest::newRow("closed by the other bracket")
        << QByteArray("[{\"a\":1]]") << "missing ',' or '}'" << 7;
    // The inner array is closed, so the outer one is still open when the text ends after seven
    // bytes.
    QTest::newRow("unterminated array") << QByteArray("[1, [2]") << "unterminated array" << 7;
    QTest::newRow("unterminated object after colon")
        << QByteArray("{\"a\": ") << "unterminated object" << 6;
    QTest::newRow("unterminated object after comma")
        << QByteArray("{\"a\":1,") << "unterminated object" << 7;

    QTest::newRow("overlong two-byte form")
        << QByteArray("[\"a\xc0\x80\"]") << "illegal UTF-8 sequence" << 3;
    // E0 80 AF spells "/" (U+002F) in three bytes where one is enough. Overlong forms are refused
    // even though their bits give a valid character.
    QTest::newRow("overlong three-byte form")
        << QByteArray("[\"\xe0\x80\xaf\"]") << "illegal UTF-8 sequence" << 2;
    QTest::newRow("overlong four-byte form")
        << QByteArray("[\"\xf0\x8f\xbf\xbf\"]") << "illegal UTF-8 sequence" << 2;
    QTest::newRow("encoded surrogate")
        << QByteArray("[\"\xed\xa0\x80\"]") << "illegal UTF-8 sequence" << 2;
    // F4 90 80 80 would be U+110000, one past the highest code point, which the table of accepted
    // texts contains.
    QTest::newRow("above U+10FFFF")
        << QByteArray("[\"\xf4\x90\x80\x80\"]") << "illegal UTF-8 sequence" << 2;
    QTest::newRow("lead byte F5") << QByteArray("[\"\xf5\x80\x80\x80\"]")
                                  << "illegal UTF-8 sequence" << 2;
    QTest::newRow("lone continuation byte in long string")
        << QByteArray("{\"0123456789\x80\":1}") << "illegal UTF-8 sequence" << 12;
    QTest::newRow("sequence cut by the quote")
        << QByteArray("[\"\xe2\x82\"]") << "illegal UTF-8 sequence" << 2;
    // The cut sequence is met before the missing quote, so it is what gets reported, at its lead
    // byte.
    QTest::newRow("sequence cut by the end")
        << QByteArray("[\"\xf0\x9f\x8e") << "illegal UTF-8 sequence" << 2;
    QTest::newRow("Latin-1 accent") << QByteArray("[\"caf\xe9\"]") << "illegal UTF-8 sequence" << 5;

    // Offsets start at 0, so the first bracket beyond the limit is the one at byte maxDepth.
    QTest::newRow("arrays one level too deep")
        << nestedArrays(JsonText::maxDepth + 1) << "too deeply nested" << JsonText::maxDepth;
    // Every outer level puts the five bytes {"a": before the next brace, so the first brace too
    // many stands at 5 * maxDepth.
    QTest::newRow("objects one level too deep")
        << nestedObjects(JsonText::maxDepth + 1) << "too deeply nested" << 5 * JsonText::maxDepth;
    // The depth has to be checked at each opening bracket: the text is refused at the same byte as
    // the row with one level too many, long before its missing ends could matter.
    QTest::newRow("a million open brackets")
        << QByteArray(1000000, '[') << "too deeply nested" << JsonText::maxDepth;
}

void tst_JsonText::rejectsMalformedTextAtItsOffset()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QFETCH(int, offset);

    const JsonText::Result result = JsonText::compact(input);
    QVERIFY(!result.valid);
    QCOMPARE(result.error, error);
    QCOMPARE(result.offset, offset);
    // A failure must not hand out the part compacted so far, nor a kind already read.
    QCOMPARE(result.compact, QByteArray());
    QCOMPARE(result.kind, QString());
}

void tst_JsonText::compactParsesAsTheInputDoes_data()
{
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("indented ranking") << ranking;
    QTest::newRow("empty object") << QByteArray(" { } ");
    QTest::newRow("empty array") << QByteArray("[\r\n]");
    // Includes values at the edge of what Qt can store: 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, 18446744073709551616 is 2^64, and 5e-324 is about the smallest positive
    // double.
    QTest::newRow("numbers") << QByteArray(
        "[0, -0, 1, -1, 3.25, 1e3, 2E-3, -4.5e+2, 9007199254740993, "
        "-9223372036854775808, 18446744073709551616, 1e308, 5e-324]");
    // The raw literal passes its backslashes on to the parser, while the ordinary one after it
    // turns its hex escapes into UTF-8 bytes. The compiler joins them into one text.
    QTest::newRow("strings") << QByteArray(
        R"(["", " ", "\"\\\/\b\f\n\r\t", "\u0000\u001f\u00e9\uD83D\uDE00", )"
        "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xaf\"]");
    // Qt keeps one value for a repeated key, so the documents agree only if the compacted text
    // keeps the members in their order.
    QTest::newRow("duplicate keys") << QByteArray("{\"b\": 1, \"a\": 2, \"b\": 3}");
    QTest::newRow("mixed nesting")
        << QByteArray("{\"a\": [ {\"b\": [ [], {}, [ {\"c\": null} ] ]}, true, false ],\n"
                      "\t\"d\": {\"e\": {\"f\": \"g\"}} }");
    QTest::newRow("nested as deep as Qt allows") << nestedArrays(JsonText::maxDepth);
}

void tst_JsonText::compactParsesAsTheInputDoes()
{
    QFETCH(QByteArray, input);

    QJsonParseError error;
    const QJsonDocument expected = QJsonDocument::fromJson(input, &error);
    // Without this check, an input that Qt refuses would give an empty document as the expected
    // value, and the comparison below would mean nothing.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const JsonText::Result result = JsonText::compact(input);
    QVERIFY2(result.valid, qPrintable(result.error));
    QCOMPARE(QJsonDocument::fromJson(result.compact), expected);
}

// Runs the tests without creating an application object, so nothing added to this class may depend
// on one, such as an event loop.
QTEST_APPLESS_MAIN(tst_JsonText)
#include "tst_jsontext.moc"
