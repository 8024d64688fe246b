#include "keepalive.h"

#include <winsock2.h>

#include <mstcpip.h>

namespace {

// TCP_KEEPCNT of Windows 10's headers, which MinGW's lack; older systems refuse it and keep
// their own count of ten probes.
constexpr int probeCountOption = 16;

} // namespace

namespace KeepAlive {

bool enable(qintptr descriptor, int idleSeconds, int intervalSeconds, int probes)
{
    const auto socket = static_cast<SOCKET>(descriptor);
    tcp_keepalive settings = {};
    settings.onoff = 1;
    settings.keepalivetime = ULONG(idleSeconds) * 1000;
    settings.keepaliveinterval = ULONG(intervalSeconds) * 1000;
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
                   nullptr, nullptr) != 0)
        return false;
    const DWORD count = DWORD(probes);
    ::setsockopt(socket, IPPROTO_TCP, probeCountOption, reinterpret_cast<const char *>(&count),
                 sizeof count);
    return true;
}

} // namespace KeepAlive
