/*
 * Pins down, to the byte, how fields become a form body, how a base and a path become a request
 * address, how the upload page address carries a user name and a password, and how two list
 * indexes become a date value. Field bodies are compared with a literal and then read back through
 * formDecode(), so a change must satisfy both the exact bytes and the round trip. The upload page
 * address is also compared with what FormPost::url() gives for the same base.
 */
#include "delivery/formpost.h"

#include "buildconfig.h"
#include "formdecoder.h"

#include <QDate>
#include <QtTest>

namespace {

// Each part breaks a different shortcut: a raw "&password=" would add a second field, "+" would be
// read back as a space, "%41" would turn into "A", "#" would start a URL fragment, and the accent
// takes two bytes in UTF-8.
const QString trickyPassword = QStringLiteral("é&password=x+y%41 #z");

} // namespace

// Qt Test fills the table from the slot ending in _data, then runs the slot of the same name once
// for each row. The two must keep matching names, column names and column types.
class TestFormPost : public QObject
{
    Q_OBJECT

private slots:
    void formBody_keepsEveryFieldIntactAfterFormDecoding_data();
    void formBody_keepsEveryFieldIntactAfterFormDecoding();
    void everyByteIsEncodedAsQtEncodesIt();
    void requestUrl_isBaseAndPathJoinedUnchanged_data();
    void requestUrl_isBaseAndPathJoinedUnchanged();
    void uploadPageUrl_valuesDecodeBackWithoutExtraQueryItems_data();
    void uploadPageUrl_valuesDecodeBackWithoutExtraQueryItems();
    void uploadPageUrl_passwordGoesToAnotherHostThanThePosts_data();
    void uploadPageUrl_passwordGoesToAnotherHostThanThePosts();
    void eventDateValue_timePartFollowsListIndexes_data();
    void eventDateValue_timePartFollowsListIndexes();
};

void TestFormPost::formBody_keepsEveryFieldIntactAfterFormDecoding_data()
{
    QTest::addColumn<FormPost::Fields>("fields");
    QTest::addColumn<QByteArray>("body");

    // The space must come out as %20 and the plus sign as %2B, since form decoding turns a raw "+"
    // into a space.
    QTest::newRow("form delimiters and space") << FormPost::Fields{{"password", "a&b=c+d%e#f g"}}
                                               << QByteArray("password=a%26b%3Dc%2Bd%25e%23f%20g");
    QTest::newRow("accents as UTF-8")
        << FormPost::Fields{{"eventname", QStringLiteral("Tir à l'épée")}}
        << QByteArray("eventname=Tir%20%C3%A0%20l%27%C3%A9p%C3%A9e");
    // U+1F3AF is two UTF-16 units in a QString but one four-byte sequence in UTF-8, so the pair
    // has to be converted together.
    QTest::newRow("outside the basic plane")
        << FormPost::Fields{{"eventname", QStringLiteral("\U0001F3AF")}}
        << QByteArray("eventname=%F0%9F%8E%AF");
    QTest::newRow("unreserved characters kept")
        << FormPost::Fields{{"username", "AZaz09-._~"}} << QByteArray("username=AZaz09-._~");
    // An empty value still writes its name and the equals sign, so the field is present when read
    // back.
    QTest::newRow("empty values") << FormPost::Fields{{"username", ""}, {"password", ""}}
                                  << QByteArray("username=&password=");
    QTest::newRow("field order kept")
        << FormPost::Fields{{"username", "u"},
                            {"password", "p"},
                            {"eventname", "n"},
                            {"eventdate", "2015-06-01 09:30:00"}}
        << QByteArray("username=u&password=p&eventname=n&eventdate=2015-06-01%2009%3A30%3A00");
    // With the row before, this rules out any fixed or sorted order: the caller's order alone
    // decides.
    QTest::newRow("reverse order kept") << FormPost::Fields{{"password", "p"}, {"username", "u"}}
                                        << QByteArray("password=p&username=u");
    QTest::newRow("JSON document")
        << FormPost::Fields{{"username", "demo"},
                            {"password", trickyPassword},
                            {"data", QStringLiteral("{\"club\":\"Arc & Flèche = 1+1\"}")}}
        << QByteArray("username=demo&password=%C3%A9%26password%3Dx%2By%2541%20%23z"
                      "&data=%7B%22club%22%3A%22Arc%20%26%20Fl%C3%A8che%20%3D%201%2B1%22%7D");
    QTest::newRow("line end in a value")
        << FormPost::Fields{{"data", "a\r\nb"}} << QByteArray("data=a%0D%0Ab");
    // The explicit length of 3 is needed, as a conversion from the bare literal would stop at the
    // zero.
    QTest::newRow("zero character in a value")
        << FormPost::Fields{{"password", QString::fromUtf8("a\0b", 3)}}
        << QByteArray("password=a%00b");
    QTest::newRow("no field") << FormPost::Fields{} << QByteArray();
}

void TestFormPost::formBody_keepsEveryFieldIntactAfterFormDecoding()
{
    QFETCH(FormPost::Fields, fields);
    QFETCH(QByteArray, body);

    const QByteArray encoded = FormPost::encode(fields);
    QCOMPARE(encoded, body);

    FormPost::Fields decoded;
    QVERIFY(formDecode(encoded, &decoded));
    QCOMPARE(decoded, fields);
}

// Takes the Utf8Fields overload, whose values are bytes already, so even bytes that form no valid
// UTF-8 must be encoded one by one. QByteArray::toPercentEncoding() gives the expected text.
void TestFormPost::everyByteIsEncodedAsQtEncodesIt()
{
    QByteArray bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes += char(byte);
    // Doubling makes 512 bytes and also puts 0xFF directly before 0x00.
    bytes += bytes;
    QCOMPARE(FormPost::encode(FormPost::Utf8Fields{{QStringLiteral("data"), bytes}}),
             "data=" + bytes.toPercentEncoding());
}

void TestFormPost::requestUrl_isBaseAndPathJoinedUnchanged_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");

    QTest::newRow("plain") << "http://127.0.0.1:8080"
                           << "/show.php"
                           << "http://127.0.0.1:8080/show.php";
    QTest::newRow("trailing slash gives two") << "http://example.org/"
                                              << "/hide.php"
                                              << "http://example.org//hide.php";
    QTest::newRow("base with a folder") << "https://example.org/site"
                                        << "/updateranking.php"
                                        << "https://example.org/site/updateranking.php";
    QTest::newRow("empty base gives the bare path") << ""
                                                    << "/updatematches.php"
                                                    << "/updatematches.php";
}

void TestFormPost::requestUrl_isBaseAndPathJoinedUnchanged()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, url);

    QCOMPARE(FormPost::url(base, path).toString(), url);
}

void TestFormPost::uploadPageUrl_valuesDecodeBackWithoutExtraQueryItems_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << "demo"
                           << "secret";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("query delimiters and accents") << QStringLiteral("clé d'or") << trickyPassword;
    // If the values were filled in by chained QString::arg() calls, markers inside the first value
    // could be replaced by the second.
    QTest::newRow("placeholders in the values") << "%1%0"
                                                << "%0%1";
    // The character 0x01 is encoded as "%01", which QString::arg() reads as marker 1, so encoding
    // first does not make such a substitution harmless.
    QTest::newRow("byte encoded like a placeholder") << QStringLiteral("a\x01z") << "mot";
}

void TestFormPost::uploadPageUrl_valuesDecodeBackWithoutExtraQueryItems()
{
    QFETCH(QString, username);
    QFETCH(QString, password);

    const QUrl url = FormPost::uploadPageUrl(KESTRO_RESULTS_URL, username, password);
    const QByteArray text = url.toEncoded();
    // Joining by adjacency works only while KESTRO_RESULTS_URL is a string literal macro.
    const QByteArray prefix = KESTRO_RESULTS_URL "/uploadpdf.php?";
    QVERIFY2(text.startsWith(prefix), text);
    // A raw "#" from the password would start a fragment and cut the query short.
    QVERIFY(!url.hasFragment());

    FormPost::Fields query;
    QVERIFY2(formDecode(text.mid(prefix.size()), &query), text);
    // Comparing the whole list also catches an extra item split off at the "&" of a value. The
    // outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    QCOMPARE(query, (FormPost::Fields{{"username", username}, {"password", password}}));
}

// Checks that the page whose query holds the password has the same scheme, host and port as a post
// built from the same base, and that an unusable base gives an empty address.
void TestFormPost::uploadPageUrl_passwordGoesToAnotherHostThanThePosts_data()
{
    QTest::addColumn<QString>("base");
    // Empty when no page may be opened.
    QTest::addColumn<QString>("page");

    QTest::newRow("built-in site") << KESTRO_RESULTS_URL << KESTRO_RESULTS_URL "/uploadpdf.php";
    QTest::newRow("test server on loopback") << "http://127.0.0.1:8080"
                                             << "http://127.0.0.1:8080/uploadpdf.php";
    QTest::newRow("site in a folder") << "https://club.example/kestro"
                                      << "https://club.example/kestro/uploadpdf.php";
    QTest::newRow("trailing slash kept, as in the posts") << "http://127.0.0.1:8080/"
                                                          << "http://127.0.0.1:8080//uploadpdf.php";
    // What stands before the "@" is a user name, so the host is autre.example for the page and for
    // the posts alike.
    QTest::newRow("user info before the real host")
        << "https://resultats.example@autre.example"
        << "https://resultats.example@autre.example/uploadpdf.php";
    QTest::newRow("empty address") << ""
                                   << "";
    QTest::newRow("no scheme") << "resultats.example"
                               << "";
    QTest::newRow("not a web address") << "file:///tmp"
                                       << "";
    // The path is appended to the base, so after a "?" it would become part of the query, and
    // after a "#" part of the fragment, instead of naming the page.
    QTest::newRow("query in the base") << "https://resultats.example/?site="
                                       << "";
    QTest::newRow("fragment in the base") << "https://resultats.example#"
                                          << "";
    QTest::newRow("space in the host") << "https://resultats .example"
                                       << "";
}

void TestFormPost::uploadPageUrl_passwordGoesToAnotherHostThanThePosts()
{
    QFETCH(QString, base);
    QFETCH(QString, page);

    const QUrl url = FormPost::uploadPageUrl(base, QStringLiteral("club"), trickyPassword);
    if (page.isEmpty()) {
        QVERIFY2(url.isEmpty(), url.toEncoded());
        return;
    }
    QCOMPARE(url.toString(QUrl::RemoveQuery), page);
    const QUrl post = FormPost::url(base, QStringLiteral("/updateranking.php"));
    QCOMPARE(url.scheme(), post.scheme());
    QCOMPARE(url.host(), post.host());
    QCOMPARE(url.port(), post.port());
    FormPost::Fields query;
    // Fully encoded, the query is plain ASCII, so toLatin1() loses nothing and formDecode() does
    // all the decoding itself.
    QVERIFY2(formDecode(url.query(QUrl::FullyEncoded).toLatin1(), &query), url.toEncoded());
    QCOMPARE(query, (FormPost::Fields{{"username", "club"}, {"password", trickyPassword}}));
}

// The hour index is the hour itself and the minute index counts quarters: 2 gives 30 and 3 gives
// 45. If either index is outside its list, the whole time is left out, but the date and the space
// after it remain.
void TestFormPost::eventDateValue_timePartFollowsListIndexes_data()
{
    QTest::addColumn<int>("hourIndex");
    QTest::addColumn<int>("minuteIndex");
    QTest::addColumn<QString>("value");

    QTest::newRow("half past nine") << 9 << 2 << "2015-06-01 09:30:00";
    QTest::newRow("midnight") << 0 << 0 << "2015-06-01 00:00:00";
    QTest::newRow("last items") << 23 << 3 << "2015-06-01 23:45:00";
    QTest::newRow("no current hour") << -1 << 2 << "2015-06-01 ";
    QTest::newRow("no current minute") << 9 << -1 << "2015-06-01 ";
    QTest::newRow("hour beyond the list") << 24 << 0 << "2015-06-01 ";
    QTest::newRow("minute beyond the list") << 9 << 4 << "2015-06-01 ";
    // 200000000 quarters would be 3000000000 minutes, more than a 32-bit int holds, so the index
    // has to be checked before it is multiplied.
    QTest::newRow("minute far beyond the list") << 9 << 200000000 << "2015-06-01 ";
}

void TestFormPost::eventDateValue_timePartFollowsListIndexes()
{
    QFETCH(int, hourIndex);
    QFETCH(int, minuteIndex);
    QFETCH(QString, value);

    QCOMPARE(FormPost::eventDateValue(QDate(2015, 6, 1), hourIndex, minuteIndex), value);
}

QTEST_GUILESS_MAIN(TestFormPost)
#include "tst_formpost.moc"
