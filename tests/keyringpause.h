#pragma once

#include "processstate.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <unistd.h>

// Stops the process that serves the session's Secret Service, as a keyring waiting to be
// unlocked or a stalled bus would look: calls to it queue up unanswered until resume().
class KeyringPause
{
public:
    KeyringPause()
    {
        const auto reply = QDBusConnection::sessionBus().interface()->servicePid(
            QStringLiteral("org.freedesktop.secrets"));
        if (!reply.isValid()) {
            problem = reply.error().message();
            return;
        }
        const auto owner = static_cast<pid_t>(reply.value());
        // Stopping ourselves would hang the test for good.
        if (owner <= 0 || owner == getpid()) {
            problem = QStringLiteral("no separate process serves the keyring");
            return;
        }
        if (kill(owner, SIGSTOP) != 0) {
            problem = QString::fromLocal8Bit(strerror(errno));
            return;
        }
        pid = owner;
    }
    // A failing test returns early; the keyring must not stay stopped for the next one.
    ~KeyringPause() { resume(); }

    KeyringPause(const KeyringPause &) = delete;
    KeyringPause &operator=(const KeyringPause &) = delete;

    bool paused() const { return pid > 0; }
    QString error() const { return problem; }

    // SIGSTOP takes effect asynchronously; this tells when the process has actually stopped.
    bool stopped() const { return paused() && processStopped(pid); }

    void resume()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
        pid = 0;
    }

private:
    pid_t pid = 0;
    QString problem;
};
