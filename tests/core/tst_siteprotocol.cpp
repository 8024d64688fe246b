/*
 * Checks three mappings of SiteProtocol by table: a status to its answer, a document's kind to the
 * path that takes it, and a path to its line. The tests share no state and can run in any order.
 * The second one passes the JSON through JsonText::compact first, so it covers the reading of the
 * kind together with the choice of the path.
 */
#include "delivery/siteprotocol.h"
#include "network/jsontext.h"

#include <QtTest>

// Lets QTest keep an Answer in a column and QFETCH read it back. The macro has to stand outside
// any class or namespace.
Q_DECLARE_METATYPE(SiteProtocol::Answer)

class TestSiteProtocol : public QObject
{
    Q_OBJECT

private slots:
    void eachStatusHasOneMeaning_data();
    void eachStatusHasOneMeaning();
    void documentReachesOnlyTheEndpointOfItsExactKind_data();
    void documentReachesOnlyTheEndpointOfItsExactKind();
    void publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn_data();
    void publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn();
};

void TestSiteProtocol::eachStatusHasOneMeaning_data()
{
    using Answer = SiteProtocol::Answer;
    QTest::addColumn<int>("status");
    QTest::addColumn<Answer>("answer");

    // Zero is no HTTP status; it stands for a request that brought no reply.
    QTest::newRow("no answer") << 0 << Answer::NoAnswer;
    QTest::newRow("200") << 200 << Answer::Accepted;
    QTest::newRow("204") << 204 << Answer::Accepted;
    QTest::newRow("301 moved") << 301 << Answer::Moved;
    QTest::newRow("308 moved") << 308 << Answer::Moved;
    QTest::newRow("400 refused for good") << 400 << Answer::Refused;
    // 401, 403 and 404 share one answer, apart from the other 4xx statuses in this table.
    QTest::newRow("401 password") << 401 << Answer::CredentialsRefused;
    QTest::newRow("403 forbidden") << 403 << Answer::CredentialsRefused;
    QTest::newRow("404 unknown identifier") << 404 << Answer::CredentialsRefused;
    // 408 and 429 count as Failing like the 5xx statuses, while 400 and 413 are Refused, so the
    // first digit alone does not decide.
    QTest::newRow("408 time-out") << 408 << Answer::Failing;
    QTest::newRow("413 too large") << 413 << Answer::Refused;
    QTest::newRow("429 too many") << 429 << Answer::Failing;
    QTest::newRow("500") << 500 << Answer::Failing;
    QTest::newRow("503") << 503 << Answer::Failing;
    QTest::newRow("599") << 599 << Answer::Failing;
    // Pins the answer for a status below 200 that is not zero: it is Refused, not NoAnswer.
    QTest::newRow("100, never final") << 100 << Answer::Refused;
}

void TestSiteProtocol::eachStatusHasOneMeaning()
{
    QFETCH(int, status);
    QFETCH(SiteProtocol::Answer, answer);

    QCOMPARE(SiteProtocol::answerOf(status), answer);
}

void TestSiteProtocol::documentReachesOnlyTheEndpointOfItsExactKind_data()
{
    QTest::addColumn<QByteArray>("json");
    // Empty when no endpoint takes the document. The rows give plain literals, which QTest stores
    // as QString, so the column has to keep that type.
    QTest::addColumn<QString>("path");

    QTest::newRow("ranking") << QByteArray(R"({"dataType":"ranking","rows":[]})")
                             << "/updateranking.php";
    // The path cannot be built from the kind: "position" would give /updateposition.php, without
    // the s.
    QTest::newRow("position, plural path")
        << QByteArray(R"({"dataType":"position"})") << "/updatepositions.php";
    QTest::newRow("matches") << QByteArray(R"({"matches":[],"dataType":"matches"})")
                             << "/updatematches.php";
    // The kind is matched as it stands: a capital, a plural or a space inside the quotes leaves
    // the document without a path.
    QTest::newRow("capital letter") << QByteArray(R"({"dataType":"Ranking"})") << "";
    QTest::newRow("plural kind") << QByteArray(R"({"dataType":"positions"})") << "";
    QTest::newRow("surrounding space") << QByteArray(R"({"dataType":" matches"})") << "";
    QTest::newRow("missing") << QByteArray(R"({"type":"ranking"})") << "";
    QTest::newRow("number") << QByteArray(R"({"dataType":1})") << "";
    // Only a string directly under the top-level object counts; the inner "ranking" is not looked
    // for.
    QTest::newRow("nested object") << QByteArray(R"({"dataType":{"dataType":"ranking"}})") << "";
    QTest::newRow("array top level") << QByteArray(R"([{"dataType":"ranking"}])") << "";
    QTest::newRow("empty object") << QByteArray("{}") << "";
}

void TestSiteProtocol::documentReachesOnlyTheEndpointOfItsExactKind()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);

    const JsonText::Result document = JsonText::compact(json);
    // Every row is valid JSON, so an empty path comes from the kind and not from a document that
    // could not be read.
    QVERIFY(document.valid);
    QCOMPARE(SiteProtocol::pathFor(document.kind), path);
}

void TestSiteProtocol::publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("sameLine");

    QTest::newRow("show, hide") << "/show.php"
                                << "/hide.php" << true;
    QTest::newRow("ranking, ranking") << "/updateranking.php"
                                      << "/updateranking.php" << true;
    QTest::newRow("ranking, positions") << "/updateranking.php"
                                        << "/updatepositions.php" << false;
    QTest::newRow("positions, matches") << "/updatepositions.php"
                                        << "/updatematches.php" << false;
    QTest::newRow("hide, matches") << "/hide.php"
                                   << "/updatematches.php" << false;
}

void TestSiteProtocol::publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, sameLine);

    // Lines are compared only with each other, so this test does not fix their text. The
    // comparison works both ways: paths expected to differ fail the test if they share a line.
    QCOMPARE(SiteProtocol::lineOf(first) == SiteProtocol::lineOf(second), sameLine);
}

QTEST_GUILESS_MAIN(TestSiteProtocol)
#include "tst_siteprotocol.moc"
