/*
 * Runs DeliveryEngine in its own thread against small sites on the loopback and checks which
 * requests arrive, in what order, and which outcomes are reported. startEngine() connects the
 * test's signals to the engine and queues its setup; the engine's notices return as queued calls
 * that fill the records in the test object, which therefore change only while the event loop runs,
 * as inside the QTRY_ macros. Posts are kept in an SQLite outbox that outlives stopEngine(), so a
 * test can start a second engine on it. The last two tests drive Outbox directly, without an
 * engine.
 */
#include "cannedsite.h"
#include "delivery/deliveryengine.h"
#include "delivery/transfer.h"
#include "formdecoder.h"
#include "messagecapture.h"
#include "slowsite.h"
#include "throwawaycertificate.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

const QString identifier = QStringLiteral("club");
// The password holds characters that must be escaped in a form body (&, =, +, %, a space and
// accents), so a slip in the encoding shows. cleanup() also searches the log for it.
const QString password = QStringLiteral("P&ss=+%#é à");

// The bytes of one field of a form body, decoded.
QByteArray field(const QByteArray &body, const QByteArray &name)
{
    // The body is split before decoding, so an escaped & inside a value (%26) does not cut it. A
    // field that is absent or cannot be decoded gives an empty array, like an empty field.
    for (const QByteArray &pair : body.split('&')) {
        QByteArray value;
        if (pair.startsWith(name + '=') && percentDecode(pair.mid(name.size() + 1), &value))
            return value;
    }
    return QByteArray();
}

Post documentPost(const QString &path, const QByteArray &data)
{
    return Post{path, {{QStringLiteral("data"), data}}};
}

// The order is the one in which the site recorded the requests, which is what the tests on
// ordering compare.
QList<QByteArray> paths(const CannedSite &site)
{
    QList<QByteArray> list;
    for (const CannedSite::Request &request : site.requests)
        list.append(request.path);
    return list;
}

} // namespace

// The engine in a thread of its own, as the window runs it, against sites on the loopback.
class TestDeliveryEngine : public QObject
{
    Q_OBJECT

signals:
    // The engine lives in another thread, so these signals reach it as queued calls, in the order
    // they were emitted, along with the lambdas passed to invokeMethod().
    void submit(const Post &post);
    void forward(const Document &document);

private slots:
    void init();
    void cleanup();

    void laterPostToOneEndpointNeverOvertakesAnEarlierOne();
    void formCarriesTheCredentialsAsTheyReadWhenSent();
    void replyCutShortIsNoAnswer_data();
    void replyCutShortIsNoAnswer();
    void httpsTrustsOnlyKnownAuthorities();
    void streamIsHeldBackWhileTheOutboxIsFull();
    void documentOfUnknownKindIsTakenWithoutRequest();
    void outboxGivesBackItsRoomOnceEmptied();
    void statusDecidesResendHoldOrFinal_data();
    void statusDecidesResendHoldOrFinal();
    void replyNotEndedByTheDeadlineIsNoAnswerToldOnce_data();
    void replyNotEndedByTheDeadlineIsNoAnswerToldOnce();
    void replyThatCameDuringAPauseIsTheAnswer();
    void successElsewhereCutsShortOnlyTheWaitAfterNoAnswer_data();
    void successElsewhereCutsShortOnlyTheWaitAfterNoAnswer();
    void postsSentElsewhereGoToTheMendedAddress();
    void postGoneFromTheOutboxIsPassedOverAndSaid();
    void outboxHasRoomAgainOnlyWellUnderItsBound();
    void outboxOfThePreviousVersionIsSentAsItWasKept();
    void postNotedAsAnsweredIsGoneAtTheNextOpening_data();
    void postNotedAsAnsweredIsGoneAtTheNextOpening();
    void postsOfEverySizeAreInTheFileOnceCommitted_data();
    void postsOfEverySizeAreInTheFileOnceCommitted();

private:
    // With release set to false, posts are stored but none is sent until releaseHeld() is called.
    // The default bound of 1 GiB is far above what the tests store, so only tests that pass a
    // smaller one meet a full outbox.
    void startEngine(const QString &address, qint64 limitBytes = 1024 * 1024 * 1024,
                     bool release = true);
    void stopEngine();

    std::unique_ptr<MessageCapture> capture;
    // One folder serves all the tests of this class, which is why cleanup() has to remove the
    // outbox file between them.
    QTemporaryDir data;
    QThread *thread = nullptr;
    // The engine is deleted when its thread finishes, so the pointer may be used only between
    // startEngine() and stopEngine().
    DeliveryEngine *engine = nullptr;
    QList<DeliveryOutcome> outcomes;
    // The outbox's full (true) and room again (false) notices, with the answers between them.
    QList<bool> fullNotices;
    // Runs parallel to fullNotices: entry i is the number of outcomes recorded when notice i
    // arrived.
    QList<int> answersBeforeNotice;
    // Counts the documents the engine has acknowledged. It also rises for a document of unknown
    // kind, which makes no post, and it lags behind while the outbox is full.
    int taken = 0;
    // Counts the documents that became posts, including those whose acknowledgement is still
    // withheld.
    int forwarded = 0;
    // Counts openings of the outbox. startEngine() does not reset it, so a test that starts two
    // engines must do so itself.
    int opened = 0;
};

void TestDeliveryEngine::init()
{
    capture = std::make_unique<MessageCapture>();
    outcomes.clear();
    fullNotices.clear();
    answersBeforeNotice.clear();
    taken = 0;
    forwarded = 0;
    opened = 0;
}

void TestDeliveryEngine::startEngine(const QString &address, qint64 limitBytes, bool release)
{
    thread = new QThread;
    engine = new DeliveryEngine;
    engine->moveToThread(thread);
    // The deferred deletion is carried out as the thread ends, so the engine is destroyed in its
    // own thread before wait() returns in stopEngine().
    connect(thread, &QThread::finished, engine, &QObject::deleteLater);
    connect(this, &TestDeliveryEngine::submit, engine, &DeliveryEngine::submit);
    connect(this, &TestDeliveryEngine::forward, engine, &DeliveryEngine::forward);
    // Recorded in this thread, as the window would.
    connect(engine, &DeliveryEngine::finished, this,
            [this](const DeliveryOutcome &outcome) { outcomes.append(outcome); });
    connect(engine, &DeliveryEngine::documentTaken, this, [this] { ++taken; });
    // Outcomes and notices come through the same event queue in the order they were emitted, so
    // the size taken here is exact for this notice.
    connect(engine, &DeliveryEngine::outboxFull, this, [this](bool full) {
        fullNotices.append(full);
        answersBeforeNotice.append(outcomes.size());
    });
    connect(engine, &DeliveryEngine::documentForwarded, this, [this] { ++forwarded; });
    connect(engine, &DeliveryEngine::outboxOpened, this, [this] { ++opened; });
    thread->start();
    const QString outbox = data.filePath(QStringLiteral("outbox.sqlite"));
    // The lambda runs later, in the engine's thread, so it copies its arguments. Whatever a test
    // emits after startEngine() returns is queued behind it and finds the engine with its outbox,
    // address and credentials.
    QMetaObject::invokeMethod(engine, [this, address, outbox, limitBytes, release] {
        engine->start(outbox, limitBytes);
        engine->setSiteAddress(address);
        engine->setCredentials(identifier, password);
        if (release)
            engine->releaseHeld();
    });
}

void TestDeliveryEngine::stopEngine()
{
    // The check allows a second call: a test may stop the engine itself, and cleanup() then calls
    // this again.
    if (thread) {
        // A QThread must not be deleted while it runs, hence quit(), then wait(), then delete.
        thread->quit();
        thread->wait();
        delete thread;
        thread = nullptr;
    }
    // Notices of this engine still on their way would count in the next test.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void TestDeliveryEngine::cleanup()
{
    // The engine is stopped first, so that the lines it logs while ending are searched too and the
    // outbox is no longer in use when its file is removed.
    stopEngine();
    // This holds for every test of the class: whatever went wrong in it, no logged line may
    // contain the password.
    for (const QString &line : capture->lines())
        QVERIFY2(!line.contains(password), qPrintable(line));
    capture.reset();
    QFile::remove(data.filePath(QStringLiteral("outbox.sqlite")));
}

// The site must be left showing the newer of two rankings, whatever their sizes.
void TestDeliveryEngine::laterPostToOneEndpointNeverOvertakesAnEarlierOne()
{
    CannedSite site;
    startEngine(site.address());
    // The first post is about 2 MB and the second a few bytes: if both travelled at once, the
    // small one would most likely arrive first and the older ranking would replace it.
    const QByteArray large =
        "{\"dataType\":\"ranking\",\"rows\":\"" + QByteArray(2000000, 'x') + "\"}";
    const QByteArray small = R"({"dataType":"ranking","rows":[]})";
    emit submit(documentPost(QStringLiteral("/updateranking.php"), large));
    emit submit(documentPost(QStringLiteral("/updateranking.php"), small));
    emit submit(Post{QStringLiteral("/show.php"), {{QStringLiteral("eventname"), "Coupe"}}});
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    emit submit(documentPost(QStringLiteral("/updatepositions.php"), "[1]"));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 5, 20000);

    QList<QByteArray> rankings;
    QList<QByteArray> event;
    // Order is compared only within a group. Show and hide form one group although their paths
    // differ, since the later of the two must win; nothing is asked about the order between
    // groups.
    for (const CannedSite::Request &request : site.requests) {
        if (request.path == "/updateranking.php")
            rankings.append(field(request.body, "data"));
        else if (request.path == "/show.php" || request.path == "/hide.php")
            event.append(request.path);
    }
    QCOMPARE(rankings, (QList<QByteArray>{large, small}));
    QCOMPARE(event, (QList<QByteArray>{"/show.php", "/hide.php"}));
    for (const DeliveryOutcome &outcome : outcomes)
        QCOMPARE(outcome.status, 200);
}

void TestDeliveryEngine::formCarriesTheCredentialsAsTheyReadWhenSent()
{
    CannedSite site;
    startEngine(site.address());
    emit submit(Post{QStringLiteral("/show.php"),
                     {{QStringLiteral("eventname"), "Été & co"},
                      {QStringLiteral("eventdate"), "2015-06-01 09:30:00"}}});
    QTRY_COMPARE(outcomes.size(), 1);
    // The change is queued between the two posts, after the first has been answered, so the first
    // must carry the old credentials and the second the new ones.
    QMetaObject::invokeMethod(engine,
                              [this] { engine->setCredentials(QStringLiteral("autre"), "x"); });
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    QTRY_COMPARE(outcomes.size(), 2);

    QCOMPARE(site.requests.size(), 2);
    // The whole body is compared, so the credentials must come first and the fields must keep the
    // order they were given in.
    QCOMPARE(site.requests.at(0).body, FormPost::encode(FormPost::Fields{
                                           {QStringLiteral("username"), identifier},
                                           {QStringLiteral("password"), password},
                                           {QStringLiteral("eventname"), "Été & co"},
                                           {QStringLiteral("eventdate"), "2015-06-01 09:30:00"}}));
    QCOMPARE(site.requests.at(1).body, QByteArray("username=autre&password=x"));
    QCOMPARE(outcomes.at(0).url, site.address() + QStringLiteral("/show.php"));
}

void TestDeliveryEngine::replyCutShortIsNoAnswer_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("whole reply") << CannedSite::reply("200 OK", "OK") << 200 << QByteArray("OK");
    // With neither a length nor chunks, HTTP/1.1 ends the body at the close of the connection, so
    // here the close completes the reply instead of cutting it short.
    QTest::newRow("body ended by the close")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nOK") << 200 << QByteArray("OK");
    QTest::newRow("whole chunked reply")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n")
        << 200 << QByteArray("OK");
    // Status 0 stands for no answer, whatever status line the site had begun to send.
    QTest::newRow("closed before answering") << QByteArray() << 0 << QByteArray();
    QTest::newRow("closed after the header")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n") << 0 << QByteArray();
    // Two bytes came out of the 100 announced. The body column is not compared in rows with status
    // 0.
    QTest::newRow("closed in the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nOK") << 0 << QByteArray("OK");
    // The chunk itself is whole, but the closing chunk of size 0 is missing, so the reply cannot
    // be known to be complete.
    QTest::newRow("chunked body that never ends")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n") << 0
        << QByteArray("OK");
}

void TestDeliveryEngine::replyCutShortIsNoAnswer()
{
    QFETCH(QByteArray, response);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    CannedSite site(response);
    startEngine(site.address());
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    QTRY_COMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().status, status);
    // An error text is present exactly when there is no answer: status 200 requires it to be
    // empty, status 0 requires it to be filled.
    QCOMPARE(outcomes.first().error.isEmpty(), status != 0);
    if (status != 0)
        QCOMPARE(outcomes.first().body, body);
    // Checked as soon as the first outcome is in, while a failed post is still waiting for its
    // first retry.
    QCOMPARE(site.requests.size(), 1);
}

void TestDeliveryEngine::httpsTrustsOnlyKnownAuthorities()
{
    // The certificate is made for this test, so no authority known to the system vouches for it.
    const ThrowawayCertificate certificate;
    QVERIFY2(certificate.isValid(), qPrintable(certificate.error()));
    CannedSite site(CannedSite::reply("200 OK", "OK"), certificate.certificate, certificate.key);
    startEngine(site.address());
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    QTRY_COMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().status, 0);
    QVERIFY2(outcomes.first().error.contains(QLatin1String("certificate")),
             qPrintable(outcomes.first().error));
    QVERIFY(capture->lines()
                .filter(QStringLiteral("No answer from"))
                .first()
                .contains(outcomes.first().error));
    // The connection must fail before the request is sent; otherwise the credentials in the form
    // would have reached a site that could not prove who it is.
    QVERIFY(site.requests.isEmpty());
    // Called by hand to begin again with an empty outbox and cleared records. Otherwise the unsent
    // post would be delivered by the second engine as well and spoil the counts.
    cleanup();
    init();

    // The setting is static and is put back right after startEngine(), possibly before the queued
    // setup has run, so the engine has to pick it up while it is being constructed. Putting it
    // back keeps it out of the later tests.
    DeliveryEngine::setTrustedCertificates(certificate.certificateFile());
    startEngine(site.address());
    DeliveryEngine::setTrustedCertificates(QString());
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    QTRY_COMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().status, 200);
    QCOMPARE(outcomes.first().body, QByteArray("OK"));
    QCOMPARE(site.requests.size(), 1);
}

// A site that takes the requests and never answers: what waits for it must not grow without end.
void TestDeliveryEngine::streamIsHeldBackWhileTheOutboxIsFull()
{
    // Nothing accepts connections in this test's code, but the system completes them for a
    // listening socket, so the engine can send its request and then waits in vain.
    QTcpServer silentSite;
    QVERIFY(silentSite.listen(QHostAddress::LocalHost));
    const qint64 limit = 8 * 1024 * 1024;
    startEngine(QStringLiteral("http://127.0.0.1:%1").arg(silentSite.serverPort()), limit);

    const int size = 1024 * 1024;
    // 8 MiB divided by 1 MiB is 8, plus 4 makes 12 documents, well past the bound.
    const int count = int(limit / size) + 4;
    // The text around the filler is 29 bytes long, so each document is one byte short of 1 MiB.
    const QByteArray text =
        "{\"dataType\":\"ranking\",\"d\":\"" + QByteArray(size - 30, 'x') + "\"}";
    for (int i = 0; i < count; ++i)
        emit forward(Document{text, QStringLiteral("ranking")});
    // Documents past the bound are still stored; what the engine withholds is the acknowledgement,
    // which the sender is meant to wait for.
    QTRY_COMPARE(forwarded, count);
    // At most 10 of the 12 documents may have been acknowledged by now.
    QVERIFY2(taken < count - 1, qPrintable(QString::number(taken)));

    // Once the site takes them, every document is taken in.
    CannedSite site;
    QMetaObject::invokeMethod(engine, [this, &site] { engine->setSiteAddress(site.address()); });
    // The first request is still under way to the silent site. Closing its connection ends that
    // attempt without an answer, so the post can go to the new address.
    QTRY_VERIFY(silentSite.hasPendingConnections());
    delete silentSite.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(taken, count, 20000);
    QTRY_COMPARE(site.requests.size(), count);
}

void TestDeliveryEngine::documentOfUnknownKindIsTakenWithoutRequest()
{
    CannedSite site;
    startEngine(site.address());
    // Kinds are compared with their case: "Ranking" is not "ranking", so this one is acknowledged
    // but gives neither a post nor a request.
    emit forward(Document{R"({"dataType":"Ranking"})", QStringLiteral("Ranking")});
    emit forward(Document{R"({"dataType":"matches"})", QStringLiteral("matches")});
    QTRY_COMPARE(outcomes.size(), 1);
    // The outcome of the second document comes last, so by now the notices for both documents have
    // been counted.
    QCOMPARE(taken, 2);
    QCOMPARE(forwarded, 1);
    QCOMPARE(site.requests.size(), 1);
    QCOMPARE(site.requests.first().path, QByteArray("/updatematches.php"));
    QCOMPARE(capture->count(QStringLiteral("DEBUG Unknown document type")), 1);
}

// An outage leaves a large file behind unless the room of the posts that left is given back.
void TestDeliveryEngine::outboxGivesBackItsRoomOnceEmptied()
{
    // Listening and closing again yields a port where nothing answers, so connections are refused
    // at once and the posts pile up in the outbox.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    startEngine(nowhere);
    const int count = 24;
    for (int i = 0; i < count; ++i)
        emit forward(
            Document{"{\"dataType\":\"ranking\",\"d\":\"" + QByteArray(1024 * 1024, 'x') + "\"}",
                     QStringLiteral("ranking")});
    QTRY_COMPARE(forwarded, count);
    const QString file = data.filePath(QStringLiteral("outbox.sqlite"));
    // In WAL mode, new pages sit in the -wal file until a checkpoint copies them over, so both
    // files count. QFileInfo gives 0 for a file that does not exist.
    const auto size = [&file] {
        return QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size();
    };
    QVERIFY(size() > count * 1024 * 1024);

    CannedSite site;
    QMetaObject::invokeMethod(engine, [this, &site] { engine->setSiteAddress(site.address()); });
    // Setting the address is enough to get the waiting posts sent; each of the 24 must arrive
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(site.requests.size(), count, 20000);
    // After two quiet seconds, a megabyte at a time: slow on a busy machine.
    QTRY_VERIFY2_WITH_TIMEOUT(size() < 4 * 1024 * 1024, qPrintable(QString::number(size())), 30000);
}

void TestDeliveryEngine::statusDecidesResendHoldOrFinal_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("disposition");

    const int done = DeliveryOutcome::Done;
    const int held = DeliveryOutcome::Held;
    const int resent = DeliveryOutcome::WillResend;
    // Among the 4xx codes, 408 and 429 are resent like the 5xx ones, 401, 403 and 404 are held,
    // and 400, 410 and 413 are final. Redirects are held, not followed.
    const QList<QPair<QByteArray, int>> rows = {
        {"200 OK", done},
        {"204 No Content", done},
        {"301 Moved Permanently", held},
        {"302 Found", held},
        {"307 Temporary Redirect", held},
        {"308 Permanent Redirect", held},
        {"400 Bad Request", done},
        {"401 Unauthorized", held},
        {"403 Forbidden", held},
        {"404 Not Found", held},
        {"408 Request Timeout", resent},
        {"410 Gone", done},
        {"413 Payload Too Large", done},
        {"429 Too Many Requests", resent},
        {"500 Internal Server Error", resent},
        {"503 Service Unavailable", resent},
    };
    for (const auto &row : rows)
        QTest::newRow(row.first.constData()) << row.first << row.second;
}

// Final answers let the next post go, failures send the post again, refusals and moves hold the
// endpoint's posts until the user acts; none drops a post it should keep.
void TestDeliveryEngine::statusDecidesResendHoldOrFinal()
{
    QFETCH(QByteArray, status);
    QFETCH(int, disposition);

    CannedSite site;
    // Only the first request gets this reply and later ones get the site's usual answer. Otherwise
    // a post that is resent would fail again and the one behind it would never leave.
    site.responses = {CannedSite::reply(status, "")};
    startEngine(site.address());
    emit submit(Post{QStringLiteral("/show.php"), {{QStringLiteral("eventname"), "Coupe"}}});
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    QTRY_VERIFY(!outcomes.isEmpty());
    // The first three characters are the code, so "204 No Content" gives 204.
    QCOMPARE(outcomes.first().status, status.left(3).toInt());
    QCOMPARE(int(outcomes.first().disposition), disposition);

    const QByteArray show = "/show.php";
    const QByteArray hide = "/hide.php";
    switch (disposition) {
    case DeliveryOutcome::Done:
        QTRY_COMPARE(outcomes.size(), 2);
        QCOMPARE(paths(site), (QList<QByteArray>{show, hide}));
        break;
    case DeliveryOutcome::WillResend:
        // Three outcomes: the failed show, the show sent again, then the hide, which had to wait
        // behind it.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 3, 10000);
        QCOMPARE(paths(site), (QList<QByteArray>{show, show, hide}));
        break;
    case DeliveryOutcome::Held:
        // The other endpoints go on meanwhile.
        emit submit(documentPost(QStringLiteral("/updatematches.php"), "[]"));
        // Two outcomes: the held show and the post to the other endpoint. The hide has not been
        // sent, since it queues behind the show.
        QTRY_COMPARE(outcomes.size(), 2);
        QCOMPARE(paths(site), (QList<QByteArray>{show, "/updatematches.php"}));
        // After the release, the show goes again before the hide, which brings the outcomes from 2
        // to 4.
        QMetaObject::invokeMethod(engine, [this] { engine->releaseHeld(); });
        QTRY_COMPARE(outcomes.size(), 4);
        QCOMPARE(paths(site), (QList<QByteArray>{show, "/updatematches.php", show, hide}));
        break;
    }
}

void TestDeliveryEngine::replyNotEndedByTheDeadlineIsNoAnswerToldOnce_data()
{
    QTest::addColumn<int>("kind");

    QTest::newRow("trickling") << int(SlowSite::Trickling);
    QTest::newRow("never ending") << int(SlowSite::Endless);
}

void TestDeliveryEngine::replyNotEndedByTheDeadlineIsNoAnswerToldOnce()
{
    QFETCH(int, kind);

    SlowSite site{SlowSite::Kind(kind)};
    // As with the certificates, the static value is put back right after startEngine(), so only
    // this engine gets the short deadline of 800 ms.
    DeliveryEngine::setReplyDeadline(800);
    startEngine(site.address());
    DeliveryEngine::setReplyDeadline(Transfer::deadlineMs);
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    // The first send and its resend both run past the deadline, which gives two outcomes of the
    // same kind.
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 10000);
    for (const DeliveryOutcome &outcome : std::as_const(outcomes)) {
        QCOMPARE(outcome.status, 0);
        QVERIFY(outcome.late);
        QCOMPARE(outcome.disposition, DeliveryOutcome::WillResend);
    }
    // The outcomes tell the start of an outage from its continuation, and only the start is
    // logged, so a long outage does not fill the log.
    QCOMPARE(outcomes.at(0).episode, DeliveryOutcome::Episode::Begins);
    QCOMPARE(outcomes.at(1).episode, DeliveryOutcome::Episode::GoesOn);
    QCOMPARE(capture->lines().filter(QStringLiteral("No whole reply from")).size(), 1);

    // The next resend now gets a whole reply. That makes three requests for three outcomes: each
    // attempt is reported once.
    site.mended = true;
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 3, 10000);
    QCOMPARE(outcomes.at(2).status, 200);
    QVERIFY(!outcomes.at(2).late);
    QCOMPARE(site.requests, 3);
}

// The engine's thread stands still past the deadline, as the whole process does when the lid is
// closed or a debugger stops it, while the site's reply comes in: the reply is the answer, and the
// post is not sent again.
void TestDeliveryEngine::replyThatCameDuringAPauseIsTheAnswer()
{
    CannedSite site;
    site.holding = true;
    DeliveryEngine::setReplyDeadline(800);
    startEngine(site.address());
    DeliveryEngine::setReplyDeadline(Transfer::deadlineMs);
    emit submit(Post{QStringLiteral("/hide.php"), {}});
    // The request must have arrived before the pause begins; the deadline is then already running.
    QTRY_COMPARE(site.requests.size(), 1);
    // Makes sure the engine's thread is inside the pause before the reply is released; otherwise
    // the engine might read the reply in the normal way and the test would prove nothing.
    QSemaphore paused;
    QMetaObject::invokeMethod(engine, [&paused] {
        paused.release();
        // 2000 ms is well past the 800 ms deadline, so on waking the engine finds both an expired
        // deadline and a reply that has arrived. The reply must win.
        QThread::msleep(2000);
    });
    paused.acquire();
    site.answerHeld();
    QTRY_COMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.at(0).status, 200);
    QVERIFY(!outcomes.at(0).late);
    QCOMPARE(outcomes.at(0).disposition, DeliveryOutcome::Done);
    QCOMPARE(site.requests.size(), 1);
}

void TestDeliveryEngine::successElsewhereCutsShortOnlyTheWaitAfterNoAnswer_data()
{
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<bool>("noAnswer");

    // The site did answer here, if only with an error, so success at another endpoint says nothing
    // new and the back-off must run its full length.
    QTest::newRow("500") << CannedSite::reply("500 Internal Server Error", "Panne") << false;
    // An empty response closes the connection without a word. That may be a network fault, so a
    // success elsewhere is a reason to try again early.
    QTest::newRow("no answer") << QByteArray() << true;
}

// One endpoint fails while another takes a post every 50 ms for 3 s.
void TestDeliveryEngine::successElsewhereCutsShortOnlyTheWaitAfterNoAnswer()
{
    QFETCH(QByteArray, failure);
    QFETCH(bool, noAnswer);

    const QByteArray failing = "/updateranking.php";
    const QByteArray working = "/updatematches.php";
    CannedSite site;
    site.responseOf.insert(failing, failure);
    startEngine(site.address());
    emit submit(documentPost(QString::fromLatin1(failing), "[0]"));
    // 60 posts at 50 ms each make the 3 seconds during which the other endpoint keeps succeeding.
    const int successes = 60;
    int submitted = 0;
    QTimer pace;
    connect(&pace, &QTimer::timeout, this, [&] {
        emit submit(documentPost(QString::fromLatin1(working), "[]"));
        if (++submitted == successes)
            pace.stop();
    });
    pace.start(50);
    QTRY_COMPARE_WITH_TIMEOUT(paths(site).count(working), successes, 20000);

    // After an error reply the sends fall at 0, 1 and 3 s and the next would come at 7 s. The
    // third lies at the very end of the run and may not have left yet, so that case checks only an
    // upper limit.
    const int sent = paths(site).count(failing);
    if (noAnswer) {
        // Each step of the back-off is cut short once: the first send and one per step.
        int steps = 1;
        // The wait doubles until it reaches the last step, and each step adds one send. Were the
        // waits 1, 2 and 4 s with 4 s the last, steps would end at 4. Any more sends would mean
        // that a step was cut short twice.
        for (int wait = DeliveryEngine::firstRetryMs;; wait *= 2) {
            ++steps;
            if (wait >= DeliveryEngine::lastRetryMs)
                break;
        }
        QCOMPARE(sent, steps);
    } else {
        // Sent at 0, 1 and 3 s, as if it were alone.
        QVERIFY2(sent <= 3, qPrintable(QString::number(sent)));
    }
}

void TestDeliveryEngine::postsSentElsewhereGoToTheMendedAddress()
{
    // Each request to this site is answered with a move to another address, which the engine must
    // not follow with the user's credentials.
    CannedSite moved(CannedSite::reply("301 Moved Permanently", "",
                                       "Location: https://ailleurs.example.org/\r\n"));
    startEngine(moved.address());
    const int count = 5;
    for (int i = 0; i < count; ++i)
        emit submit(documentPost(QStringLiteral("/updateranking.php"), QByteArray::number(i)));
    QTRY_COMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().disposition, DeliveryOutcome::Held);
    // The held post counts as waiting too, so the number is 5 and not 4.
    QCOMPARE(outcomes.first().waiting, count);

    CannedSite site;
    // A new address releases the held posts by itself: releaseHeld() is not called here.
    QMetaObject::invokeMethod(engine, [this, &site] { engine->setSiteAddress(site.address()); });
    QTRY_COMPARE(outcomes.size(), 1 + count);
    // Only the first post was tried at the old address; the other four stayed behind it, so
    // nothing more was sent there.
    QCOMPARE(moved.requests.size(), 1);
    QList<QByteArray> received;
    for (const CannedSite::Request &request : std::as_const(site.requests))
        received.append(field(request.body, "data"));
    QCOMPARE(received, (QList<QByteArray>{"0", "1", "2", "3", "4"}));
    QCOMPARE(outcomes.last().waiting, 0);
}

void TestDeliveryEngine::postGoneFromTheOutboxIsPassedOverAndSaid()
{
    // Posts from an earlier run are read back from the disk when their turn comes.
    CannedSite site;
    startEngine(site.address(), 1024 * 1024 * 1024, false);
    for (int i = 0; i < 3; ++i)
        emit forward(Document{"{\"dataType\":\"ranking\",\"n\":" + QByteArray::number(i) + "}",
                              QStringLiteral("ranking")});
    QTRY_COMPARE(forwarded, 3);
    stopEngine();
    // The first engine may have left this at 1, and the wait below would then end before the
    // second engine had opened the file.
    opened = 0;

    startEngine(site.address(), 1024 * 1024 * 1024, false);
    QSignalSpy missing(engine, &DeliveryEngine::postMissing);
    QTRY_COMPARE(opened, 1);
    // A second connection removes the middle post after the engine has listed what is waiting, so
    // the engine still expects it and finds it gone only when its turn comes.
    Outbox other;
    QString movedAside;
    QString error;
    QVERIFY(other.open(data.filePath(QStringLiteral("outbox.sqlite")), &movedAside, &error));
    const QVector<Outbox::Entry> waiting = other.waiting();
    QCOMPARE(waiting.size(), 3);
    QVERIFY(other.commit({}, {waiting.at(1).id}, &error));

    QMetaObject::invokeMethod(engine, [this] { engine->releaseHeld(); });
    // The missing post gives no outcome of its own; postMissing reports it, carrying the number of
    // posts that were gone.
    QTRY_COMPARE(outcomes.size(), 2);
    QCOMPARE(missing.size(), 1);
    QCOMPARE(missing.first().first().toInt(), 1);
    // The missing post must leave the count as well, or the engine would show one post waiting for
    // good.
    QCOMPARE(outcomes.last().waiting, 0);
    QCOMPARE(field(site.requests.at(0).body, "data"),
             QByteArray(R"({"dataType":"ranking","n":0})"));
    QCOMPARE(field(site.requests.at(1).body, "data"),
             QByteArray(R"({"dataType":"ranking","n":2})"));
    QCOMPARE(capture->lines().filter(QStringLiteral("missing from the outbox")).size(), 1);
}

// A stream held at the bound must not turn the outbox full and back at every post: once full, it
// has room again only once a tenth of the bound has left.
void TestDeliveryEngine::outboxHasRoomAgainOnlyWellUnderItsBound()
{
    const QByteArray text = "{\"dataType\":\"ranking\",\"d\":\"" + QByteArray(1000, 'x') + "\"}";
    const int total = 150;
    int sent = 0;
    // One document at a time, the next once it is taken: the outbox never grows by more than one
    // post at a time.
    const auto feed = [&] {
        // Sends only when the last document has been acknowledged. When the outbox is full, taken
        // stops rising and the feed stalls until there is room again.
        if (sent < total && sent == taken) {
            emit forward(Document{text, QStringLiteral("ranking")});
            ++sent;
        }
        return taken == total;
    };
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // Each text is 1029 bytes long, so the bound is 41160 bytes, while the 150 documents need more
    // than three times that.
    startEngine(nowhere, 40 * text.size());
    // The condition is evaluated at each poll: the comma operator first feeds at most one
    // document, then looks for the full notice.
    QTRY_VERIFY((feed(), fullNotices.contains(true)));
    CannedSite site;
    QMetaObject::invokeMethod(engine, [this, &site] { engine->setSiteAddress(site.address()); });
    QTRY_VERIFY_WITH_TIMEOUT(feed(), 20000);

    QVERIFY(fullNotices.size() >= 2);
    for (int i = 1; i < fullNotices.size(); ++i) {
        // The notices must alternate; two of the same kind in a row would mean that one was sent
        // without a change.
        QCOMPARE(fullNotices.at(i), !fullNotices.at(i - 1));
        int accepted = 0;
        // Only answers with status 200 between the two notices are counted. Failed attempts at the
        // closed port also give outcomes but free no room.
        for (int n = answersBeforeNotice.at(i - 1); n < answersBeforeNotice.at(i); ++n)
            accepted += outcomes.at(n).status == 200;
        // A tenth of the bound is about four posts.
        if (!fullNotices.at(i))
            QVERIFY2(accepted >= 3,
                     qPrintable(QStringLiteral("room again after %1 posts left").arg(accepted)));
    }
}

// Files of the previous version hold each post form-encoded, in a table of its own shape: they
// are sent as they were kept, before the posts that come after.
void TestDeliveryEngine::outboxOfThePreviousVersionIsSentAsItWasKept()
{
    const QString file = data.filePath(QStringLiteral("outbox.sqlite"));
    const QByteArray kept = FormPost::encode(
        FormPost::Fields{{QStringLiteral("eventname"), QStringLiteral("Coupe & co = 1")}});
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    // The encoded text can stand between quotes in the SQL because it contains none itself. The
    // second post has empty fields, as a post without parameters was kept.
    const QByteArray sql =
        "PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;"
        "CREATE TABLE posts (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, "
        "fields BLOB NOT NULL);"
        "INSERT INTO posts (path, fields) VALUES ('/show.php', '" +
        kept + "'), ('/hide.php', '');";
    QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the engine starts, so the engine finds a finished file that it has to
    // recognise by itself.
    sqlite3_close(db);

    CannedSite site;
    startEngine(site.address());
    emit submit(Post{QStringLiteral("/show.php"), {{QStringLiteral("eventname"), "Été"}}});
    QTRY_COMPARE(outcomes.size(), 3);
    const QByteArray credentials = FormPost::encode(FormPost::Fields{
        {QStringLiteral("username"), identifier}, {QStringLiteral("password"), password}});
    QCOMPARE(site.requests.size(), 3);
    QCOMPARE(site.requests.at(0).path, QByteArray("/show.php"));
    // The kept text is joined on without being encoded again: a second pass would turn its %26
    // into %2526. Below, a post without fields gives the credentials alone, with no & after them.
    QCOMPARE(site.requests.at(0).body, credentials + '&' + kept);
    QCOMPARE(site.requests.at(1).path, QByteArray("/hide.php"));
    QCOMPARE(site.requests.at(1).body, credentials);
    QCOMPARE(site.requests.at(2).body, credentials + "&eventname=%C3%89t%C3%A9");
}

void TestDeliveryEngine::postNotedAsAnsweredIsGoneAtTheNextOpening_data()
{
    // The numbers in both lists are positions 0 to 3 in the order of adding, not ids from the
    // database.
    QTest::addColumn<QList<int>>("noted");
    // Bytes of a note a crash cut short, at the end of the file.
    QTest::addColumn<int>("cutShort");
    QTest::addColumn<bool>("removedBeforeClosing");
    QTest::addColumn<QList<int>>("waiting");

    QTest::newRow("none") << QList<int>{} << 0 << false << QList<int>{0, 1, 2, 3};
    QTest::newRow("two, then a crash") << QList<int>{1, 3} << 0 << false << QList<int>{0, 2};
    QTest::newRow("the last note cut short") << QList<int>{2} << 5 << false << QList<int>{0, 1, 3};
    // Here the posts were noted and also removed, so the notes name posts that no longer exist.
    // That must neither fail nor take another post away.
    QTest::newRow("removed before closing") << QList<int>{0, 1} << 0 << true << QList<int>{2, 3};
}

// The site's answers are noted at once and the posts removed later: a crash in between must not
// send them again, and a note half written must not remove another post.
void TestDeliveryEngine::postNotedAsAnsweredIsGoneAtTheNextOpening()
{
    QFETCH(QList<int>, noted);
    QFETCH(int, cutShort);
    QFETCH(bool, removedBeforeClosing);
    QFETCH(QList<int>, waiting);
    const QString file = data.filePath(QStringLiteral("outbox.sqlite"));
    QString movedAside;
    QString error;
    QVector<qint64> ids;
    {
        Outbox outbox;
        QVERIFY(outbox.open(file, &movedAside, &error));
        QVector<Post> posts;
        for (int n = 0; n < 4; ++n)
            posts.append(Post{QStringLiteral("/updateranking.php"),
                              {{QStringLiteral("data"), QByteArray::number(n)}}});
        // The ids come back in the order of the posts, which is what lets the test go from a
        // position to an id and back.
        ids = *outbox.commit(posts, {}, &error);
        QVector<qint64> answered;
        for (int n : noted) {
            QVERIFY(outbox.noteAnswered(ids.at(n)));
            answered.append(ids.at(n));
        }
        // Without this step the outbox closes with the notes written and the posts still in the
        // table, the state a crash would leave.
        if (removedBeforeClosing)
            QVERIFY(outbox.commit({}, answered, &error));
    }
    if (cutShort > 0) {
        QFile notes(file + QStringLiteral("-answered"));
        QVERIFY(notes.open(QIODevice::Append));
        // The extra bytes follow whole notes: those must still be honoured and only the unfinished
        // tail ignored.
        notes.write(QByteArray(cutShort, '\x01'));
    }

    Outbox reopened;
    QVERIFY(reopened.open(file, &movedAside, &error));
    QList<int> left;
    // Turns each id back into its position; an id that was never handed out would show up as -1.
    for (const Outbox::Entry &entry : reopened.waiting())
        left.append(int(ids.indexOf(entry.id)));
    QCOMPARE(left, waiting);
    // Opening the outbox applies the notes and then removes their file, so they cannot be applied
    // again later.
    QVERIFY(!QFile::exists(file + QStringLiteral("-answered")));
}

void TestDeliveryEngine::postsOfEverySizeAreInTheFileOnceCommitted_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("small ones together") << QVector<int>(40, 10 * 1024).toList();
    QTest::newRow("more than one write of the system's") << QList<int>{200 * 1024};
    QTest::newRow("more than a transaction holds back") << QList<int>{3 * 1024 * 1024};
    // A 16-byte post between large ones checks that posts of very different sizes in one commit do
    // not disturb one another.
    QTest::newRow("large ones together") << QList<int>{900 * 1024, 16, 900 * 1024, 900 * 1024};
}

// The journal's frames are written in batches: once a commit returns, another connection without
// that layer reads every post whole, and the file reopens with them.
void TestDeliveryEngine::postsOfEverySizeAreInTheFileOnceCommitted()
{
    QFETCH(QList<int>, sizes);
    const QString file = data.filePath(QStringLiteral("outbox.sqlite"));
    QString movedAside;
    QString error;
    QVector<Post> posts;
    for (int n = 0; n < sizes.size(); ++n) {
        // Each post is filled with a letter of its own and ends in its number, so a truncated or
        // swapped value can be told from the right one.
        QByteArray value(sizes.at(n), char('a' + n % 26));
        // The number has eight digits and replaces the last eight bytes, so a size must be at
        // least 8; the smallest in the rows is 16.
        value.replace(value.size() - 8, 8, QByteArray::number(10000000 + n));
        posts.append(Post{QStringLiteral("/updateranking.php"), {{QStringLiteral("data"), value}}});
    }
    QVector<qint64> ids;
    {
        Outbox outbox;
        QVERIFY(outbox.open(file, &movedAside, &error));
        // This second object is opened for adding only, while the first still has the file open,
        // so the commits come from a connection beside the main one.
        Outbox adding;
        QVERIFY(adding.openForAdding(file, &error));
        // Twice, so that the second commit follows frames already in the journal.
        ids = *adding.commit(posts, {}, &error);
        ids += *adding.commit(posts, {}, &error);

        // Opened while both outboxes are still open: what it reads must have been handed to the
        // file by the commit itself, not by closing.
        sqlite3 *plain = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &plain, SQLITE_OPEN_READONLY,
                                 nullptr),
                 SQLITE_OK);
        sqlite3_stmt *ends = nullptr;
        // A negative start in SUBSTR counts from the end, so this fetches the last eight bytes
        // without copying whole posts.
        QCOMPARE(sqlite3_prepare_v2(plain,
                                    "SELECT LENGTH(fields), SUBSTR(fields, -8) FROM posts "
                                    "ORDER BY id",
                                    -1, &ends, nullptr),
                 SQLITE_OK);
        // The ids cover two rounds of the same posts, so the remainder gives the post each row
        // must match: with 4 posts, row 5 is post 1.
        for (int i = 0; i < ids.size(); ++i) {
            const int n = i % posts.size();
            QCOMPARE(sqlite3_step(ends), SQLITE_ROW);
            // The length is strictly greater than the value's because the stored form also holds
            // the field's name and the equals sign.
            QVERIFY(sqlite3_column_int(ends, 0) > sizes.at(n));
            QCOMPARE(QByteArray(static_cast<const char *>(sqlite3_column_blob(ends, 1)), 8),
                     QByteArray::number(10000000 + n));
        }
        // No further row may follow: each post is there once per commit.
        QCOMPARE(sqlite3_step(ends), SQLITE_DONE);
        // The statement must be finalized first, as sqlite3_close() refuses to close a connection
        // that still has one.
        sqlite3_finalize(ends);
        sqlite3_close(plain);
    }

    // Both writers are closed by now, so this checks what remains in the file after a normal end,
    // not only what is visible during the run.
    Outbox reopened;
    QVERIFY(reopened.open(file, &movedAside, &error));
    QCOMPARE(reopened.waiting().size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        const std::optional<Outbox::Entry> entry = reopened.load(ids.at(i), &error);
        QVERIFY(entry);
        // Compares the complete stored form, where the query above looked only at the length and
        // the last bytes.
        QCOMPARE(entry->fields, FormPost::encode(posts.at(i % posts.size()).fields));
    }
}

QTEST_GUILESS_MAIN(TestDeliveryEngine)
#include "tst_deliveryengine.moc"
