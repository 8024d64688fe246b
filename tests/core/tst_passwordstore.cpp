/*
 * Runs PasswordStore against a real keyring that is held up, so that its answers come later than
 * the store's time-out. Each test first puts the keyring in a known state with jobs of its own,
 * then pauses it, asks the store, waits for the slow signal and resumes. A late answer must still
 * arrive through readFinished or writeFinished, with its true result.
 */
#include "keyringpause.h"
#include "qtkeychain.h"
#include "settings/identity.h"
#include "settings/passwordstore.h"
#include "settings/settingskeys.h"

#include <QSignalSpy>
#include <QTest>

#include <utility>

namespace {

// Far more than a running keyring takes, and more than the store's own time-out.
constexpr int answerMs = PasswordStore::timeoutMs + 5000;

// Sets the keyring up without the class under test.
void runJob(QKeychain::Job *job)
{
    QSignalSpy finished(job, &QKeychain::Job::finished);
    // The job's error is read after it has finished, so it must not delete itself; it is deleted
    // at the end instead.
    job->setAutoDelete(false);
    job->setKey(SettingsKeys::passwordEntry);
    job->start();
    QVERIFY(finished.wait(answerMs));
    // EntryNotFound passes because forget() may run with nothing stored.
    QVERIFY2(job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound,
             qPrintable(job->errorString()));
    delete job;
}

void keep(const QString &password)
{
    auto *job = new QKeychain::WritePasswordJob(QCoreApplication::applicationName());
    job->setTextData(password);
    runJob(job);
}

void forget()
{
    runJob(new QKeychain::DeletePasswordJob(QCoreApplication::applicationName()));
}

// A read that brings no password gives a text in angle brackets, so that the caller's comparison
// shows which step went wrong.
QString readWith(PasswordStore &store)
{
    QSignalSpy read(&store, &PasswordStore::readFinished);
    store.read();
    if (!read.wait(answerMs))
        return QStringLiteral("<no answer>");
    if (read.first().at(0).value<PasswordStore::ReadResult>() != PasswordStore::Found)
        return QStringLiteral("<not found>");
    return read.first().at(1).toString();
}

} // namespace

class TestPasswordStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lateReadAnswerIsDeliveredNotTurnedIntoAFailure_data();
    void lateReadAnswerIsDeliveredNotTurnedIntoAFailure();
    void writesBehindAStalledKeyringAllLandInOrder();
};

void TestPasswordStore::initTestCase()
{
    applyApplicationIdentity();
}

void TestPasswordStore::lateReadAnswerIsDeliveredNotTurnedIntoAFailure_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<PasswordStore::ReadResult>("result");
    QTest::newRow("password stored") << QStringLiteral("s3cret é:;") << PasswordStore::Found;
    QTest::newRow("nothing stored") << QString() << PasswordStore::NotFound;
}

void TestPasswordStore::lateReadAnswerIsDeliveredNotTurnedIntoAFailure()
{
    QFETCH(QString, stored);
    QFETCH(PasswordStore::ReadResult, result);
    // Null, not empty, marks the row with nothing stored; the entry is then removed, so that one
    // left by an earlier run is not found.
    if (stored.isNull())
        forget();
    else
        keep(stored);

    PasswordStore store;
    QSignalSpy slow(&store, &PasswordStore::readSlow);
    QSignalSpy read(&store, &PasswordStore::readFinished);
    QSignalSpy writeSlow(&store, &PasswordStore::writeSlow);
    KeyringPause pause;
    QVERIFY2(pause.paused(), qPrintable(pause.error()));
    // The read starts only once the pause has taken hold; an earlier one could be answered in
    // time, and readSlow would not come.
    QTRY_VERIFY(pause.stopped());

    store.read();
    QVERIFY(slow.wait(answerMs));
    QCOMPARE(read.count(), 0);
    pause.resume();

    QVERIFY(read.wait(answerMs));
    QCOMPARE(read.count(), 1);
    QCOMPARE(read.first().at(0).value<PasswordStore::ReadResult>(), result);
    // A null QString equals an empty one, so this also holds for the row with nothing stored.
    QCOMPARE(read.first().at(1).toString(), stored);
    QCOMPARE(read.first().at(2).toString(), QString());
    QCOMPARE(slow.count(), 1);
    QCOMPARE(writeSlow.count(), 0);
}

// As when the user saves twice while the keyring waits to be unlocked.
void TestPasswordStore::writesBehindAStalledKeyringAllLandInOrder()
{
    keep(QStringLiteral("ancien"));
    PasswordStore store;
    QSignalSpy readSlow(&store, &PasswordStore::readSlow);
    QSignalSpy writeSlow(&store, &PasswordStore::writeSlow);
    QSignalSpy written(&store, &PasswordStore::writeFinished);
    QCOMPARE(readWith(store), QStringLiteral("ancien"));

    KeyringPause pause;
    QVERIFY2(pause.paused(), qPrintable(pause.error()));
    QTRY_VERIFY(pause.stopped());
    store.write(QStringLiteral("premier"));
    QVERIFY(writeSlow.wait(answerMs));
    // Asked while the first write is still unanswered, so that two are pending at once; each must
    // bring its own writeSlow.
    store.write(QStringLiteral("second"));
    QVERIFY(writeSlow.wait(answerMs));
    QCOMPARE(written.count(), 0);
    // The read answered promptly, more than timeoutMs ago: it must not be announced as slow.
    QCOMPARE(readSlow.count(), 0);
    pause.resume();

    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 2, answerMs);
    for (const QList<QVariant> &answer : std::as_const(written))
        QVERIFY2(answer.at(0).toBool(), qPrintable(answer.at(1).toString()));
    QCOMPARE(writeSlow.count(), 2);
    // The value left shows the order: had the first write landed last, this would read "premier".
    QCOMPARE(readWith(store), QStringLiteral("second"));
}

QTEST_GUILESS_MAIN(TestPasswordStore)
#include "tst_passwordstore.moc"
