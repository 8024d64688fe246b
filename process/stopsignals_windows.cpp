#include "stopsignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <windows.h>

// The console's control events (Ctrl-C, Ctrl-Break, its window closed, the session's end for a
// console program) and, for a program with windows, the session's end. Both arrive where the
// process may end as soon as they are handled: the console's in a thread of the system's, which
// ends the process once its handler returns; the window's in the event loop, where the system
// ends the process once each of its top-level windows has answered WM_ENDSESSION. Some of those
// are not Qt's (the tray icon's) and answer at once, even while the stop waits, so the process
// cannot count on anything after its own answer: the stop is made in full before it, then the
// process ends itself.
struct StopSignals::Source : QAbstractNativeEventFilter
{
    explicit Source(StopSignals *owner)
        : owner(owner)
    {}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    using Result = qintptr;
#else
    using Result = long;
#endif
    bool nativeEventFilter(const QByteArray &type, void *message, Result *result) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        switch (msg->message) {
        case WM_QUERYENDSESSION:
            // Qt's own answer closes every window, which stops the relay although another
            // program may still call the end off; nothing here needs to keep the session.
            *result = TRUE;
            return true;
        case WM_ENDSESSION:
            // Every top-level window gets it; the first one stops the process.
            if (msg->wParam && !sessionEnded) {
                sessionEnded = true;
                emit owner->received(SIGTERM);
                std::fflush(nullptr);
                TerminateProcess(GetCurrentProcess(), 0);
            }
            return false;
        default:
            return false;
        }
    }

    StopSignals *owner;
    bool sessionEnded = false;
    bool consoleHandled = false;
    bool filterInstalled = false;
};

namespace {

// Guards `current` against a control event that arrives while the object goes.
std::mutex currentMutex;
StopSignals *current = nullptr;
// Set once the object that handled the events is gone, which is when the stop is through.
HANDLE gone = nullptr;

BOOL WINAPI onConsoleControl(DWORD event)
{
    int signalNumber = SIGTERM;
    bool endsProcess = true;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        signalNumber = SIGINT;
        endsProcess = false;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    {
        const std::lock_guard<std::mutex> lock(currentMutex);
        if (!current)
            return FALSE;
        StopSignals *target = current;
        QMetaObject::invokeMethod(
            target, [target, signalNumber] { emit target->received(signalNumber); },
            Qt::QueuedConnection);
    }
    // The system ends the process as this returns, or after its own time limit.
    if (endsProcess)
        WaitForSingleObject(gone, INFINITE);
    return TRUE;
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , source(std::make_unique<Source>(this))
{
    {
        const std::lock_guard<std::mutex> lock(currentMutex);
        current = this;
    }
    if (!gone)
        gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(gone);
    source->consoleHandled = gone && SetConsoleCtrlHandler(onConsoleControl, TRUE);
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->installNativeEventFilter(source.get());
        source->filterInstalled = true;
    }
}

StopSignals::~StopSignals()
{
    if (source->filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(source.get());
    if (source->consoleHandled)
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
    {
        const std::lock_guard<std::mutex> lock(currentMutex);
        current = nullptr;
    }
    SetEvent(gone);
}

bool StopSignals::isActive() const
{
    return source->consoleHandled && source->filterInstalled;
}
