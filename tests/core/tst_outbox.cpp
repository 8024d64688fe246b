#include "cannedsite.h"
#include "faultrig.h"
#include "settings/formsettings.h"
#include "waitingposts.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace FaultRigTexts;

namespace {

const QString refusalAlert = QStringLiteral(
    "Vous n'êtes pas autorisés à poster sous cet identifiant ou le mot de passe n'est pas valide.");
const QString refusalLine = QStringLiteral("Mauvais mot de passe !");

QJsonObject document(const QString &kind, int n)
{
    return {{QStringLiteral("dataType"), kind}, {QStringLiteral("n"), n}};
}

// The numbers of the documents of one kind, in the order the site received them, a document
// received twice in a row counted once: a post whose answer was lost is sent again.
QList<int> receivedOfKind(const QList<QJsonDocument> &received, const QString &kind)
{
    QList<int> numbers;
    for (const QJsonDocument &document : received) {
        if (document.object().value(QLatin1String("dataType")).toString() != kind)
            continue;
        const int n = document.object().value(QLatin1String("n")).toInt();
        if (numbers.isEmpty() || numbers.last() != n)
            numbers.append(n);
    }
    return numbers;
}

// How many documents of one kind the site received more than once.
int receivedAgain(const QList<QJsonDocument> &received, const QString &kind)
{
    QList<int> numbers;
    for (const QJsonDocument &document : received) {
        if (document.object().value(QLatin1String("dataType")).toString() == kind)
            numbers.append(document.object().value(QLatin1String("n")).toInt());
    }
    return numbers.size() - int(QSet<int>(numbers.begin(), numbers.end()).size());
}

QList<int> range(int first, int end, int step = 1)
{
    QList<int> numbers;
    for (int n = first; n < end; n += step)
        numbers.append(n);
    return numbers;
}

// The relay that is killed: on the site and with the identifier of its settings, it connects to
// the scoring peer on the given port, forwards what comes, and says "waiting" once the given
// number of posts wait in its outbox.
int runChild(quint16 scoringPort, int expected)
{
    const FormSettings settings = FormSettings::load();
    Relay relay;
    relay.setSiteAddress(settings.address);
    relay.setCredentials(settings.username, password);
    relay.start();
    relay.releasePosts();
    relay.setServerAddress(QStringLiteral("127.0.0.1"), scoringPort);
    relay.connectToServer();
    if (!QTest::qWaitFor([&relay, expected] { return relay.state().waiting == expected; }, 30000))
        return 3;
    std::printf("waiting\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

// The outbox: what the results web site did not get is sent again, in order, across outages and
// restarts, and the user is told once per episode.
class TestOutbox : public QObject, public FaultRig
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpRig(); }
    void cleanup() { tearDownTest(); }

    void siteDownFifteenSecondsLosesNothingAndRaisesOneAlert();
    void postsWaitingWhenTheApplicationIsKilledLeaveAfterRestartAndTheLinkReopens();
    void killWhileDrainingSendsAgainAtMostThePostInFlightOfEachEndpoint();
    void failingSiteGetsThePostAgainUntilItTakesIt();
    void refusedPasswordHoldsPostsUntilItIsCorrected();
    void outboxHoldsNeitherPasswordNorIdentifier();
    void damagedOutboxIsMovedAsideAndTheApplicationRuns();
    void waitingPostsAreToldInTheWrongNumber_data();
    void waitingPostsAreToldInTheWrongNumber();

private:
    QString counterText() const { return StatusLine::counters(state()); }
    void writeDocuments(QTcpSocket *client, const QList<QJsonObject> &documents);
    // This program again, as a relay that connects to the port and waits for count documents.
    void startChild(QProcess &child, quint16 port, int count);
};

void TestOutbox::startChild(QProcess &child, quint16 port, int count)
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QString::number(port), QString::number(count)});
}

void TestOutbox::writeDocuments(QTcpSocket *client, const QList<QJsonObject> &documents)
{
    QByteArray stream;
    for (const QJsonObject &object : documents)
        stream += framed(object);
    client->write(stream);
}

void TestOutbox::siteDownFifteenSecondsLosesNothingAndRaisesOneAlert()
{
    startSite();
    const QString sitePort = site->address.section(QLatin1Char(':'), -1);
    startRelay(site->address);
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;

    const QStringList kinds = {QStringLiteral("ranking"), QStringLiteral("position"),
                               QStringLiteral("matches")};
    int next = 0;
    const auto sendSome = [&](int count) {
        QList<QJsonObject> documents;
        for (int i = 0; i < count; ++i, ++next)
            documents.append(document(kinds.at(next % kinds.size()), next));
        writeDocuments(server.client, documents);
    };
    sendSome(30);
    QTRY_COMPARE(site->documents().size(), 30);

    // The site stops in the middle of the stream and comes back 15 s later on the same port.
    site.reset();
    QTimer restart;
    restart.setSingleShot(true);
    connect(&restart, &QTimer::timeout, this, [this, sitePort] {
        startSite({QStringLiteral("--port"), sitePort});
    });
    restart.start(15000);
    QTimer stream;
    connect(&stream, &QTimer::timeout, this, [&] { sendSome(1); });
    stream.start(250);
    // The outage is told once, and each document that comes meanwhile is said to wait.
    QTRY_VERIFY_WITH_TIMEOUT(lines(QStringLiteral("Document mis en attente (")) >= 3, 15000);
    QCOMPARE(lines(siteDownLine), 1);
    QTRY_VERIFY_WITH_TIMEOUT(site, 20000);
    stream.stop();
    const int sent = next;

    QTRY_VERIFY_WITH_TIMEOUT(site->documents().size() >= sent - 30, 70000);
    QTRY_VERIFY(!lines(QStringLiteral("Le site web KESTRO répond à nouveau : ")) == 0);
    for (int kind = 0; kind < kinds.size(); ++kind) {
        // The first 30 reached the first run of the site, the rest the second.
        QCOMPARE(receivedOfKind(site->documents(), kinds.at(kind)),
                 range(30 + (kind + 30 % 3 * 2) % 3, sent, 3));
    }
    QCOMPARE(alerts(), QStringList{siteDownAlert});
    QTRY_VERIFY(counterText().contains(QStringLiteral("en attente : 0 ")));
    QCOMPARE(state().site, RelayState::Site::Answering);
}

void TestOutbox::postsWaitingWhenTheApplicationIsKilledLeaveAfterRestartAndTheLinkReopens()
{
    const int count = 12;
    config->writeRaw("[General]\naddress=http://127.0.0.1:1\nusername=" + identifier.toUtf8() +
                     "\n");
    ScoringPeer server;
    QProcess child;
    startChild(child, server.serverPort(), count);
    QTRY_VERIFY_WITH_TIMEOUT(server.client, 20000);
    QList<QJsonObject> documents;
    for (int n = 0; n < count; ++n)
        documents.append(
            document(n % 3 ? QStringLiteral("ranking") : QStringLiteral("position"), n));
    writeDocuments(server.client, documents);
    QByteArray childSaid;
    QTRY_VERIFY_WITH_TIMEOUT((childSaid += child.readAllStandardOutput()).contains("waiting"),
                             30000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QTcpSocket *killed = server.client;

    startSite();
    restartRelay(site->address);
    // Killed while connected: the connection opens again by itself, and says so.
    QTRY_VERIFY_WITH_TIMEOUT(server.client && server.client != killed, 10000);
    const QString reopened =
        QStringLiteral("La connexion à 127.0.0.1:%1 était ouverte à la fermeture : elle est "
                       "rouverte.")
            .arg(server.serverPort());
    QTRY_VERIFY2(lines(reopened) == 1, qPrintable(log().join(QLatin1Char('\n'))));
    QTRY_COMPARE_WITH_TIMEOUT(site->documents().size(), count, 20000);
    QCOMPARE(receivedOfKind(site->documents(), QStringLiteral("position")), range(0, count, 3));
    QCOMPARE(receivedOfKind(site->documents(), QStringLiteral("ranking")),
             (QList<int>{1, 2, 4, 5, 7, 8, 10, 11}));
    QTRY_COMPARE(lines(QStringLiteral("%1 envois attendaient depuis la dernière fois : ils "
                                      "partent avant les nouveaux.")
                           .arg(count)),
                 1);
    QVERIFY(alerts().isEmpty());
}

// The posts the site has answered leave the outbox before the next one of their endpoint goes, so
// that a kill sends again only what was in flight: one post per endpoint at most.
void TestOutbox::killWhileDrainingSendsAgainAtMostThePostInFlightOfEachEndpoint()
{
    const int count = 1500;
    const QStringList kinds = {QStringLiteral("ranking"), QStringLiteral("position"),
                               QStringLiteral("matches")};
    // The backlog: every document waits in the outbox of the application, the site down.
    startSite();
    const QString sitePort = site->address.section(QLatin1Char(':'), -1);
    const QByteArray address = site->address.toUtf8();
    site.reset();
    config->writeRaw("[General]\naddress=" + address + "\nusername=" + identifier.toUtf8() + "\n");
    ScoringPeer server;
    QProcess child;
    startChild(child, server.serverPort(), count);
    QTRY_VERIFY_WITH_TIMEOUT(server.client, 20000);
    QList<QJsonObject> documents;
    for (int n = 0; n < count; ++n)
        documents.append(document(kinds.at(n % kinds.size()), n));
    writeDocuments(server.client, documents);
    QByteArray childSaid;
    QTRY_VERIFY_WITH_TIMEOUT((childSaid += child.readAllStandardOutput()).contains("waiting"),
                             60000);

    // The site comes back, and the application is killed while it sends the backlog.
    startSite({QStringLiteral("--port"), sitePort});
    QTRY_VERIFY_WITH_TIMEOUT(site->documents().size() >= 100, 30000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(5000));
    QVERIFY(site->documents().size() < count);

    restartRelay(site->address);
    QTRY_VERIFY_WITH_TIMEOUT(counterText().contains(QStringLiteral("en attente : 0 ")) &&
                                 site->documents().size() >= count,
                             30000);
    for (int kind = 0; kind < kinds.size(); ++kind) {
        QVERIFY2(receivedAgain(site->documents(), kinds.at(kind)) <= 1,
                 qPrintable(QStringLiteral("%1 %2 documents sent again")
                                .arg(receivedAgain(site->documents(), kinds.at(kind)))
                                .arg(kinds.at(kind))));
        QCOMPARE(receivedOfKind(site->documents(), kinds.at(kind)),
                 range(kind, count, kinds.size()));
    }
}

void TestOutbox::failingSiteGetsThePostAgainUntilItTakesIt()
{
    CannedSite failingSite;
    failingSite.responses = {CannedSite::reply("500 Internal Server Error", "Panne")};
    startRelay(failingSite.address());
    relay()->withdraw();

    QTRY_COMPARE(lines(okLine), 1);
    QCOMPARE(failingSite.requests.size(), 2);
    QCOMPARE(failingSite.requests.at(0).body, failingSite.requests.at(1).body);
    QCOMPARE(lines(QStringLiteral("Réponse du site web KESTRO: 500")), 1);
    QCOMPARE(lines(QStringLiteral("Panne")), 1);
    QCOMPARE(alerts(), QStringList{QStringLiteral("Le site web KESTRO répond en erreur 500 : les "
                                                  "envois sont gardés et seront refaits.")});
    QTRY_VERIFY2(counterText().contains(QStringLiteral("acceptés : 0 · en attente : 0 ")),
                 qPrintable(counterText()));
}

void TestOutbox::refusedPasswordHoldsPostsUntilItIsCorrected()
{
    startSite();
    startRelay(site->address);
    relay()->setCredentials(identifier, QStringLiteral("faux"));
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;

    writeDocuments(server.client,
                   {document(QStringLiteral("ranking"), 0), document(QStringLiteral("ranking"), 1),
                    document(QStringLiteral("position"), 2),
                    document(QStringLiteral("ranking"), 3)});
    // Each endpoint is refused once, then waits with what follows it; the refusal is told once.
    QTRY_VERIFY2(counterText().contains(QStringLiteral("en attente : 4 · retenus : 4")),
                 qPrintable(counterText()));
    QCOMPARE(lines(refusalLine), 1);
    QTRY_COMPARE(alerts(), QStringList{refusalAlert});
    QCOMPARE(state().site, RelayState::Site::Refusing);
    QVERIFY(site->documents().isEmpty());

    relay()->setCredentials(identifier, password);
    relay()->confirmCredentials();
    QTRY_COMPARE(site->documents().size(), 4);
    QCOMPARE(receivedOfKind(site->documents(), QStringLiteral("ranking")), (QList<int>{0, 1, 3}));
    QCOMPARE(lines(refusalLine), 1);
    // Released, the refused posts are no longer counted as such.
    QTRY_VERIFY2(counterText().contains(QStringLiteral("en attente : 0 · retenus : 0")),
                 qPrintable(counterText()));
    QCOMPARE(alerts(), QStringList{refusalAlert});
    // The site logs a post before the relay has its answer.
    QTRY_COMPARE(state().site, RelayState::Site::Answering);
}

void TestOutbox::outboxHoldsNeitherPasswordNorIdentifier()
{
    const QString secretIdentifier = QStringLiteral("tireur-Qz7é");
    startRelay(QStringLiteral("http://127.0.0.1:1"));
    relay()->setCredentials(secretIdentifier, password);
    ScoringPeer server;
    announce(server.serverPort());
    connectTo(server);
    if (QTest::currentTestFailed())
        return;
    writeDocuments(server.client, {document(QStringLiteral("ranking"), 0),
                                   document(QStringLiteral("matches"), 1)});
    relay()->publish(QStringLiteral("Coupe"), QDate::currentDate(), 9, 0);
    relay()->withdraw();
    // Two documents and the event's two requests, which are no documents.
    QTRY_COMPARE(state().waiting, 4);
    QTRY_VERIFY(counterText().contains(QStringLiteral("en attente : 2 ")));

    QByteArray stored;
    for (const char *suffix : {"", "-wal"}) {
        QFile file(TestConfig::outboxFile() + QLatin1String(suffix));
        QVERIFY(file.open(QIODevice::ReadOnly));
        stored += file.readAll();
    }
    QVERIFY(stored.contains("Coupe"));
    for (const QString &secret : {password, secretIdentifier}) {
        for (const QByteArray &form :
             {secret.toUtf8(), secret.toUtf8().toPercentEncoding(), secret.toLatin1()})
            QVERIFY2(!stored.contains(form), form.constData());
    }
}

void TestOutbox::damagedOutboxIsMovedAsideAndTheApplicationRuns()
{
    CannedSite okSite;
    config->writeRaw("[General]\naddress=" + okSite.address().toUtf8() + "\n");
    QDir().mkpath(TestConfig::dataFolder());
    QFile damaged(TestConfig::outboxFile());
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, '\xA5'));
    damaged.close();

    restartRelay(okSite.address());
    QTRY_COMPARE(lines(QStringLiteral("Le fichier des envois en attente était endommagé")), 1);
    QCOMPARE(messages(QStringLiteral("WARNING Damaged outbox moved aside to")), 1);
    const QStringList aside =
        QDir(TestConfig::dataFolder()).entryList({QStringLiteral("outbox.sqlite.damaged-*")});
    QCOMPARE(aside.size(), 1);
    QFile kept(TestConfig::dataFolder() + QLatin1Char('/') + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray(8192, '\xA5'));

    relay()->withdraw();
    QTRY_COMPARE(lines(okLine), 1);
    QCOMPARE(okSite.requests.size(), 1);
}

// French takes the singular for one post, the plural from two.
void TestOutbox::waitingPostsAreToldInTheWrongNumber_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("waitingLine");
    QTest::addColumn<QString>("deliveredLine");

    QTest::newRow("1") << 1
                       << QStringLiteral(
                              "1 envoi attendait depuis la dernière fois : il part avant "
                              "les nouveaux.")
                       << QStringLiteral("Le site web KESTRO répond à nouveau : 1 envoi en attente "
                                         "a été remis.");
    QTest::newRow("2") << 2
                       << QStringLiteral(
                              "2 envois attendaient depuis la dernière fois : ils partent "
                              "avant les nouveaux.")
                       << QStringLiteral(
                              "Le site web KESTRO répond à nouveau : 2 envois en attente "
                              "ont été remis.");
}

void TestOutbox::waitingPostsAreToldInTheWrongNumber()
{
    QFETCH(int, count);
    QFETCH(QString, waitingLine);
    QFETCH(QString, deliveredLine);
    // The site is down when the relay starts with the posts of the last run, and comes back.
    startSite();
    const QString address = site->address;
    site.reset();
    config->writeRaw("[General]\naddress=" + address.toUtf8() +
                     "\nusername=" + identifier.toUtf8() + "\n");
    QVERIFY(leavePostsWaiting(count));
    restartRelay(address);
    QTRY_COMPARE(lines(waitingLine), 1);
    QTRY_VERIFY(lines(siteDownLine) >= 1);

    startSite({QStringLiteral("--port"), address.section(QLatin1Char(':'), -1)});
    QTRY_COMPARE_WITH_TIMEOUT(lines(deliveredLine), 1, 20000);
    QCOMPARE(receivedOfKind(site->documents(), QStringLiteral("ranking")), range(0, count));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication application(argc, argv);
        applyApplicationIdentity();
        return runChild(quint16(QByteArray(argv[2]).toUInt()), QByteArray(argv[3]).toInt());
    }
    QCoreApplication application(argc, argv);
    TestOutbox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outbox.moc"
