#include "delivery/endpoints.h"
#include "network/jsontext.h"

#include <QtTest>

class TestEndpoints : public QObject
{
    Q_OBJECT

private slots:
    void documentReachesOnlyTheEndpointOfItsExactKind_data();
    void documentReachesOnlyTheEndpointOfItsExactKind();
    void publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn_data();
    void publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn();
};

void TestEndpoints::documentReachesOnlyTheEndpointOfItsExactKind_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");

    QTest::newRow("ranking") << QByteArray(R"({"dataType":"ranking","rows":[]})")
                             << "/updateranking.php";
    QTest::newRow("position, plural path")
        << QByteArray(R"({"dataType":"position"})") << "/updatepositions.php";
    QTest::newRow("matches") << QByteArray(R"({"matches":[],"dataType":"matches"})")
                             << "/updatematches.php";
    QTest::newRow("capital letter") << QByteArray(R"({"dataType":"Ranking"})") << "";
    QTest::newRow("plural kind") << QByteArray(R"({"dataType":"positions"})") << "";
    QTest::newRow("surrounding space") << QByteArray(R"({"dataType":" matches"})") << "";
    QTest::newRow("missing") << QByteArray(R"({"type":"ranking"})") << "";
    QTest::newRow("number") << QByteArray(R"({"dataType":1})") << "";
    QTest::newRow("nested object") << QByteArray(R"({"dataType":{"dataType":"ranking"}})") << "";
    QTest::newRow("array top level") << QByteArray(R"([{"dataType":"ranking"}])") << "";
    QTest::newRow("empty object") << QByteArray("{}") << "";
}

void TestEndpoints::documentReachesOnlyTheEndpointOfItsExactKind()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);

    const JsonText::Result document = JsonText::compact(json);
    QVERIFY(document.valid);
    QCOMPARE(Endpoints::pathFor(document.kind), path);
}

void TestEndpoints::publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn_data()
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

void TestEndpoints::publishAndWithdrawShareOneLineAndDocumentsKeepTheirOwn()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, sameLine);

    QCOMPARE(Endpoints::queueOf(first) == Endpoints::queueOf(second), sameLine);
}

QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
