#include "keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

bool set(qintptr descriptor, int level, int option, int value)
{
    return ::setsockopt(static_cast<int>(descriptor), level, option, &value, sizeof value) == 0;
}

} // namespace

namespace KeepAlive {

bool enable(qintptr descriptor, int idleSeconds, int intervalSeconds, int probes)
{
    return set(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) &&
           set(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds) &&
           set(descriptor, IPPROTO_TCP, TCP_KEEPCNT, probes) &&
           set(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1);
}

} // namespace KeepAlive
