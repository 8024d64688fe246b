#include "formdecoder.h"
#include "loopbackpeers.h"
#include "relayprocess.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include <csignal>

// The relay without a window loses its power: killed, and its data folder as the disk would hold
// it, only what was synced, then started again. What it sends again is what the site sees twice.
namespace {

const QString identifier = QStringLiteral("club");
const QByteArray password = "Tir & co = 1+1 % é";
// What the outbox's promise allows to be sent again, besides the post of each endpoint on its way.
const int promisedResent = 64;

// Documents numbered in the order of the stream, rankings and positions taking turns, with a list
// of matches now and then; the last document is one of those.
QByteArray document(int n, int count)
{
    const QString kind = (count - 1 - n) % 30 == 0 ? QStringLiteral("matches")
                         : n % 2 == 0              ? QStringLiteral("ranking")
                                                   : QStringLiteral("position");
    return framed(QJsonObject{{QStringLiteral("dataType"), kind},
                              {QStringLiteral("n"), n},
                              {QStringLiteral("rows"), QString(80, QLatin1Char('r'))}});
}

// The number of the document a form body carries, or -1.
int numberOf(const QByteArray &body)
{
    for (const QByteArray &pair : body.split('&')) {
        QByteArray value;
        if (pair.startsWith("data=") && percentDecode(pair.mid(5), &value))
            return QJsonDocument::fromJson(value).object().value(QStringLiteral("n")).toInt(-1);
    }
    return -1;
}

// The results site on the loopback, over kept-alive connections as the real one: each post it
// accepts is recorded with its endpoint, its document and the run of the relay whose connection
// brought it, as soon as it comes. While down it answers 503. afterAnswer runs once each reply is
// on its way.
class RecordingSite : public QTcpServer
{
public:
    struct Accepted
    {
        QByteArray path;
        int n = -1;
        int run = 0;
    };

    RecordingSite()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                const int of = run;
                ++open;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, of] { serve(socket, of); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket, of] {
                    serve(socket, of);
                    pending.remove(socket);
                    --open;
                    socket->deleteLater();
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    QList<Accepted> accepted;
    // The documents accepted at least once.
    QSet<int> delivered;
    bool up = true;
    // How long each post takes the site, as over a network.
    int answerMs = 0;
    int run = 1;
    int open = 0;
    std::function<void()> afterAnswer;

private:
    void serve(QTcpSocket *socket, int of)
    {
        QByteArray &received = pending[socket];
        received += socket->readAll();
        for (;;) {
            const int headerEnd = received.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QByteArray header = received.left(headerEnd).toLower();
            const QByteArray lengthField = "\r\ncontent-length:";
            const int at = header.indexOf(lengthField);
            const int from = at + lengthField.size();
            const int length =
                at < 0 ? 0 : header.mid(from, header.indexOf('\r', from) - from).trimmed().toInt();
            if (received.size() < headerEnd + 4 + length)
                return;
            const QByteArray path = received.left(received.indexOf("\r\n")).split(' ').value(1);
            const QByteArray body = received.mid(headerEnd + 4, length);
            received.remove(0, headerEnd + 4 + length);
            if (up) {
                const int n = numberOf(body);
                accepted.append({path, n, of});
                delivered.insert(n);
            }
            const QByteArray reply = up ? QByteArrayLiteral("HTTP/1.1 200 OK\r\n")
                                        : QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\n");
            if (answerMs == 0)
                answer(socket, reply);
            else
                QTimer::singleShot(answerMs, socket,
                                   [this, socket, reply] { answer(socket, reply); });
        }
    }

    void answer(QTcpSocket *socket, const QByteArray &status)
    {
        socket->write(status + "Content-Length: 0\r\n\r\n");
        socket->flush();
        if (afterAnswer)
            afterAnswer();
    }

    QHash<QTcpSocket *, QByteArray> pending;
};

// Runs the events until the state holds, or the time is out: at the pace of the events, where
// QTRY's pauses between its rounds would slow the site's answers down to a few hundred a second.
bool reached(const std::function<bool()> &state, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (state())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(5);
    if (!state())
        loop.exec();
    return state();
}

// Each file of the folder as the disk held it at its last sync; a file never synced is gone, and
// so is the shared-memory index, which SQLite makes again from the database and its journal.
void cutPower(const QString &folder, const QString &images)
{
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString image = images + QLatin1Char('/') + file.fileName();
        QVERIFY(QFile::remove(file.filePath()));
        if (!file.fileName().endsWith(QLatin1String("-shm")) && QFile::exists(image))
            QVERIFY(QFile::copy(image, file.filePath()));
    }
}

} // namespace

class TestPowerCut : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void powerCutSendsAgainAtMostABatch_data();
    void powerCutSendsAgainAtMostABatch();

private:
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> files;
};

void TestPowerCut::initTestCase()
{
    // The keyring entry is named after the application, which the test configuration sets.
    config = std::make_unique<TestConfig>();
    forgetStoredPassword();
}

void TestPowerCut::init()
{
    config->reset();
    files = std::make_unique<QTemporaryDir>();
}

enum class Cut {
    // Half the documents accepted, the rest waiting to be sent, and the last one of the stream
    // through.
    MidStream,
    // The last document just accepted.
    LastAccepted,
    // Every document accepted, and the outbox has given the room of the backlog back.
    Quiet,
};
Q_DECLARE_METATYPE(Cut)

void TestPowerCut::powerCutSendsAgainAtMostABatch_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("backlog");
    QTest::addColumn<Cut>("cut");
    QTest::addColumn<int>("answerMs");

    QTest::newRow("cut during a burst") << 3000 << false << Cut::MidStream << 5;
    QTest::newRow("cut at the end of a drained backlog") << 2000 << true << Cut::LastAccepted << 0;
    QTest::newRow("cut once quiet after a drained backlog") << 2000 << true << Cut::Quiet << 0;
}

// Nothing is lost, each endpoint gets its documents in order in each run, and what the site gets
// twice is at most a batch of notes and the post each endpoint had on its way.
void TestPowerCut::powerCutSendsAgainAtMostABatch()
{
    QFETCH(int, count);
    QFETCH(bool, backlog);
    QFETCH(Cut, cut);
    QFETCH(int, answerMs);
    const QString passwordFile = files->filePath(QStringLiteral("password"));
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(password + '\n');
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QString images = files->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(images));
    const QString dataFolder = TestConfig::dataFolder();

    RecordingSite site;
    site.up = !backlog;
    site.answerMs = answerMs;
    ScoringPeer server;
    const QStringList arguments{
        QStringLiteral("--site"),          site.address(),
        QStringLiteral("--identifier"),    identifier,
        QStringLiteral("--password-file"), passwordFile,
        QStringLiteral("--server"),        QStringLiteral("127.0.0.1:%1").arg(server.serverPort())};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTRO_POWER_CUT));
    // The address checker's run-time is then not the first library loaded.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? asan : asan + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
    environment.insert(QStringLiteral("KESTRO_TEST_CUT_FOLDER"), dataFolder);
    environment.insert(QStringLiteral("KESTRO_TEST_CUT_SHADOW"), images);
    RelayProcess first(files->filePath(QStringLiteral("first.log")), arguments, environment);

    // Killed from the site's own answer, so that the relay does not go on meanwhile.
    bool killed = false;
    const auto kill = [&] {
        killed = true;
        ::kill(pid_t(first.pid()), SIGKILL);
    };
    site.afterAnswer = [&] {
        if (killed)
            return;
        // Once the last document of the stream has been sent, every one before it is on the disk.
        if (cut == Cut::MidStream && site.delivered.size() >= count / 2 &&
            site.delivered.contains(count - 1))
            kill();
        if (cut == Cut::LastAccepted && site.delivered.size() == count)
            kill();
    };

    QTRY_VERIFY_WITH_TIMEOUT(
        server.client && server.client->state() == QAbstractSocket::ConnectedState, 15000);
    QByteArray stream;
    for (int n = 0; n < count; ++n)
        stream += document(n, count);
    server.client->write(stream);
    if (backlog) {
        // The relay says of each document once it is in the outbox, the site then answering.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&first] {
                const QByteArray log = first.log();
                return log.count("Document mis en attente") +
                       log.count("Envoi des données sur internet");
            }() == count,
            30000);
        site.up = true;
    }
    if (cut == Cut::Quiet) {
        const QString journal = TestConfig::outboxFile() + QStringLiteral("-wal");
        QVERIFY(reached(
            [&] {
                return site.delivered.size() == count && QFileInfo::exists(journal) &&
                       QFileInfo(journal).size() == 0;
            },
            60000));
        kill();
    }
    QVERIFY(reached([&] { return killed; }, 60000));
    QCOMPARE(first.finished(), -1);
    // What the killed relay had sent before it died is read to its end.
    QTRY_COMPARE_WITH_TIMEOUT(site.open, 0, 10000);
    const int acceptedBefore = int(site.accepted.size());
    if (cut == Cut::MidStream)
        QVERIFY2(acceptedBefore < count, "the burst was over before the cut");
    // The outbox's database was synced at its creation at least: the cut leaves one.
    QVERIFY(QFile::exists(images + QStringLiteral("/outbox.sqlite")));
    cutPower(dataFolder, images);
    if (QTest::currentTestFailed())
        return;

    site.run = 2;
    RelayProcess second(files->filePath(QStringLiteral("second.log")), arguments);
    // The relay says how many posts the outbox held as the cut left it: those go, and no more.
    const QRegularExpression waitingLine(QStringLiteral("(Aucun|(\\d+)) envois? n?'?attendai"));
    QRegularExpressionMatch said;
    QVERIFY(reached(
        [&] { return (said = waitingLine.match(QString::fromUtf8(second.log()))).hasMatch(); },
        15000));
    const int waitingAfter = said.captured(2).toInt();
    const auto sentAgain = [&site] {
        return std::count_if(site.accepted.cbegin(), site.accepted.cend(),
                             [](const RecordingSite::Accepted &post) { return post.run == 2; });
    };
    QVERIFY(reached([&] { return site.delivered.size() == count && sentAgain() >= waitingAfter; },
                    60000));
    QVERIFY2(second.end(SIGTERM) == 0, second.log().right(2000).constData());
    QCOMPARE(int(sentAgain()), waitingAfter);

    // Each endpoint's documents, as the killed relay and the next one sent them.
    QMap<QByteArray, std::array<QList<int>, 2>> runs;
    for (const RecordingSite::Accepted &post : std::as_const(site.accepted))
        runs[post.path][size_t(post.run - 1)].append(post.n);
    int resent = 0;
    QStringList perEndpoint;
    for (auto endpoint = runs.cbegin(); endpoint != runs.cend(); ++endpoint) {
        const QString path = QString::fromLatin1(endpoint.key());
        for (const QList<int> &sent : endpoint.value()) {
            for (int i = 1; i < sent.size(); ++i)
                QVERIFY2(sent.at(i) >= sent.at(i - 1),
                         qPrintable(QStringLiteral("%1: document %2 after %3")
                                        .arg(path)
                                        .arg(sent.at(i))
                                        .arg(sent.at(i - 1))));
        }
        const QList<int> all = endpoint.value()[0] + endpoint.value()[1];
        const int twice = int(all.size() - QSet<int>(all.cbegin(), all.cend()).size());
        resent += twice;
        perEndpoint.append(QStringLiteral("%1 %2").arg(path).arg(twice));
    }
    qInfo().noquote() << QStringLiteral("cut after %1 of %2 accepted, %3 waiting after it; sent "
                                        "again: %4 (%5)")
                             .arg(acceptedBefore)
                             .arg(count)
                             .arg(waitingAfter)
                             .arg(resent)
                             .arg(perEndpoint.join(QStringLiteral(", ")));
    QCOMPARE(perEndpoint.size(), 3);
    QVERIFY2(resent <= promisedResent + int(perEndpoint.size()),
             qPrintable(QStringLiteral("%1 posts sent again").arg(resent)));
}

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
