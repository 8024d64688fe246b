#include "process/stopsignals.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <windows.h>

// The end of the session, played to a child process as the system plays it: each of its top-level
// windows is asked whether the session may end, then told whether it ends; once they have all
// answered, the system ends the process if it has not ended. The console's control events are left
// to a real Windows: Wine cannot send them to a program run from a pipe.
class tst_StopSignals : public QObject
{
    Q_OBJECT

private slots:
    void sessionEnd_data();
    void sessionEnd();
};

namespace {

const char childArgument[] = "--session-child";
// Long enough for an end that does not wait for the stop to come before it is through.
const unsigned long stopMilliseconds = 500;
// The status of a child ended by the test, as the system ends one that outlives its answers.
const UINT endedBySystem = 137;
const UINT answerMilliseconds = 10000;

// A Qt window, and one of the system's that answers at once (as the tray icon's does); the stop
// marks its start and its end in the file. Prints both windows' handles.
int runChild(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QFile marks(QString::fromLocal8Bit(argv[2]));
    if (!marks.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 2;
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &app, [&marks](int signalNumber) {
        marks.write("stopping " + QByteArray::number(signalNumber) + '\n');
        QThread::msleep(stopMilliseconds);
        marks.write("stopped\n");
        QCoreApplication::quit();
    });
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app,
                     [&marks] { marks.write("closed\n"); });
    QWindow window;
    window.resize(40, 40);
    window.show();
    const HWND plain = CreateWindowExW(0, L"STATIC", L"kestro", WS_OVERLAPPED, 0, 0, 10, 10,
                                       nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(window.winId()),
                static_cast<unsigned long long>(reinterpret_cast<quintptr>(plain)));
    std::fflush(stdout);
    return app.exec();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

void tst_StopSignals::sessionEnd_data()
{
    QTest::addColumn<bool>("ending");
    QTest::addColumn<bool>("qtWindowFirst");

    QTest::newRow("the session ends, the Qt window told first") << true << true;
    // The other window's answer comes first: the process must not wait for the system to end it.
    QTest::newRow("the session ends, the Qt window told last") << true << false;
    // Another program refused: the session goes on, and so does the process.
    QTest::newRow("the end was called off") << false << true;
}

void tst_StopSignals::sessionEnd()
{
    QFETCH(bool, ending);
    QFETCH(bool, qtWindowFirst);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString marks = folder.filePath(QStringLiteral("marks"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(childArgument), marks});
    while (!child.canReadLine())
        QVERIFY2(child.waitForReadyRead(answerMilliseconds), child.readAllStandardError());
    const QList<QByteArray> handles = child.readLine().trimmed().split(' ');
    QCOMPARE(handles.size(), 2);
    const HWND qtWindow = reinterpret_cast<HWND>(quintptr(handles.at(0).toULongLong()));
    const HWND plain = reinterpret_cast<HWND>(quintptr(handles.at(1).toULongLong()));
    const QList<HWND> windows =
        qtWindowFirst ? QList<HWND>{qtWindow, plain} : QList<HWND>{plain, qtWindow};

    // Asked: yes, and nothing stops or closes yet, since the session may still go on.
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        QVERIFY(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                    answerMilliseconds, &answer));
        QCOMPARE(answer, DWORD_PTR(TRUE));
    }
    QCOMPARE(contents(marks), QByteArray());

    // A window of a process that has ended gives no answer.
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, ending ? TRUE : FALSE, ENDSESSION_LOGOFF,
                            SMTO_NORMAL, answerMilliseconds, &answer);
    }
    if (!ending) {
        DWORD_PTR answer = 0;
        QVERIFY(
            SendMessageTimeoutW(qtWindow, WM_NULL, 0, 0, SMTO_NORMAL, answerMilliseconds, &answer));
        QCOMPARE(child.state(), QProcess::Running);
        QCOMPARE(contents(marks), QByteArray());
        child.kill();
        QVERIFY(child.waitForFinished(answerMilliseconds));
        return;
    }
    // Every window has answered: what the process has not done by now is cut short.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(child.processId()))) {
        TerminateProcess(process, endedBySystem);
        CloseHandle(process);
    }
    QVERIFY(child.waitForFinished(answerMilliseconds));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(contents(marks), "stopping " + QByteArray::number(SIGTERM) + "\nstopped\n");
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], childArgument) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_StopSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stopsignals_windows.moc"
