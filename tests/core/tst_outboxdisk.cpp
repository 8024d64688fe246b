#include "cannedsite.h"
#include "delivery/deliveryengine.h"
#include "formdecoder.h"
#include "messagecapture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <sys/mount.h>

namespace {

const QString nowhere = QStringLiteral("http://127.0.0.1:1");
const QStringList kinds = {QStringLiteral("ranking"), QStringLiteral("position")};

// A document of about ten kilobytes, with the characters that form encoding makes three times
// longer; or of about one, a small one.
QByteArray documentText(int n, bool small = false)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("dataType"), kinds.at(n % 2)},
                                     {QStringLiteral("n"), n},
                                     {QStringLiteral("rows"),
                                      QString::fromUtf8("{Léa Dupré: 98.5, \"Tir & co\"} ")
                                          .repeated(small ? 30 : 300)}})
        .toJson(QJsonDocument::Compact);
}

// The numbers of the documents of one kind, in the order the site received them.
QList<int> receivedOfKind(const QList<CannedSite::Request> &requests, const QString &kind)
{
    QList<int> numbers;
    for (const CannedSite::Request &request : requests) {
        for (const QByteArray &pair : request.body.split('&')) {
            QByteArray data;
            if (!pair.startsWith("data=") || !percentDecode(pair.mid(5), &data))
                continue;
            const QJsonObject document = QJsonDocument::fromJson(data).object();
            if (document.value(QLatin1String("dataType")).toString() == kind)
                numbers.append(document.value(QLatin1String("n")).toInt());
        }
    }
    return numbers;
}

QList<int> numbersOfKind(int end, int kind)
{
    QList<int> numbers;
    for (int n = kind; n < end; n += 2)
        numbers.append(n);
    return numbers;
}

qint64 sizeOf(const QString &file)
{
    return QFileInfo(file).size();
}

} // namespace

// The outbox on a small disk of its own, a 4 MiB tmpfs mounted in the test's mount namespace,
// that fills up, is read-only or gets a little room back: no post is lost or moved aside, the
// stream goes on once the disk allows, and the site gets every post once, in order.
class TestOutboxDisk : public QObject
{
    Q_OBJECT

signals:
    void forward(const Document &document);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void diskFaultLosesNoPostAndKeepsTheOrder_data();
    void diskFaultLosesNoPostAndKeepsTheOrder();
    void readOnlyFolderBoundsWhatWaitsInMemory();

private:
    void startEngine(const QString &address);
    void stopEngine();
    // Documents are forwarded as the stream does: a few at a time, the next once one is taken.
    void feed(int until);
    void fillDisk();
    bool remount(bool readOnly, int mebibytes = 4);
    QString outboxFile() const { return disk.filePath(QStringLiteral("outbox.sqlite")); }

    QTemporaryDir disk;
    bool mounted = false;
    std::unique_ptr<MessageCapture> capture;
    QThread *thread = nullptr;
    DeliveryEngine *engine = nullptr;
    bool smallDocuments = false;
    int taken = 0;
    int forwarded = 0;
    int sent = 0;
    QStringList openErrors;
    QList<int> openedWaiting;
    QStringList movedAside;
    QStringList writeErrors;
    // Each write alert, told or not, and each end of one.
    int writeAlerts = 0;
    int writable = 0;
    QList<bool> fullNotices;
};

void TestOutboxDisk::initTestCase()
{
    QVERIFY(disk.isValid());
    mounted =
        ::mount("tmpfs", QFile::encodeName(disk.path()).constData(), "tmpfs", 0, "size=4m") == 0;
    if (!mounted)
        QSKIP("Cannot mount a small tmpfs: this test runs in a mount namespace of its own, "
              "under unshare --mount --map-root-user (as ctest starts it where unshare works)");
}

void TestOutboxDisk::cleanupTestCase()
{
    if (mounted)
        ::umount(QFile::encodeName(disk.path()).constData());
}

void TestOutboxDisk::init()
{
    capture = std::make_unique<MessageCapture>();
    taken = forwarded = sent = 0;
    smallDocuments = false;
    openErrors.clear();
    openedWaiting.clear();
    movedAside.clear();
    writeErrors.clear();
    writeAlerts = writable = 0;
    fullNotices.clear();
}

void TestOutboxDisk::cleanup()
{
    stopEngine();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    remount(false);
    for (const QString &name : QDir(disk.path()).entryList(QDir::Files))
        QFile::remove(disk.filePath(name));
    capture.reset();
}

void TestOutboxDisk::startEngine(const QString &address)
{
    thread = new QThread;
    engine = new DeliveryEngine;
    engine->moveToThread(thread);
    connect(thread, &QThread::finished, engine, &QObject::deleteLater);
    connect(this, &TestOutboxDisk::forward, engine, &DeliveryEngine::forward);
    connect(engine, &DeliveryEngine::documentTaken, this, [this] { ++taken; });
    connect(engine, &DeliveryEngine::documentForwarded, this, [this] { ++forwarded; });
    connect(engine, &DeliveryEngine::outboxOpened, this,
            [this](int waiting, const QString &aside, const QString &error) {
                if (error.isEmpty())
                    openedWaiting.append(waiting);
                else
                    openErrors.append(error);
                if (!aside.isEmpty())
                    movedAside.append(aside);
            });
    connect(engine, &DeliveryEngine::outboxWriteFailed, this,
            [this](const QString &error, bool sameEpisode) {
                ++writeAlerts;
                if (!sameEpisode)
                    writeErrors.append(error);
            });
    connect(engine, &DeliveryEngine::outboxWritable, this, [this] { ++writable; });
    connect(engine, &DeliveryEngine::outboxFull, this,
            [this](bool full) { fullNotices.append(full); });
    thread->start();
    const QString file = outboxFile();
    QMetaObject::invokeMethod(engine, [this, address, file] {
        engine->start(file, 1024 * 1024 * 1024);
        engine->setSiteAddress(address);
        engine->setCredentials(QStringLiteral("club"), QStringLiteral("secret"));
        engine->releaseHeld();
    });
}

void TestOutboxDisk::stopEngine()
{
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete thread;
    thread = nullptr;
    engine = nullptr;
}

void TestOutboxDisk::feed(int until)
{
    while (sent < until && sent - taken < 16) {
        emit forward(Document{documentText(sent, smallDocuments), kinds.at(sent % 2)});
        ++sent;
    }
}

void TestOutboxDisk::fillDisk()
{
    QFile filler(disk.filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::Append | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
}

bool TestOutboxDisk::remount(bool readOnly, int mebibytes)
{
    const QByteArray size = "size=" + QByteArray::number(mebibytes) + 'm';
    return ::mount("tmpfs", QFile::encodeName(disk.path()).constData(), "tmpfs",
                   MS_REMOUNT | (readOnly ? MS_RDONLY : 0), size.constData()) == 0;
}

void TestOutboxDisk::diskFaultLosesNoPostAndKeepsTheOrder_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("atStart");
    // At the start: the posts an earlier run left in the file, older than the new ones.
    QTest::addColumn<int>("before");
    // In the middle of the stream: the room taken by something else, and given back.
    QTest::addColumn<qint64>("roomBack");
    QTest::addColumn<bool>("small");

    QTest::newRow("disk full at start") << false << true << 50 << qint64(0) << false;
    QTest::newRow("read-only at start") << true << true << 50 << qint64(0) << false;
    QTest::newRow("read-only before any outbox") << true << true << 0 << qint64(0) << false;
    QTest::newRow("disk full mid-stream") << false << false << 0 << qint64(2600 * 1024) << false;
    QTest::newRow("little room back") << false << false << 0 << qint64(500 * 1024) << false;
    // Small ones are committed at once, in the engine's thread, with the removals that wait.
    QTest::newRow("little room back, small documents")
        << false << false << 0 << qint64(500 * 1024) << true;
}

void TestOutboxDisk::diskFaultLosesNoPostAndKeepsTheOrder()
{
    QFETCH(bool, readOnly);
    QFETCH(bool, atStart);
    QFETCH(int, before);
    QFETCH(qint64, roomBack);
    QFETCH(bool, small);
    smallDocuments = small;
    const int after = 40;
    CannedSite site;

    if (atStart) {
        if (before > 0) {
            startEngine(nowhere);
            QTRY_VERIFY((feed(before), taken == before));
            stopEngine();
            QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
            init();
            // The numbers go on from those of the earlier run.
            sent = taken = before;
        }
        if (readOnly)
            QVERIFY(remount(true));
        else
            fillDisk();
        startEngine(site.address());
        QTRY_COMPARE(openErrors.size(), 1);
        QTRY_VERIFY((feed(before + after), forwarded == after));
        // With no file that may hold older posts, the new ones need not wait for it.
        if (before == 0)
            QTRY_COMPARE(site.requests.size(), after);
        else
            QVERIFY(site.requests.isEmpty());
        if (readOnly)
            QVERIFY(remount(false));
        else
            QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
        QTRY_COMPARE_WITH_TIMEOUT(openedWaiting, QList<int>{before}, 20000);
    } else {
        QFile filler(disk.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QCOMPARE(filler.write(QByteArray(int(roomBack), 'f')), roomBack);
        filler.close();
        startEngine(nowhere);
        QTRY_COMPARE(openedWaiting, QList<int>{0});
        QTRY_VERIFY_WITH_TIMEOUT((feed(1000000), !writeErrors.isEmpty()), 60000);
        QCOMPARE(taken, forwarded);
        // The documents waiting take less than twice their own size on the disk, once the
        // checkpointer, which a busy machine may slow, has caught up.
        qint64 documents = 0;
        for (int n = 0; n < forwarded; ++n)
            documents += documentText(n, small).size();
        const auto used = [this] {
            return sizeOf(outboxFile()) + sizeOf(outboxFile() + QStringLiteral("-wal")) +
                   sizeOf(outboxFile() + QStringLiteral("-shm"));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            used() < 2 * documents,
            qPrintable(QStringLiteral("%1 bytes on the disk for %2").arg(used()).arg(documents)),
            20000);
        // The site takes all of them while the disk is still full: none waits, and the stream
        // still waits for room.
        before = forwarded;
        QMetaObject::invokeMethod(engine,
                                  [this, &site] { engine->setSiteAddress(site.address()); });
        QTRY_COMPARE_WITH_TIMEOUT(site.requests.size(), before, 30000);
        QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
    }
    const int total = before + after;
    QTRY_VERIFY_WITH_TIMEOUT((feed(total), taken == total), 60000);
    QTRY_COMPARE(site.requests.size(), total);
    for (int kind = 0; kind < kinds.size(); ++kind)
        QCOMPARE(receivedOfKind(site.requests, kinds.at(kind)), numbersOfKind(total, kind));
    QVERIFY2(sizeOf(outboxFile() + QStringLiteral("-wal")) <= Outbox::journalKeptBytes,
             qPrintable(QString::number(sizeOf(outboxFile() + QStringLiteral("-wal")))));
    QVERIFY(movedAside.isEmpty());
    QCOMPARE(QDir(disk.path()).entryList({QStringLiteral("*damaged*")}), QStringList());
    QVERIFY(openErrors.size() <= 1);
    QVERIFY(writeErrors.size() <= 1);
    // Each write alert has ended with its cause.
    QTRY_COMPARE(writable, writeAlerts);
}

// While the folder cannot be written, the posts that wait in memory hold the stream back at the
// engine's bound, well under the outbox's own, so that a crash then loses no more; all of them
// reach the file once it opens.
void TestOutboxDisk::readOnlyFolderBoundsWhatWaitsInMemory()
{
    // Room for what waits in memory, once the folder can be written.
    QVERIFY(remount(true, 16));
    startEngine(nowhere);
    QTRY_COMPARE(openErrors.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT((feed(1000000), fullNotices == QList<bool>{true}), 30000);
    const qint64 size = documentText(0).size();
    QVERIFY2(forwarded * size <= DeliveryEngine::memoryBound + 16 * size &&
                 forwarded * size > DeliveryEngine::memoryBound / 2,
             qPrintable(QStringLiteral("%1 documents in memory").arg(forwarded)));
    const int held = forwarded;
    QVERIFY(remount(false, 16));
    // The file is tried again after a wait that doubles, up to a minute.
    QTRY_COMPARE_WITH_TIMEOUT(openedWaiting, QList<int>{0}, DeliveryEngine::lastRetryMs + 10000);
    QTRY_VERIFY((feed(held + 100), taken == held + 100));
    QCOMPARE(fullNotices, (QList<bool>{true, false}));
}

QTEST_GUILESS_MAIN(TestOutboxDisk)
#include "tst_outboxdisk.moc"
