#include "servicenotifier.h"

#include "text/oneline.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    // Twice in each period, so that one late tick is not taken for a hung relay.
    watchdog.setInterval(int(std::max<uint64_t>(1, usec / 2000)));
    connect(&watchdog, &QTimer::timeout, this, [this] { send(QStringLiteral("WATCHDOG=1")); });
    watchdog.start();
}

void ServiceNotifier::ready()
{
    send(QStringLiteral("READY=1"));
}

void ServiceNotifier::status(const QString &line)
{
    send(QStringLiteral("STATUS=") + oneLine(line));
}

void ServiceNotifier::stopping()
{
    watchdog.stop();
    send(QStringLiteral("STOPPING=1"));
}

void ServiceNotifier::send(const QString &state)
{
    sd_notify(0, state.toUtf8().constData());
}
