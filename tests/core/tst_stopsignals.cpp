#include "process/stopsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <thread>
#include <unistd.h>

class tst_StopSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalReachesTheEventLoop_data();
    void signalReachesTheEventLoop();
    void signalFloodNeverBlocksTheProcess();
    void previousHandlingComesBackWhenItGoes_data();
    void previousHandlingComesBackWhenItGoes();
};

void tst_StopSignals::signalReachesTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("fromAnotherThread");

    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGINT") << SIGINT << false;
    QTest::newRow("SIGHUP") << SIGHUP << false;
    // The kernel hands a process's signal to any of its threads.
    QTest::newRow("SIGTERM to a worker thread") << SIGTERM << true;
}

void tst_StopSignals::signalReachesTheEventLoop()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, fromAnotherThread);

    StopSignals stopSignals;
    QVERIFY(stopSignals.isActive());
    QSignalSpy received(&stopSignals, &StopSignals::received);
    if (fromAnotherThread) {
        std::thread worker([signalNumber] {
            sigset_t all;
            sigemptyset(&all);
            pthread_sigmask(SIG_SETMASK, &all, nullptr);
            ::raise(signalNumber);
        });
        worker.join();
    } else {
        ::raise(signalNumber);
    }

    QVERIFY(received.wait(5000));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().at(0).toInt(), signalNumber);
}

// Each signal writes a byte to the pipe; while the event loop does not read it, the pipe fills.
// A handler that waited for room would then hang the process for good.
void tst_StopSignals::signalFloodNeverBlocksTheProcess()
{
    StopSignals stopSignals;
    QSignalSpy received(&stopSignals, &StopSignals::received);
    for (int i = 0; i < 100000; ++i)
        ::raise(SIGTERM);
    // One reading empties the pipe.
    QVERIFY(received.wait(5000));
    QVERIFY(received.size() < 100000);

    received.clear();
    ::raise(SIGINT);
    QVERIFY(received.wait(5000));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().at(0).toInt(), SIGINT);
}

void tst_StopSignals::previousHandlingComesBackWhenItGoes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("ignoredBefore");
    QTest::addColumn<bool>("handledWhileThere");

    QTest::newRow("SIGTERM ignored") << SIGTERM << true << true;
    QTest::newRow("SIGINT by default") << SIGINT << false << true;
    QTest::newRow("SIGHUP by default") << SIGHUP << false << true;
    // As under nohup: the process was asked to outlive its terminal.
    QTest::newRow("SIGHUP ignored") << SIGHUP << true << false;
}

// Left in place, the handler would write into a closed pipe, and the signal would do nothing.
void tst_StopSignals::previousHandlingComesBackWhenItGoes()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, ignoredBefore);
    QFETCH(bool, handledWhileThere);

    struct sigaction before = {};
    before.sa_handler = ignoredBefore ? SIG_IGN : SIG_DFL;
    struct sigaction saved = {};
    QCOMPARE(::sigaction(signalNumber, &before, &saved), 0);
    {
        StopSignals stopSignals;
        QVERIFY(stopSignals.isActive());
        struct sigaction during = {};
        ::sigaction(signalNumber, nullptr, &during);
        QCOMPARE(during.sa_handler != before.sa_handler, handledWhileThere);
        if (!handledWhileThere) {
            QSignalSpy received(&stopSignals, &StopSignals::received);
            ::raise(signalNumber);
            ::raise(SIGINT);
            QVERIFY(received.wait(5000));
            QCOMPARE(received.size(), 1);
            QCOMPARE(received.first().at(0).toInt(), int(SIGINT));
        }
    }
    struct sigaction after = {};
    ::sigaction(signalNumber, nullptr, &after);
    QVERIFY(after.sa_handler == before.sa_handler);
    ::sigaction(signalNumber, &saved, nullptr);
}

QTEST_GUILESS_MAIN(tst_StopSignals)
#include "tst_stopsignals.moc"
