/*
 * Checks that a password written through one PasswordStore is found by another, and that an absent
 * one is reported as NotFound. Each test removes the stored entry first, then waits for the
 * store's signal before it looks at the result. The round trip also looks the entry up directly
 * with the Windows API, without the class under test.
 */
#include "settings/identity.h"
#include "settings/passwordstore.h"
#include "storedpassword.h"

#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

// Needs the types of windows.h.
#include <wincred.h>

// The password in the Windows credential store, under the application's name: what one run
// writes, the next reads, whatever its characters.
class TestPasswordStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writtenPasswordIsReadByTheNextRun_data();
    void writtenPasswordIsReadByTheNextRun();
    void nothingStoredIsNotFoundRatherThanAFailure();
};

void TestPasswordStore::initTestCase()
{
    applyApplicationIdentity();
}

void TestPasswordStore::writtenPasswordIsReadByTheNextRun_data()
{
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << QStringLiteral("demo2024");
    QTest::newRow("accents, quotes and symbols")
        << QStringLiteral("Tir à l'arc & co = 100% +#1 \"ô\"");
    // 500 characters take 1000 bytes in UTF-16.
    QTest::newRow("long") << QString(500, QLatin1Char('k'));
}

void TestPasswordStore::writtenPasswordIsReadByTheNextRun()
{
    QFETCH(QString, password);
    forgetStoredPassword();
    {
        // The scope destroys the writing store before the next one reads, so the password cannot
        // come from a member of the object that wrote it.
        PasswordStore store;
        QSignalSpy written(&store, &PasswordStore::writeFinished);
        store.write(password);
        QVERIFY(written.wait(10000));
        QVERIFY2(written.first().at(0).toBool(), qPrintable(written.first().at(1).toString()));
    }
    PCREDENTIALW entry = nullptr;
    QVERIFY(CredReadW(L"KESTRO Internet", CRED_TYPE_GENERIC, 0, &entry));
    // CredReadW allocates the entry, which the caller must release with CredFree. Only its
    // presence under this name and type is checked here.
    CredFree(entry);
    PasswordStore next;
    QSignalSpy read(&next, &PasswordStore::readFinished);
    next.read();
    QVERIFY(read.wait(10000));
    QCOMPARE(read.first().at(0).value<PasswordStore::ReadResult>(), PasswordStore::Found);
    // Compared without printing either: no password in the output.
    QVERIFY(read.first().at(1).toString() == password);
}

void TestPasswordStore::nothingStoredIsNotFoundRatherThanAFailure()
{
    forgetStoredPassword();
    PasswordStore store;
    QSignalSpy read(&store, &PasswordStore::readFinished);
    store.read();
    QVERIFY(read.wait(10000));
    QCOMPARE(read.first().at(0).value<PasswordStore::ReadResult>(), PasswordStore::NotFound);
}

QTEST_GUILESS_MAIN(TestPasswordStore)
#include "tst_passwordstore_windows.moc"
