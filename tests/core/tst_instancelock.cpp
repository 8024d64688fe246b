#include "messagecapture.h"
#include "process/instancelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Two locks of one process stand for two instances: QLockFile tells them apart by the file, not
// by the process. A lock left by a killed process is checked with the real program, in
// tst_singleinstance.
class TestInstanceLock : public QObject
{
    Q_OBJECT
private slots:
    void heldFolderRefusedWhateverTheLockAge_data();
    void heldFolderRefusedWhateverTheLockAge();
    void firstStartInAMissingFolderStillLocks();
    void folderThatCannotBeLockedIsLockedThroughTheRuntimeFolder();
};

void TestInstanceLock::heldFolderRefusedWhateverTheLockAge_data()
{
    QTest::addColumn<int>("ageSeconds");

    QTest::newRow("just taken") << 0;
    // An instance left running over a weekend.
    QTest::newRow("taken three days ago") << 3 * 24 * 3600;
}

void TestInstanceLock::heldFolderRefusedWhateverTheLockAge()
{
    QFETCH(int, ageSeconds);
    QTemporaryDir data;
    std::optional<InstanceLock> first(std::in_place, data.path());
    QVERIFY(first->acquire());
    QFile lockFile(data.filePath(QStringLiteral("instance.lock")));
    QVERIFY(lockFile.open(QIODevice::ReadWrite));
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
    lockFile.close();

    MessageCapture messages;
    InstanceLock second(data.path());
    QVERIFY(!second.acquire());
    QCOMPARE(second.holder(), QCoreApplication::applicationPid());
    // Asked again and again while the notice waits for the first to end: said once.
    QVERIFY(!second.acquire());
    QCOMPARE(messages.lines(),
             QStringList{QStringLiteral("WARNING The data folder %0 is in use by process %1")
                             .arg(data.path())
                             .arg(QCoreApplication::applicationPid())});

    first.reset();
    QVERIFY(second.acquire());
    QCOMPARE(second.holder(), 0);
}

void TestInstanceLock::firstStartInAMissingFolderStillLocks()
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("data/KESTRO/KESTRO Internet"));
    InstanceLock first(folder);
    QVERIFY(first.acquire());
    InstanceLock second(folder);
    QVERIFY(!second.acquire());
}

// A file where the folder should be: neither the lock nor the outbox can be made there. The lock
// is then taken in the runtime folder, so that a second instance is still refused, and said once.
void TestInstanceLock::folderThatCannotBeLockedIsLockedThroughTheRuntimeFolder()
{
    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString folder = home.filePath(QStringLiteral("data"));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    MessageCapture capture;
    {
        InstanceLock first(folder);
        QVERIFY(first.acquire());
        QVERIFY(first.acquire());
        InstanceLock second(folder);
        QVERIFY(!second.acquire());
        QCOMPARE(second.holder(), QCoreApplication::applicationPid());
    }
    InstanceLock afterwards(folder);
    QVERIFY(afterwards.acquire());
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    QCOMPARE(capture.lines().filter(QStringLiteral("cannot hold its lock")).size(), 2);
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
