#include "stopwait.h"

#include <windows.h>

namespace {

// Set by a stop request or by end(); the process has one site.
HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    SetEvent(stopped);
    return TRUE;
}

} // namespace

StopWait::StopWait()
{
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void StopWait::wait()
{
    WaitForSingleObject(stopped, INFINITE);
}

void StopWait::end()
{
    SetEvent(stopped);
}
