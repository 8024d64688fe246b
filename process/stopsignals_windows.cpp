#include "stopsignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <csignal>
#include <mutex>
#include <windows.h>

// The console's control events (Ctrl-C, Ctrl-Break, its window closed, the session's end for a
// console program) and, for a program with windows, WM_ENDSESSION. Both arrive where the process
// may end as soon as they are handled: the console's in a thread of the system's, which ends the
// process once its handler returns; the window's in the event loop, which the session ends once
// the message is answered. So both wait until the stop is through.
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
    bool nativeEventFilter(const QByteArray &type, void *message, Result *) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        // Emitted at once: the session does not run the event loop again after this message.
        // Every top-level window gets it; the first one stops the process.
        if (type == "windows_generic_MSG" && msg->message == WM_ENDSESSION && msg->wParam &&
            !sessionEnded) {
            sessionEnded = true;
            emit owner->received(SIGTERM);
        }
        // Qt's own handling follows, which tells the application it is about to quit.
        return false;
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
