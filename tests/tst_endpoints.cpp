#include "delivery/endpoints.h"

#include <QJsonDocument>
#include <QtTest>

class TestEndpoints : public QObject
{
    Q_OBJECT

private slots:
    void pathFor_matchesOnlyTheExactKinds_data();
    void pathFor_matchesOnlyTheExactKinds();
};

void TestEndpoints::pathFor_matchesOnlyTheExactKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");

    QTest::newRow("ranking") << QByteArray(R"({"dataType":"ranking","rows":[]})") << "ranking"
                             << "/updateranking.php";
    QTest::newRow("position, plural path") << QByteArray(R"({"dataType":"position"})") << "position"
                                           << "/updatepositions.php";
    QTest::newRow("matches") << QByteArray(R"({"matches":[],"dataType":"matches"})") << "matches"
                             << "/updatematches.php";
    QTest::newRow("capital letter") << QByteArray(R"({"dataType":"Ranking"})") << "Ranking"
                                    << "";
    QTest::newRow("plural kind") << QByteArray(R"({"dataType":"positions"})") << "positions"
                                 << "";
    QTest::newRow("surrounding space") << QByteArray(R"({"dataType":" matches"})") << " matches"
                                       << "";
    QTest::newRow("missing") << QByteArray(R"({"type":"ranking"})") << ""
                             << "";
    QTest::newRow("number") << QByteArray(R"({"dataType":1})") << ""
                            << "";
    QTest::newRow("nested object") << QByteArray(R"({"dataType":{"dataType":"ranking"}})") << ""
                                   << "";
    QTest::newRow("array top level") << QByteArray(R"([{"dataType":"ranking"}])") << ""
                                     << "";
    QTest::newRow("empty object") << QByteArray("{}") << ""
                                  << "";
}

void TestEndpoints::pathFor_matchesOnlyTheExactKinds()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, kind);
    QFETCH(QString, path);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);

    QCOMPARE(Endpoints::documentKind(document), kind);
    QCOMPARE(Endpoints::pathFor(document), path);
}

QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
