#include "buildconfig.h"
#include "cannedsite.h"
#include "loopbackpeers.h"
#include "relayprocess.h"
#include "storedpassword.h"
#include "tcpqueues.h"
#include "testconfig.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include <csignal>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The relay without a window, run as its own program as a service manager runs it, between a
// scoring server played by the test and the results-site double.
namespace {

const QString identifier = QStringLiteral("club");
const QByteArray password = "Tir & co = 1+1 % é";

QByteArray numbered(int n, int padding = 0)
{
    return framed(QJsonObject{{QStringLiteral("dataType"), QStringLiteral("ranking")},
                              {QStringLiteral("n"), n},
                              {QStringLiteral("rows"), QString(padding, QLatin1Char('r'))}});
}

quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The documents numbered 0 to count - 1, each once and in order.
bool allInOrder(const QList<QJsonDocument> &documents, int count)
{
    if (documents.size() != count)
        return false;
    for (int n = 0; n < count; ++n) {
        if (documents.at(n).object().value(QStringLiteral("n")).toInt() != n)
            return false;
    }
    return true;
}

// Plays the service manager's notification socket: the states the program sent, in order.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path)
        : path(path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::copy(name.begin(), name.end(), address.sun_path);
        bound = fd >= 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            char buffer[4096];
            ssize_t size = 0;
            while ((size = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
                received.append(QString::fromUtf8(buffer, int(size)));
        });
    }
    ~NotifySocket()
    {
        notifier.reset();
        ::close(fd);
    }

    bool has(const QString &state) const { return received.contains(state); }
    // Whether the last state sent starts with the text.
    bool lastStartsWith(const QString &text) const
    {
        return !received.isEmpty() && received.last().startsWith(text);
    }
    int count(const QString &state) const { return int(received.count(state)); }

    QString path;
    bool bound = false;
    QStringList received;

private:
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void relaysEveryDocumentToTheSiteOnceInOrder_data();
    void relaysEveryDocumentToTheSiteOnceInOrder();
    void siteOutageLosesNothingAndKeepsTheOrder();
    void secondRelayOnTheSameDataFolderNamesTheFirstAndLeaves();
    void passwordOfAFileIsSentAndNeverShown_data();
    void passwordOfAFileIsSentAndNeverShown();
    void unsafeOrEmptyPasswordFileIsRefused_data();
    void unsafeOrEmptyPasswordFileIsRefused();
    void stopSignalLosesNoDocumentRead_data();
    void stopSignalLosesNoDocumentRead();
    void postLeavesOnlyOnceItIsOnTheDisk_data();
    void postLeavesOnlyOnceItIsOnTheDisk();
    void serviceManagerIsToldReadyStatusWatchdogAndStopping();
    void journalGetsEachLineAtItsPriority();
    void missingIdentifierOrPasswordStopsTheStart_data();
    void missingIdentifierOrPasswordStopsTheStart();
    void followsAServerThatMovedWhenTheOldOneIsSilent();
    void forgetServerClearsTheRememberedOne();
    void takenDiscoveryPortIsSaidOnce_data();
    void takenDiscoveryPortIsSaidOnce();
    void commandLine_data();
    void commandLine();

private:
    QString writePasswordFile(const QString &name, const QByteArray &content, int mode);
    QString logFile(const QString &name) const { return files->filePath(name + ".log"); }
    QStringList siteOptions(const QString &address) const
    {
        return {QStringLiteral("--site"), address, QStringLiteral("--identifier"), identifier};
    }
    // The peer's client, once the relay has connected to it, either told the server by
    // `--server` or by the server's announcements.
    bool connected(ScoringPeer &server, bool announce);
    QByteArray journal() const;
    // The relay's standard output as the service manager's journal: the file, created, and the
    // environment that names it.
    QProcessEnvironment journalStream(const QString &file) const;

    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> files;
    QString passwordFile;
};

void TestHeadless::initTestCase()
{
    // The keyring entry is named after the application, which the test configuration sets.
    config = std::make_unique<TestConfig>();
    forgetStoredPassword();
}

void TestHeadless::init()
{
    config->reset();
    files = std::make_unique<QTemporaryDir>();
    QFile accounts(files->filePath(QStringLiteral("accounts.json")));
    QVERIFY(accounts.open(QIODevice::WriteOnly));
    accounts.write(QJsonDocument(QJsonObject{{identifier, QString::fromUtf8(password)}}).toJson());
    accounts.close();
    passwordFile = writePasswordFile(QStringLiteral("password"), password + '\n', 0600);
}

QString TestHeadless::writePasswordFile(const QString &name, const QByteArray &content, int mode)
{
    const QString path = files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    return path;
}

bool TestHeadless::connected(ScoringPeer &server, bool announce)
{
    if (announce) {
        QUdpSocket announcer;
        announcer.writeDatagram("KESTRO,1.0,scoring,127.0.0.1,tcp," +
                                    QByteArray::number(server.serverPort()),
                                QHostAddress::LocalHost, 5433);
    }
    return server.client && server.client->state() == QAbstractSocket::ConnectedState;
}

QByteArray TestHeadless::journal() const
{
    QByteArray all;
    for (const QFileInfo &file :
         QDir(TestConfig::dataFolder())
             .entryInfoList({QStringLiteral("journal-*.txt")}, QDir::Files)) {
        QFile journalFile(file.filePath());
        if (journalFile.open(QIODevice::ReadOnly))
            all += journalFile.readAll();
    }
    return all;
}

QProcessEnvironment TestHeadless::journalStream(const QString &file) const
{
    QFile(file).open(QIODevice::WriteOnly);
    struct stat status = {};
    ::stat(QFile::encodeName(file).constData(), &status);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
    return environment;
}

void TestHeadless::relaysEveryDocumentToTheSiteOnceInOrder_data()
{
    QTest::addColumn<bool>("discovery");

    QTest::newRow("server announced") << true;
    QTest::newRow("--server") << false;
}

void TestHeadless::relaysEveryDocumentToTheSiteOnceInOrder()
{
    QFETCH(bool, discovery);
    SiteProcess site(files->path(), {});
    QVERIFY(!site.address.isEmpty());
    ScoringPeer server;
    QStringList arguments = siteOptions(site.address)
                            << QStringLiteral("--password-file") << passwordFile;
    if (!discovery)
        arguments << QStringLiteral("--server")
                  << QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    RelayProcess relay(logFile(QStringLiteral("relay")), arguments);

    QTRY_VERIFY_WITH_TIMEOUT(connected(server, discovery), 15000);
    QByteArray documents;
    for (int n = 0; n < 30; ++n)
        documents += numbered(n);
    server.client->write(documents);
    QTRY_VERIFY_WITH_TIMEOUT(allInOrder(site.documents(), 30), 20000);

    // The state changes are told as the window's status line tells them.
    // Connected before any answer of the site.
    const QByteArray connectedLine = QStringLiteral("Serveur KESTRO : 127.0.0.1:%1 · Site web : "
                                                    "pas encore contacté")
                                         .arg(server.serverPort())
                                         .toUtf8();
    QTRY_VERIFY(relay.log().contains(connectedLine));
    QVERIFY(journal().contains(connectedLine));
    QCOMPARE(relay.end(SIGTERM), 0);
}

void TestHeadless::siteOutageLosesNothingAndKeepsTheOrder()
{
    const quint16 sitePort = unusedPort();
    const QString siteAddress = QStringLiteral("http://127.0.0.1:%1").arg(sitePort);
    ScoringPeer server;
    RelayProcess relay(logFile(QStringLiteral("relay")),
                       siteOptions(siteAddress)
                           << QStringLiteral("--password-file") << passwordFile
                           << QStringLiteral("--server")
                           << QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(connected(server, false), 15000);

    for (int n = 0; n < 10; ++n)
        server.client->write(numbered(n));
    QTRY_VERIFY_WITH_TIMEOUT(relay.log().contains("Site web injoignable depuis"), 15000);

    SiteProcess site(files->path(), {QStringLiteral("--port"), QString::number(sitePort)});
    QCOMPARE(site.address, siteAddress);
    for (int n = 10; n < 20; ++n)
        server.client->write(numbered(n));
    QTRY_VERIFY_WITH_TIMEOUT(allInOrder(site.documents(), 20), 30000);
    // The end of the outage is told once everything waiting was delivered.
    QTRY_VERIFY(
        relay.log().contains(QStringLiteral("Le site web KESTRO répond à nouveau : ").toUtf8()));
    QCOMPARE(relay.end(SIGTERM), 0);
}

void TestHeadless::secondRelayOnTheSameDataFolderNamesTheFirstAndLeaves()
{
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(unusedPort());
    RelayProcess first(logFile(QStringLiteral("first")), siteOptions(unreachable)
                                                             << QStringLiteral("--password-file")
                                                             << passwordFile);
    const QString outbox = TestConfig::outboxFile();
    QTRY_VERIFY_WITH_TIMEOUT(first.log().contains("Aucun envoi n'attendait"), 15000);
    const QDateTime outboxWritten = QFileInfo(outbox).lastModified();

    RelayProcess second(logFile(QStringLiteral("second")), siteOptions(unreachable)
                                                               << QStringLiteral("--password-file")
                                                               << passwordFile);
    QCOMPARE(second.finished(), 1);
    QVERIFY(second.log().contains(
        QStringLiteral("utilisé par le processus %1").arg(first.pid()).toUtf8()));
    QVERIFY(!second.log().contains("démarre"));
    QCOMPARE(QFileInfo(outbox).lastModified(), outboxWritten);
    QVERIFY(first.running());
    QCOMPARE(first.end(SIGTERM), 0);
}

void TestHeadless::passwordOfAFileIsSentAndNeverShown_data()
{
    QTest::addColumn<bool>("credentialsDirectory");

    QTest::newRow("service credential") << true;
    QTest::newRow("--password-file") << false;
}

void TestHeadless::passwordOfAFileIsSentAndNeverShown()
{
    QFETCH(bool, credentialsDirectory);
    SiteProcess site(files->path(), {});
    ScoringPeer server;
    QStringList arguments = siteOptions(site.address)
                            << QStringLiteral("--server")
                            << QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (credentialsDirectory) {
        // As the service manager gives it: a folder of the service's, read-only files.
        QVERIFY(QDir(files->path()).mkdir(QStringLiteral("credentials")));
        QVERIFY(!writePasswordFile(QStringLiteral("credentials/kestro-password"), password, 0400)
                     .isEmpty());
        environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"),
                           files->filePath(QStringLiteral("credentials")));
    } else {
        arguments << QStringLiteral("--password-file") << passwordFile;
    }
    RelayProcess relay(logFile(QStringLiteral("relay")), arguments, environment);
    QTRY_VERIFY_WITH_TIMEOUT(connected(server, false), 15000);
    for (int n = 0; n < 3; ++n)
        server.client->write(numbered(n));

    // The site takes the posts only with the right password.
    QTRY_VERIFY_WITH_TIMEOUT(allInOrder(site.documents(), 3), 20000);
    QCOMPARE(relay.end(SIGTERM), 0);
    QVERIFY(!relay.log().isEmpty());
    QVERIFY(!relay.log().contains(password));
    QVERIFY(!journal().isEmpty());
    QVERIFY(!journal().contains(password));
}

void TestHeadless::unsafeOrEmptyPasswordFileIsRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("group may read") << password << 0640 << QByteArray("d'autres utilisateurs");
    QTest::newRow("others may read") << password << 0604 << QByteArray("d'autres utilisateurs");
    QTest::newRow("empty") << QByteArray("\n") << 0600 << QByteArray("est vide");
    QTest::newRow("unreadable") << password << 0000 << QByteArray("ne peut pas être lu");
}

void TestHeadless::unsafeOrEmptyPasswordFileIsRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, reason);
    if (mode == 0 && ::geteuid() == 0)
        QSKIP("root reads a file whatever its mode");
    const QString path = writePasswordFile(QStringLiteral("shared"), content, mode);

    RelayProcess relay(logFile(QStringLiteral("relay")),
                       siteOptions(QStringLiteral("http://127.0.0.1:1"))
                           << QStringLiteral("--password-file") << path);
    QCOMPARE(relay.finished(), 2);
    const QByteArray log = relay.log();
    QVERIFY2(log.contains(reason), log.constData());
    QVERIFY(log.contains(QFile::encodeName(path)));
    QCOMPARE(log.count('\n'), 1);
    QVERIFY(!log.contains(password));
    // Refused before anything was opened or sent.
    QVERIFY(!QFile::exists(TestConfig::outboxFile()));
}

void TestHeadless::stopSignalLosesNoDocumentRead_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The site is out of reach and the outbox full from its first post, so that most of what the
// relay read is still in its connection's hands when the signal comes.
void TestHeadless::stopSignalLosesNoDocumentRead()
{
    QFETCH(int, signal);
    const int documentCount = 40;
    config->writeRaw("[General]\noutboxLimitMiB=0\n");
    ScoringPeer server;
    const QStringList serverOption{QStringLiteral("--server"),
                                   QStringLiteral("127.0.0.1:%1").arg(server.serverPort())};
    {
        RelayProcess first(logFile(QStringLiteral("first")),
                           siteOptions(QStringLiteral("http://127.0.0.1:%1").arg(unusedPort()))
                               << QStringLiteral("--password-file") << passwordFile
                               << serverOption);
        QTRY_VERIFY_WITH_TIMEOUT(connected(server, false), 15000);
        // Documents of 10 KB, which the connection's buffers hold whole (those on their way, those
        // cut and its socket's buffer); the unfinished one at the end is all that cannot be sent.
        QByteArray burst;
        for (int n = 0; n < documentCount; ++n)
            burst += numbered(n, 10000);
        burst += numbered(documentCount, 10000).left(5000);
        server.client->write(burst);
        const quint16 peerPort = server.client->localPort();
        const quint16 relayPort = server.client->peerPort();
        QTRY_VERIFY_WITH_TIMEOUT(server.client->bytesToWrite() == 0 &&
                                     tcpQueues(peerPort, relayPort).send == 0 &&
                                     tcpQueues(relayPort, peerPort).receive == 0,
                                 15000);
        QCOMPARE(first.end(signal), 0);
        QVERIFY(first.log().contains("KESTRO Internet s'arrête"));
    }

    // The outbox stays: only the settings file changes.
    QFile settings(config->settingsFile());
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write("[General]\n");
    settings.close();
    SiteProcess site(files->path(), {});
    RelayProcess second(logFile(QStringLiteral("second")), siteOptions(site.address)
                                                               << QStringLiteral("--password-file")
                                                               << passwordFile << serverOption);
    QTRY_VERIFY_WITH_TIMEOUT(allInOrder(site.documents(), documentCount), 30000);
    QCOMPARE(second.end(SIGTERM), 0);
}

void TestHeadless::postLeavesOnlyOnceItIsOnTheDisk_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("refusing");

    QTest::newRow("slow disk") << 300 << false;
    QTest::newRow("disk refusing to sync") << 0 << true;
}

// The post of a document leaves only once the journal that holds it is on the disk: not while
// the disk takes its time, nor while it refuses, which the relay then tells.
void TestHeadless::postLeavesOnlyOnceItIsOnTheDisk()
{
    QFETCH(int, delayMs);
    QFETCH(bool, refusing);
    const QString syncLog = files->filePath(QStringLiteral("syncs.log"));
    const QString refuse = files->filePath(QStringLiteral("refuse"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTRO_SYNC_SHIM));
    // The address checker's run-time is then not the first library loaded.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? asan : asan + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
    environment.insert(QStringLiteral("KESTRO_TEST_SYNC_FILE"),
                       QStringLiteral("/outbox.sqlite-wal"));
    environment.insert(QStringLiteral("KESTRO_TEST_SYNC_DELAY_MS"), QString::number(delayMs));
    environment.insert(QStringLiteral("KESTRO_TEST_SYNC_REFUSE"), refuse);
    environment.insert(QStringLiteral("KESTRO_TEST_SYNC_LOG"), syncLog);
    CannedSite site;
    ScoringPeer server;
    RelayProcess relay(logFile(QStringLiteral("relay")),
                       siteOptions(site.address())
                           << QStringLiteral("--password-file") << passwordFile
                           << QStringLiteral("--server")
                           << QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                       environment);
    QTRY_VERIFY_WITH_TIMEOUT(connected(server, false), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(relay.log().contains("Aucun envoi n'attendait"), 15000);

    if (refusing) {
        QFile refusal(refuse);
        QVERIFY(refusal.open(QIODevice::WriteOnly));
    }
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 writtenMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    server.client->write(numbered(0));
    if (refusing) {
        QTRY_VERIFY_WITH_TIMEOUT(
            relay.log().contains(
                QStringLiteral("Les envois ne peuvent pas être enregistrés sur le disque")
                    .toUtf8()),
            15000);
        QVERIFY(QFile::remove(refuse));
    }
    QTRY_COMPARE_WITH_TIMEOUT(site.requests.size(), 1, 20000);

    // Each line of the log: start and end of a sync, and whether it succeeded.
    QFile log(syncLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const qint64 arrivedMs = site.requests.first().arrivedMs;
    int refused = 0;
    bool synced = false;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3 || fields.at(0).toLongLong() < writtenMs ||
            fields.at(1).toLongLong() > arrivedMs)
            continue;
        refused += fields.at(2) == "failed";
        synced = synced || fields.at(2) == "ok";
    }
    QVERIFY2(synced, "no sync of the journal between the document and its post");
    QCOMPARE(refused > 0, refusing);
    QCOMPARE(relay.end(SIGTERM), 0);
}

void TestHeadless::serviceManagerIsToldReadyStatusWatchdogAndStopping()
{
    NotifySocket manager(files->filePath(QStringLiteral("notify")));
    QVERIFY(manager.bound);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path);
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    ScoringPeer server;
    RelayProcess relay(logFile(QStringLiteral("relay")),
                       siteOptions(QStringLiteral("http://127.0.0.1:%1").arg(unusedPort()))
                           << QStringLiteral("--password-file") << passwordFile
                           << QStringLiteral("--server")
                           << QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                       environment);

    QTRY_VERIFY_WITH_TIMEOUT(manager.has(QStringLiteral("READY=1")), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(
        manager.has(QStringLiteral("STATUS=Serveur KESTRO : 127.0.0.1:%1 · Site web : pas "
                                   "encore contacté")
                        .arg(server.serverPort())),
        15000);
    // Fed again and again while the relay runs.
    QTRY_VERIFY_WITH_TIMEOUT(manager.count(QStringLiteral("WATCHDOG=1")) >= 3, 15000);

    server.client->write(numbered(0));
    QTRY_VERIFY_WITH_TIMEOUT(manager.received.last().startsWith(
                                 QStringLiteral("STATUS=Serveur KESTRO : 127.0.0.1:%1 · Site web "
                                                "injoignable depuis")
                                     .arg(server.serverPort())),
                             15000);
    QCOMPARE(relay.end(SIGTERM), 0);
    QTRY_VERIFY(manager.has(QStringLiteral("STOPPING=1")));
    const int stopping = int(manager.received.indexOf(QStringLiteral("STOPPING=1")));
    QVERIFY(!manager.received.mid(stopping).contains(QStringLiteral("WATCHDOG=1")));
}

void TestHeadless::journalGetsEachLineAtItsPriority()
{
    SiteProcess site(files->path(), {});
    ScoringPeer server;
    const QString log = logFile(QStringLiteral("relay"));
    RelayProcess relay(log,
                       siteOptions(site.address)
                           << QStringLiteral("--password-file") << passwordFile
                           << QStringLiteral("--server")
                           << QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                       journalStream(log));
    QTRY_VERIFY_WITH_TIMEOUT(connected(server, false), 15000);
    for (int n = 0; n < 3; ++n)
        server.client->write(numbered(n));
    QTRY_VERIFY_WITH_TIMEOUT(allInOrder(site.documents(), 3), 20000);
    const QByteArray connectedLine = QStringLiteral("<6>Serveur KESTRO : 127.0.0.1:%1 · Site web : "
                                                    "tout est remis")
                                         .arg(server.serverPort())
                                         .toUtf8();
    QTRY_VERIFY(relay.log().contains(connectedLine));
    QCOMPARE(relay.end(SIGTERM), 0);

    QList<QByteArray> lines = relay.log().split('\n');
    QVERIFY(lines.takeLast().isEmpty());
    QMap<char, int> byPriority;
    for (const QByteArray &line : std::as_const(lines)) {
        QVERIFY2(line.size() > 3 && line.at(0) == '<' && line.at(2) == '>', line.constData());
        ++byPriority[line.at(1)];
        // The documents themselves and the engine's English are details.
        if (line.contains("dataType") || line.contains("Return code"))
            QVERIFY2(line.startsWith("<7>"), line.constData());
    }
    // A normal run says nothing at warning or above.
    for (char priority : {'0', '1', '2', '3', '4'})
        QVERIFY2(!byPriority.contains(priority), relay.log().constData());
    // One line at info per document; the site's answers at debug.
    QCOMPARE(int(lines.count("<6>Envoi des données sur internet...")), 3);
    QCOMPARE(int(lines.count("<7>Réponse du site web KESTRO: OK")), 3);
    QVERIFY(lines.contains("<6>Aucun envoi n'attendait depuis la dernière fois."));
    // The day journal keeps its own format.
    QVERIFY(journal().contains(" Réponse du site web KESTRO: OK\n"));
    QVERIFY(!journal().contains("<6>"));
}

void TestHeadless::missingIdentifierOrPasswordStopsTheStart_data()
{
    QTest::addColumn<bool>("identifierGiven");
    QTest::addColumn<bool>("toJournal");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("no identifier")
        << false << false
        << QByteArray("kestro-relay : Aucun identifiant : donnez-le par --identifier (pour le "
                      "service, dans la ligne ExecStart= de « systemctl edit kestro-relay ») ou "
                      "dans la fenêtre de KESTRO Internet.\n");
    QTest::newRow("no password")
        << true << false
        << QByteArray("kestro-relay : Aucun mot de passe : ni le trousseau ni un fichier ne le "
                      "donne. Donnez-le au service par LoadCredential=kestro-password:FICHIER "
                      "(« systemctl edit kestro-relay »), ou par --password-file FICHIER.\n");
    QTest::newRow("no password, in the journal")
        << true << true << QByteArray("<3>Aucun mot de passe : ni le trousseau ni un fichier");
}

// Without them nothing could be sent: the service manager is told by the exit status, which it
// does not restart.
void TestHeadless::missingIdentifierOrPasswordStopsTheStart()
{
    QFETCH(bool, identifierGiven);
    QFETCH(bool, toJournal);
    QFETCH(QByteArray, line);
    SiteProcess site(files->path(), {});
    QStringList arguments{QStringLiteral("--site"), site.address};
    if (identifierGiven)
        arguments << QStringLiteral("--identifier") << identifier;
    else
        arguments << QStringLiteral("--password-file") << passwordFile;
    const QString log = logFile(QStringLiteral("relay"));
    RelayProcess relay(log, arguments,
                       toJournal ? journalStream(log) : QProcessEnvironment::systemEnvironment());
    QCOMPARE(relay.finished(), 2);
    QVERIFY2(relay.log().contains(line), relay.log().constData());
    QCOMPARE(int(relay.log().count("Aucun")), 1);
    QVERIFY(!QFile::exists(TestConfig::outboxFile()));
    QVERIFY(site.documents().isEmpty());
}

// The scoring PC moved to another address: once the remembered server has been silent long
// enough, the relay follows the one that announces itself, and says so.
void TestHeadless::followsAServerThatMovedWhenTheOldOneIsSilent()
{
    const quint16 oldPort = unusedPort();
    // Another host: a new port of the same host is the same server, which the connection follows
    // by itself.
    config->writeRaw(QStringLiteral("[General]\nhost=127.0.0.2\nport=%1\nresume=true\n"
                                    "followServerAfterSeconds=1\n")
                         .arg(oldPort)
                         .toUtf8());
    NotifySocket manager(files->filePath(QStringLiteral("notify")));
    QVERIFY(manager.bound);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path);
    SiteProcess site(files->path(), {});
    ScoringPeer server;
    RelayProcess relay(logFile(QStringLiteral("relay")),
                       siteOptions(site.address)
                           << QStringLiteral("--password-file") << passwordFile,
                       environment);
    QTRY_VERIFY_WITH_TIMEOUT(
        relay.log().contains(
            QStringLiteral("La connexion à 127.0.0.2:%1 était ouverte").arg(oldPort).toUtf8()),
        15000);
    QTRY_VERIFY_WITH_TIMEOUT(connected(server, true), 20000);
    const QByteArray told = QStringLiteral("Le serveur KESTRO 127.0.0.2:%1 ne répond plus depuis 1 "
                                           "seconde et 127.0.0.1:%2 s'annonce : le relais le suit")
                                .arg(oldPort)
                                .arg(server.serverPort())
                                .toUtf8();
    QVERIFY2(relay.log().contains(told), relay.log().constData());
    QTRY_VERIFY(!manager.received.isEmpty() &&
                manager.received.last().contains(QStringLiteral("le relais le suit")));
    server.client->write(numbered(0));
    QTRY_VERIFY_WITH_TIMEOUT(allInOrder(site.documents(), 1), 20000);
    QCOMPARE(relay.end(SIGTERM), 0);
    // The next start goes to the new server.
    QSettings settings(config->settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("port")).toInt(), int(server.serverPort()));
}

void TestHeadless::forgetServerClearsTheRememberedOne()
{
    config->writeRaw("[General]\nhost=127.0.0.2\nport=8094\nresume=true\nusername=club\n");
    RelayProcess relay(logFile(QStringLiteral("relay")), {QStringLiteral("--forget-server")});
    QCOMPARE(relay.finished(), 0);
    QVERIFY2(relay.log().contains("Le serveur de tir 127.0.0.2:8094 est oublié"),
             relay.log().constData());
    QSettings settings(config->settingsFile(), QSettings::IniFormat);
    QVERIFY(!settings.contains(QStringLiteral("host")));
    QVERIFY(!settings.contains(QStringLiteral("port")));
    QVERIFY(!settings.contains(QStringLiteral("resume")));
    QCOMPARE(settings.value(QStringLiteral("username")).toString(), identifier);
}

void TestHeadless::takenDiscoveryPortIsSaidOnce_data()
{
    QTest::addColumn<bool>("bothTaken");
    QTest::addColumn<QString>("said");

    QTest::newRow("5433 and 5434") << true
                                   << QStringLiteral("Le port 5433 est déjà pris par un autre "
                                                     "programme, le port 5434 aussi : le serveur "
                                                     "KESTRO ne peut pas être détecté.");
    QTest::newRow("5433") << false
                          << QStringLiteral("Le port 5433 est déjà pris par un autre programme : "
                                            "les annonces du serveur KESTRO sont écoutées sur le "
                                            "port 5434");
}

void TestHeadless::takenDiscoveryPortIsSaidOnce()
{
    QFETCH(bool, bothTaken);
    QFETCH(QString, said);
    QUdpSocket first;
    QUdpSocket second;
    QVERIFY(first.bind(QHostAddress::Any, 5433));
    if (bothTaken)
        QVERIFY(second.bind(QHostAddress::Any, 5434));
    NotifySocket manager(files->filePath(QStringLiteral("notify")));
    QVERIFY(manager.bound);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path);
    RelayProcess relay(logFile(QStringLiteral("relay")),
                       siteOptions(QStringLiteral("http://127.0.0.1:%1").arg(unusedPort()))
                           << QStringLiteral("--password-file") << passwordFile,
                       environment);
    QTRY_VERIFY_WITH_TIMEOUT(
        manager.lastStartsWith(QStringLiteral("STATUS=Serveur KESTRO : Non détecté · ") + said),
        15000);
    QTRY_VERIFY(relay.log().contains("Aucun envoi n'attendait"));
    QCOMPARE(int(relay.log().count(said.toUtf8())), 1);
    QVERIFY(relay.log().contains("WARNING|"));
    QCOMPARE(relay.end(SIGTERM), 0);
}

void TestHeadless::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                          << QByteArray("--password-file <fichier>");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QByteArray("kestro-relay " KESTRO_VERSION "\n");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose")} << 2
                                    << QByteArray("kestro-relay : Option inconnue : verbose\n");
    QTest::newRow("no password on the command line")
        << QStringList{QStringLiteral("--password"), QStringLiteral("secret")} << 2
        << QByteArray("kestro-relay : Option inconnue : password\n");
    QTest::newRow("option without its value") << QStringList{QStringLiteral("--server")} << 2
                                              << QByteArray("kestro-relay : Option mal formée");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("relay")} << 2
                                    << QByteArray("kestro-relay : Argument inattendu : relay\n");
    for (const QString &address : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1:0"),
                                   QStringLiteral("127.0.0.1:65536"), QStringLiteral(":8093"),
                                   QStringLiteral("127.0.0.1:port"), QStringLiteral("::1:8093")})
        QTest::addRow("server %s", qPrintable(address))
            << QStringList{QStringLiteral("--server"), address} << 2
            << QStringLiteral("kestro-relay : Adresse de serveur non valide : %0 ")
                   .arg(address)
                   .toUtf8();
    QTest::newRow("site not http")
        << QStringList{QStringLiteral("--site"), QStringLiteral("ftp://resultats.example")} << 2
        << QByteArray("kestro-relay : Adresse de site non valide : ftp://resultats.example ");
    QTest::newRow("empty identifier")
        << QStringList{QStringLiteral("--identifier"), QString()} << 2
        << QByteArray("kestro-relay : L'identifiant donné par --identifier est vide.\n");
}

void TestHeadless::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    RelayProcess relay(logFile(QStringLiteral("relay")), arguments);
    QCOMPARE(relay.finished(), exitCode);
    const QByteArray log = relay.log();
    QVERIFY2(log.contains(output), log.constData());
    if (exitCode != 0)
        QCOMPARE(log.count('\n'), 1);
    QVERIFY(!QDir(TestConfig::dataFolder()).exists());
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
