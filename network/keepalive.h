#pragma once

#include <QtGlobal>

// TCP keep-alive on an open socket: after `idleSeconds` without anything received, a probe every
// `intervalSeconds`; once `probes` of them go unanswered, the system ends the connection with an
// error. One implementation per platform, chosen by the build.
namespace KeepAlive {

// False when the system refuses one of the settings.
bool enable(qintptr descriptor, int idleSeconds, int intervalSeconds, int probes);

} // namespace KeepAlive
