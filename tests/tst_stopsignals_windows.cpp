#include "process/stopsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <windows.h>

// The end of the session, as the system tells each top-level window. The console's control
// events are left to a real Windows: Wine cannot send them to a program run from a pipe.
class tst_StopSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionEnd_data();
    void sessionEnd();

private:
    HWND windows[2] = {};
};

namespace {

// How many WM_ENDSESSION the windows got, after the event loop's filters.
int delivered = 0;

LRESULT CALLBACK countingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ENDSESSION)
        ++delivered;
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void tst_StopSignals::initTestCase()
{
    // Plain windows of the system's, in this thread: their messages go through Qt's event loop.
    for (HWND &each : windows) {
        each = CreateWindowExW(0, L"STATIC", L"kestro", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        QVERIFY(each);
        SetWindowLongPtrW(each, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&countingProcedure));
    }
}

void tst_StopSignals::cleanupTestCase()
{
    for (HWND each : windows)
        DestroyWindow(each);
}

void tst_StopSignals::sessionEnd_data()
{
    QTest::addColumn<bool>("ending");
    QTest::addColumn<int>("windowCount");
    QTest::addColumn<int>("expected");

    QTest::newRow("the session ends") << true << 1 << 1;
    // Every top-level window of the process is told; the process stops once.
    QTest::newRow("the session ends, two windows") << true << 2 << 1;
    // Another program refused: the session goes on, and so does the process.
    QTest::newRow("the end was called off") << false << 2 << 0;
}

void tst_StopSignals::sessionEnd()
{
    QFETCH(bool, ending);
    QFETCH(int, windowCount);
    QFETCH(int, expected);

    StopSignals stopSignals;
    QVERIFY(stopSignals.isActive());
    QSignalSpy received(&stopSignals, &StopSignals::received);
    delivered = 0;
    for (int i = 0; i < windowCount; ++i)
        QVERIFY(PostMessageW(windows[i], WM_ENDSESSION, ending ? TRUE : FALSE, ENDSESSION_LOGOFF));
    // Qt's own handling follows the stop's: the messages still reach the windows.
    QTRY_COMPARE(delivered, windowCount);

    QCOMPARE(received.size(), expected);
    if (expected)
        QCOMPARE(received.first().at(0).toInt(), SIGTERM);
}

QTEST_GUILESS_MAIN(tst_StopSignals)
#include "tst_stopsignals_windows.moc"
