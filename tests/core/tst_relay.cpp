/*
 * Sends documents and event requests through a running relay and compares what the site double
 * received, what the relay logged and the state it reports. Documents go from a file to the
 * simulator, over its port to the relay, and on to the site as form fields. The order of calls
 * matters: init() writes the accounts, startSite() yields the address that startRelay() needs, and
 * relay() connects the relay to a simulator it starts itself. Tests of event requests need no
 * simulator.
 */
#include "loopbackpeers.h"
#include "messagecapture.h"
#include "relayrig.h"
#include "testconfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The relay end to end without a window: the scoring-server simulator, the relay and the
// results-site double, all on loopback.
namespace {

const QString identifier = QStringLiteral("tireur");
// Holds characters that form encoding must escape (&, =, +, %, #, a space and accents), so a slip
// in encoding changes the password the site receives.
const QString password = QStringLiteral("P&ss=+%#é à");

// A peer program of the tests, stopped with the test.
class Peer
{
public:
    // Asks the program to end and gives it 5 seconds before killing it. The last wait lets a
    // killed process finish before QProcess is destroyed.
    ~Peer()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    // Starts the program and returns the first line of its standard output.
    QString start(const QString &program, const QStringList &arguments)
    {
        // The program's error output goes straight to that of the test, so the line read below
        // comes from standard output alone.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KESTRO_TOOLS_DIR "/") + program, arguments);
        if (!process.waitForStarted(5000))
            return QString();
        // Output may come in pieces, so this waits for a whole line. It also stops when the
        // program ends or stays silent for 10 seconds; the result is then empty if nothing was
        // written, which the caller checks.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }

private:
    QProcess process;
};

// Listening without a port number lets the system choose a free one. The probe closes on return,
// which leaves the port for the simulator to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// Lets the enum be a column of test data, which travels through QVariant.
Q_DECLARE_METATYPE(RelayState::Site)

class TestRelay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void documentsOfKnownKindsReachTheirEndpointsOnceInOrder();
    void numberAndKeyTextsArriveByteForByte_data();
    void numberAndKeyTextsArriveByteForByte();
    void repliesAreReportedByStatus_data();
    void repliesAreReportedByStatus();
    void publishAndWithdrawSendTheEventFields();

private:
    // Starts the results-site double with extra options and a relay sending to it.
    void startSite(const QStringList &options = {});
    void startRelay(const QString &address, const QString &user = identifier,
                    const QString &secret = password);
    // Has the scoring-server simulator send these documents, as written, to the relay.
    void relay(const QByteArrayList &documents, const QStringList &options);

    // Made once for all the tests, and outlives each rig, which is built from it; the members
    // below are made anew for the tests that use them.
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<SiteProcess> site;
    std::unique_ptr<RelayRig> rig;
    std::unique_ptr<Peer> simulator;
};

void TestRelay::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestRelay::init()
{
    files = std::make_unique<QTemporaryDir>();
    QFile accounts(files->filePath(QStringLiteral("accounts.json")));
    // The accounts must be there before startSite() gives this folder to the site double. The 401
    // and 404 rows rely on this being the one account.
    QVERIFY(accounts.open(QIODevice::WriteOnly));
    accounts.write(QJsonDocument(QJsonObject{{identifier, password}}).toJson());
    rig = std::make_unique<RelayRig>(*config);
}

void TestRelay::cleanup()
{
    // Stopped from the source onwards: no more documents come in while the relay goes, and the
    // relay is gone before the site it posts to.
    simulator.reset();
    rig.reset();
    site.reset();
}

void TestRelay::startSite(const QStringList &options)
{
    site = std::make_unique<SiteProcess>(files->path(), options);
    // An empty address is how a failed start shows.
    QVERIFY2(!site->address.isEmpty(), "the results-site double did not start");
}

void TestRelay::startRelay(const QString &address, const QString &user, const QString &secret)
{
    rig->start(address, user, secret, "username=" + user.toUtf8() + '\n');
}

void TestRelay::relay(const QByteArrayList &documents, const QStringList &options)
{
    QFile sent(files->filePath(QStringLiteral("documents.jsonl")));
    QVERIFY(sent.open(QIODevice::WriteOnly));
    // One document a line, so a document given to relay() must not contain a line feed itself. The
    // file is closed before the simulator starts, so that it finds the whole text.
    sent.write(documents.join('\n') + '\n');
    sent.close();

    simulator = std::make_unique<Peer>();
    const QString banner = simulator->start(
        QStringLiteral("kestro-scoring-sim"),
        QStringList{QStringLiteral("--port"), QString::number(freePort()), QStringLiteral("--file"),
                    sent.fileName(), QStringLiteral("--rate"), QStringLiteral("20"),
                    QStringLiteral("--announce-interval"), QStringLiteral("100")} +
            options);
    QVERIFY2(!banner.isEmpty(), "the simulator did not start");
    // The connection is asked for only once the relay has noticed the simulator; until then it has
    // no server to connect to.
    QTRY_COMPARE(rig->state().link, RelayState::Link::Detected);
    rig->relay->connectToServer();
}

void TestRelay::documentsOfKnownKindsReachTheirEndpointsOnceInOrder()
{
    const QByteArrayList documents = {
        R"({"dataType":"ranking","series":1,"rows":[{"rank":1,"name":"Hélène Lefèvre","club":"Tir & Co = 1+1","score":98.5}]})",
        R"({"dataType":"position","lane":3,"name":"Zoë Ça%va #2"})",
        R"({"dataType":"Ranking","series":2})",
        R"({"dataType":"matches","matches":[{"a":"Éric","b":"Noël"}]})",
        R"([{"dataType":"ranking"}])",
        R"({"series":3})",
        R"({"dataType":"positions"})",
        R"({"dataType":"ranking","series":2,"rows":[]})",
    };
    // Indexes into the documents above. The other four have no known kind: 2 differs in case, 4 is
    // an array, 5 has no dataType and 6 has a plural that is not a kind.
    const QList<int> forwarded = {0, 1, 3, 7};
    const QMap<QString, QList<int>> expectedByPath = {
        {QStringLiteral("/updateranking.php"), {0, 7}},
        {QStringLiteral("/updatepositions.php"), {1}},
        {QStringLiteral("/updatematches.php"), {3}}};

    // Created before the relay starts, so that the search for the password at the end covers the
    // start as well.
    MessageCapture capture;
    startSite();
    startRelay(site->address);
    relay(documents,
          {QStringLiteral("--chunk"), QStringLiteral("7"), QStringLiteral("--line-feeds"),
           QStringLiteral("--malformed-every"), QStringLiteral("2")});
    QTRY_COMPARE_WITH_TIMEOUT(site->requests().size(), forwarded.size(), 20000);
    // Every known document has been answered once all of them have reached the site.
    QTRY_COMPARE(rig->log.count(QStringLiteral("Réponse du site web KESTRO: OK")),
                 forwarded.size());

    QMap<QString, QList<int>> receivedByPath;
    for (const SiteProcess::Request &request : site->requests()) {
        const QByteArray data = request.fields.value(QStringLiteral("data")).toUtf8();
        // The whole text is looked up, so a document changed on the way gives -1 and fails the
        // comparison of paths below.
        receivedByPath[request.path].append(int(documents.indexOf(data)));
        QCOMPARE(request.names, (QStringList{QStringLiteral("username"), QStringLiteral("password"),
                                             QStringLiteral("data")}));
        QCOMPARE(request.fields.value(QStringLiteral("username")), identifier);
        QCOMPARE(request.fields.value(QStringLiteral("password")), password);
    }
    // Each list is in order of arrival, so 7 before 0 would fail, as would a document sent twice.
    // Nothing is asked of the order between different paths.
    QCOMPARE(receivedByPath, expectedByPath);
    QCOMPARE(rig->log.count(QStringLiteral("Envoi des données sur internet...")), forwarded.size());
    // One line for each of the documents 2, 4, 5 and 6.
    QCOMPARE(capture.count(QStringLiteral("DEBUG Unknown document type")), 4);
    QCOMPARE(rig->state().site, RelayState::Site::Answering);
    QCOMPARE(rig->state().accepted, forwarded.size());
    QCOMPARE(rig->state().waiting, 0);
    QVERIFY(rig->raised.isEmpty());
    for (const QString &line : capture.lines() + rig->log)
        QVERIFY2(!line.contains(password), qPrintable(line));
}

void TestRelay::numberAndKeyTextsArriveByteForByte_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");

    // For texts that must arrive exactly as sent. Most would change if the relay parsed them and
    // wrote them out again.
    const auto same = [](const char *name, const QByteArray &text) {
        QTest::newRow(name) << text << text;
    };
    // Above the largest signed 64-bit integer, 9223372036854775807, and with more digits than a
    // double can hold.
    same("20-digit integer", R"({"dataType":"ranking","id":12345678901234567890})");
    // Written back from a double, 100.0 would become 100 and 104.70 would become 104.7.
    same("decimals keep their zeros", R"({"dataType":"ranking","score":100.0,"total":104.70})");
    // 1e400 is beyond the largest double, about 1.8e308, and -0 could lose its sign.
    same("number beyond a double", R"({"dataType":"ranking","x":1e400,"y":-0})");
    // QJsonObject sorts its keys: it would give a, dataType, m, z.
    same("keys keep their order", R"({"z":1,"dataType":"position","a":2,"m":3})");
    // A QJsonObject holds one value for a key, so one of the two would be lost.
    same("repeated keys stay", R"({"dataType":"matches","a":1,"a":2})");
    same("escapes stay", R"({"dataType":"matches","name":"\u00c9ric \"le\" T\/Z"})");
    // Spaces, the tab and the carriage return between tokens are dropped, while the spaces inside
    // the string " a  b " stay.
    QTest::newRow("white space between tokens goes")
        << QByteArray("{ \"dataType\" :\t\"ranking\" ,\r \"rows\" : [ 1 , 2 ], \"n\": \" a  b \" }")
        << QByteArray(R"({"dataType":"ranking","rows":[1,2],"n":" a  b "})");
}

void TestRelay::numberAndKeyTextsArriveByteForByte()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);

    startSite();
    startRelay(site->address);
    relay({sent}, {QStringLiteral("--chunk"), QStringLiteral("5"), QStringLiteral("--line-feeds")});
    QTRY_COMPARE_WITH_TIMEOUT(site->requests().size(), 1, 20000);
    QCOMPARE(site->requests().first().fields.value(QStringLiteral("data")).toUtf8(), received);
}

void TestRelay::repliesAreReportedByStatus_data()
{
    QTest::addColumn<QStringList>("siteOptions");
    QTest::addColumn<bool>("siteRuns");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("secret");
    // The expected log line; %1 stands for the site's address, which is not known until the test
    // has started the site.
    QTest::addColumn<QString>("line");
    QTest::addColumn<RelayState::Site>("state");
    QTest::addColumn<QString>("alert");

    // What the status line knows, not a lost internet.
    const QString noAnswer = QStringLiteral(
        "Le site web KESTRO ne répond pas (%0) : les envois attendent et seront refaits.");
    // Here %0 takes the reason, filled in by the rows below, so these lines reach the test with no
    // marker left.
    const QString noAnswerLine = QStringLiteral(
        "Les données n'ont pas été postées : le site web KESTRO ne répond pas (%0).");

    QTest::newRow("200") << QStringList() << true << identifier << password
                         << "Réponse du site web KESTRO: OK" << RelayState::Site::Answering
                         << QString();
    QTest::newRow("401 wrong password")
        << QStringList() << true << identifier << "faux"
        << "Mauvais mot de passe !" << RelayState::Site::Refusing
        << "Vous n'êtes pas autorisés à poster sous cet identifiant ou le mot de passe n'est pas "
           "valide.";
    QTest::newRow("404 unknown identifier")
        << QStringList() << true << "inconnu" << password
        << "Impossible de trouver l'URL %1/hide.php" << RelayState::Site::Refusing
        << "Le serveur web ne connait pas l'identifiant inconnu";
    QTest::newRow("500 is a failing site")
        << QStringList{QStringLiteral("--mode"), QStringLiteral("error500")} << true << identifier
        << password << "Réponse du site web KESTRO: 500" << RelayState::Site::Failing
        << "Le site web KESTRO répond en erreur 500 : les envois sont gardés et seront refaits.";
    const QString refused = QStringLiteral("connexion refusée");
    QTest::newRow("no server") << QStringList() << false << identifier << password
                               << noAnswerLine.arg(refused) << RelayState::Site::Unreachable
                               << noAnswer.arg(refused);
    const QString silent = QStringLiteral("pas de réponse en 30 s");
    // The relay gives up after 30 seconds, so this row takes at least that long; the test's limit
    // of 40 seconds must stay above it.
    QTest::newRow("no answer ends at the time-out")
        << QStringList{QStringLiteral("--mode"), QStringLiteral("silent")} << true << identifier
        << password << noAnswerLine.arg(silent) << RelayState::Site::Unreachable
        << noAnswer.arg(silent);
}

void TestRelay::repliesAreReportedByStatus()
{
    QFETCH(QStringList, siteOptions);
    QFETCH(bool, siteRuns);
    QFETCH(QString, user);
    QFETCH(QString, secret);
    QFETCH(QString, line);
    QFETCH(RelayState::Site, state);
    QFETCH(QString, alert);

    startSite(siteOptions);
    // Copied before the site is stopped, as the address goes with it. Starting the double first
    // gives a real port on which nothing listens afterwards, so the connection is refused.
    const QString address = site->address;
    if (!siteRuns)
        site.reset();
    startRelay(address, user, secret);

    // Withdrawing sends a request without any document, so no simulator is needed; this is why the
    // 404 line names hide.php.
    rig->relay->withdraw();
    // Only the 404 row has the marker; arg() on a text without one would print a Qt warning.
    const QString expected = line.contains(QLatin1String("%1")) ? line.arg(address) : line;
    QTRY_VERIFY_WITH_TIMEOUT(rig->log.contains(expected), 40000);
    QCOMPARE(rig->state().site, state);
    if (alert.isEmpty()) {
        QVERIFY(rig->raised.isEmpty());
    } else {
        // The alert may follow the log line, hence the wait. The whole list is compared, so a
        // second alert fails too.
        QTRY_COMPARE(rig->raised, QStringList{alert});
    }
}

void TestRelay::publishAndWithdrawSendTheEventFields()
{
    startSite();
    startRelay(site->address);
    const QString name = QStringLiteral("Grand Prix d'Été & Coupe");
    // Taken once and kept, so that a run across midnight still compares the same day.
    const QDate date = QDate::currentDate().addDays(10);

    // Asked in a row, the requests reach the site in the order asked.
    rig->relay->publish(name, date, 9, 2);
    // The same request again, on purpose: both must reach the site, not be merged into one.
    rig->relay->publish(name, date, 9, 2);
    rig->relay->withdraw();
    // Three answers mean that three requests have arrived, so the site's count can be checked at
    // once, without waiting.
    QTRY_COMPARE(rig->log.count(QStringLiteral("Réponse du site web KESTRO: OK")), 3);
    QCOMPARE(site->requests().size(), 3);

    const QList<SiteProcess::Request> requests = site->requests();
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(requests.at(i).path, QStringLiteral("/show.php"));
        QCOMPARE(requests.at(i).names,
                 (QStringList{QStringLiteral("username"), QStringLiteral("password"),
                              QStringLiteral("eventname"), QStringLiteral("eventdate")}));
        QCOMPARE(requests.at(i).fields.value(QStringLiteral("password")), password);
        QCOMPARE(requests.at(i).fields.value(QStringLiteral("eventname")), name);
        // The last argument of publish() is not a number of minutes: 9 and 2 arrive as 09:30:00.
        QCOMPARE(requests.at(i).fields.value(QStringLiteral("eventdate")),
                 date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 09:30:00"));
    }
    QCOMPARE(requests.at(2).path, QStringLiteral("/hide.php"));
    // Withdrawing names no event: only the account is sent.
    QCOMPARE(requests.at(2).names,
             (QStringList{QStringLiteral("username"), QStringLiteral("password")}));
    QCOMPARE(rig->log.count(QStringLiteral("Demande au site web KESTRO: Afficher évènement...")),
             2);
    QCOMPARE(rig->log.count(QStringLiteral("Demande au site web KESTRO: Effacer évènement...")), 1);
    // The withdrawal was asked last, so its state is the one that remains after the two
    // publications.
    QTRY_COMPARE(rig->state().event, RelayState::Event::Withdrawn);
}

QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
