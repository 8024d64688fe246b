/*
 * Runs the built programs as child processes on a temporary data folder and checks from outside
 * that a second one stays off the outbox while the first has it. The evidence is the links in
 * /proc, a listing of the folder, the printed messages and the exit codes; a child needs time to
 * get that far, so these checks mostly poll up to a deadline. Two tests start no child: they take
 * InstanceLock twice inside the test process and watch the window built on the refused lock.
 * init() has to make the folder before start() or a path helper is used.
 */
#include "dialogs/alreadyrunningwindow.h"
#include "dialogs/dialogbox.h"
#include "panelcloser.h"
#include "process/instancelock.h"
#include "processstate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <signal.h>

namespace {

// What a process has open, as paths.
QStringList openFiles(qint64 pid)
{
    QStringList files;
    // The entries are symbolic links; System adds those leading to sockets, pipes or nothing on
    // disk, which Files alone leaves out. A process that is gone gives an empty list, the same
    // answer as one that has nothing open.
    QDirIterator fds(QStringLiteral("/proc/%0/fd").arg(pid), QDir::Files | QDir::System);
    while (fds.hasNext())
        files.append(QFileInfo(fds.next()).symLinkTarget());
    return files;
}

// Each file of the folder with its size and modification time.
QStringList snapshot(const QString &folder)
{
    QStringList files;
    // Sorted by name, so that two listings of an unchanged folder compare equal. A file a.txt of
    // 4096 bytes modified one second after the epoch gives "a.txt 4096 1000".
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        files.append(QStringLiteral("%0 %1 %2")
                         .arg(file.fileName())
                         .arg(file.size())
                         .arg(file.lastModified().toMSecsSinceEpoch()));
    return files;
}

} // namespace

// The real program, started twice on one throw-away data folder, and the notice it shows.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() by name around each test function, cleanup() even when a
    // failed check made the test return early.
    void init();
    void cleanup();

    void secondInstanceLeavesTheOutboxAndNamesTheFirst();
    void lockOfAKilledInstanceDoesNotBlockTheNext();
    void noticeNamesTheRunningProcessAndClosesWhenAnswered();
    void noticeClosesWhenTheRunningInstanceEnds();
    void windowAndHeadlessRelayNeverShareAnOutbox();

private:
    // Null when the program could not be launched. The process belongs to the list below, so
    // callers must not delete it.
    QProcess *start(const QString &program = QStringLiteral(KESTRO_APP),
                    const QStringList &arguments = {});
    // An identifier and a password, without which the relay does not start.
    QStringList relayArguments() const;
    // start() sets XDG_DATA_HOME to the "data" part; the rest has to match the folders the program
    // itself makes under it.
    QString dataFolder() const
    {
        return home->filePath(QStringLiteral("data/KESTRO/KESTRO Internet"));
    }
    QString outbox() const { return dataFolder() + QStringLiteral("/outbox.sqlite"); }
    // Compares whole strings, so the path of the temporary folder must read as the kernel reports
    // it in /proc.
    bool outboxOpenIn(const QProcess *process) const
    {
        return openFiles(process->processId()).contains(outbox());
    }

    std::unique_ptr<QTemporaryDir> home;
    QList<QProcess *> processes;
};

void TestSingleInstance::init()
{
    // The assignment destroys the previous test's folder, whose processes cleanup() has already
    // ended.
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
}

void TestSingleInstance::cleanup()
{
    for (QProcess *process : std::as_const(processes)) {
        // SIGKILL also ends a process that a failed test left stopped.
        process->kill();
        process->waitForFinished();
        delete process;
    }
    processes.clear();
}

QStringList TestSingleInstance::relayArguments() const
{
    const QString path = home->filePath(QStringLiteral("password"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("secret\n");
    // Closing writes out the buffered bytes, which the relay reads by path once it is started.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {QStringLiteral("--identifier"), QStringLiteral("club"),
            QStringLiteral("--password-file"), path};
}

QProcess *TestSingleInstance::start(const QString &program, const QStringList &arguments)
{
    auto *process = new QProcess;
    // Recorded before the launch, so that cleanup() also frees a process that never started.
    processes.append(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // "DATA" makes XDG_DATA_HOME point to the folder "data" under home, which keeps the child away
    // from the user's own files.
    for (const char *name : {"DATA", "CONFIG", "CACHE"})
        environment.insert(QStringLiteral("XDG_%0_HOME").arg(QLatin1String(name)),
                           home->filePath(QString::fromLatin1(name).toLower()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    // Messages written on standard error are then found by readAll() too.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    // Started means launched, not ready: the tests go on to poll for the open outbox or a message.
    return process->waitForStarted() ? process : nullptr;
}

void TestSingleInstance::secondInstanceLeavesTheOutboxAndNamesTheFirst()
{
    QProcess *first = start();
    QVERIFY(first);
    // The second may start only once the first is this far, or it could be the one to win.
    QTRY_VERIFY_WITH_TIMEOUT(outboxOpenIn(first), 20000);
    // Held still, so that whatever changes in the folder now is the second one's doing.
    ::kill(static_cast<pid_t>(first->processId()), SIGSTOP);
    QTRY_VERIFY(processStopped(first->processId()));
    const QStringList before = snapshot(dataFolder());

    QProcess *second = start();
    QVERIFY(second);
    QByteArray output;
    const QByteArray naming = "is in use by process " + QByteArray::number(first->processId());
    // readAll() hands over each byte once, so the pieces are gathered: the message may arrive cut
    // in two.
    QTRY_VERIFY_WITH_TIMEOUT((output += second->readAll()).contains(naming), 20000);
    // Still running, it is waiting at its notice; this also gives the next check its meaning, as
    // an ended process has no file open.
    QCOMPARE(second->state(), QProcess::Running);
    QVERIFY(!outboxOpenIn(second));
    QCOMPARE(snapshot(dataFolder()), before);

    // Its notice goes with the first instance, and the program ends without having started.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 20000);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 1);
}

void TestSingleInstance::lockOfAKilledInstanceDoesNotBlockTheNext()
{
    QProcess *killed = start();
    QVERIFY(killed);
    QTRY_VERIFY_WITH_TIMEOUT(outboxOpenIn(killed), 20000);
    killed->kill();
    QVERIFY(killed->waitForFinished());
    // The killed program had no chance to tidy up. Without the file left behind, the next start
    // would prove nothing.
    QVERIFY(QFile::exists(dataFolder() + QStringLiteral("/instance.lock")));

    QProcess *next = start();
    QVERIFY(next);
    QTRY_VERIFY_WITH_TIMEOUT(outboxOpenIn(next), 20000);
    QVERIFY(!next->readAll().contains("is in use by process"));
}

void TestSingleInstance::noticeNamesTheRunningProcessAndClosesWhenAnswered()
{
    // Both locks are taken in this process, so the number expected in the notice is the test's
    // own.
    InstanceLock running(home->path());
    QVERIFY(running.acquire());
    InstanceLock refused(home->path());
    QVERIFY(!refused.acquire());

    AlreadyRunningWindow notice(&refused);
    PanelCloser answers(&notice);
    notice.show();
    QTRY_COMPARE(answers.seen,
                 QStringList{QStringLiteral("KESTRO Internet est déjà ouvert (processus %0) : "
                                            "fermez-le avant d'en ouvrir un autre.")
                                 .arg(QCoreApplication::applicationPid())});
    // The first lock is still held here, so it is the answer that closes the notice.
    QTRY_VERIFY(!notice.isVisible());
}

void TestSingleInstance::noticeClosesWhenTheRunningInstanceEnds()
{
    // Optional, so that the lock can be destroyed in mid-test while the notice lives on.
    std::optional<InstanceLock> running(std::in_place, home->path());
    QVERIFY(running->acquire());
    InstanceLock refused(home->path());
    QVERIFY(!refused.acquire());

    AlreadyRunningWindow notice(&refused);
    notice.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notice));
    auto *panel = notice.findChild<DialogBox *>();
    QVERIFY(panel && panel->isVisible());
    // The geometry is relative to the parent and rect() starts at 0,0: equal, they mean that the
    // panel covers the whole window.
    QCOMPARE(panel->geometry(), notice.rect());

    // Stands for the end of the other instance; nobody answers the panel this time.
    running.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!notice.isVisible(), 5000);
}

// The relay without a window takes the same lock: whichever comes second names the first and
// leaves the outbox alone.
void TestSingleInstance::windowAndHeadlessRelayNeverShareAnOutbox()
{
    QProcess *relay = start(QStringLiteral(KESTRO_RELAY), relayArguments());
    QVERIFY(relay);
    QTRY_VERIFY_WITH_TIMEOUT(outboxOpenIn(relay), 20000);
    QProcess *window = start();
    QVERIFY(window);
    QByteArray output;
    const QByteArray naming = "is in use by process " + QByteArray::number(relay->processId());
    QTRY_VERIFY_WITH_TIMEOUT((output += window->readAll()).contains(naming), 20000);
    QVERIFY(!outboxOpenIn(window));
    // SIGTERM, unlike kill(), lets the relay end by itself, hence the exit code of 0.
    relay->terminate();
    QVERIFY(relay->waitForFinished());
    QCOMPARE(relay->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window->state(), QProcess::NotRunning, 20000);

    // Now the other way round. The earlier QProcess objects stay in the list for cleanup().
    window = start();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(outboxOpenIn(window), 20000);
    relay = start(QStringLiteral(KESTRO_RELAY), relayArguments());
    QVERIFY(relay);
    // With no window to wait in, a refused relay ends at once with code 1.
    QVERIFY(relay->waitForFinished());
    QCOMPARE(relay->exitCode(), 1);
    QVERIFY(relay->readAll().contains(
        QStringLiteral("utilisé par le processus %1").arg(window->processId()).toUtf8()));
}

// This macro makes a QApplication, which the two notice tests need for their widgets.
QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
