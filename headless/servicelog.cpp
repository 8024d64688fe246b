#include "servicelog.h"

#include "relay/relay.h"
#include "relay/statusline.h"
#include "servicenotifier.h"
#include "text/oneline.h"

#include <QDateTime>
#include <QtDebug>

namespace {

const int flushMilliseconds = 50;
const int countersMilliseconds = 60 * 1000;
const int statusMilliseconds = 250;

} // namespace

ServiceLog::ServiceLog(Relay *relay, ServiceNotifier *notifier, QObject *parent)
    : QObject(parent)
    , relay(relay)
    , notifier(notifier)
{
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(flushMilliseconds);
    connect(&flushTimer, &QTimer::timeout, this, [this] { journal.flush(); });

    countersTimer.setInterval(countersMilliseconds);
    connect(&countersTimer, &QTimer::timeout, this,
            [this] { print(StatusLine::counters(this->relay->state())); });
    countersTimer.start();

    statusTimer.setSingleShot(true);
    statusTimer.setInterval(statusMilliseconds);
    connect(&statusTimer, &QTimer::timeout, this,
            [this] { this->notifier->status(statusLine(this->relay->state())); });

    connect(relay, &Relay::logged, this, &ServiceLog::print);
    connect(relay, &Relay::stateChanged, this, &ServiceLog::stateChanged);
    connect(relay, &Relay::alertRaised, this,
            [this](Relay::Alert, const QString &text) { warn(text); });
    stateChanged(relay->state());
}

ServiceLog::~ServiceLog()
{
    journal.flush();
}

void ServiceLog::print(const QString &text)
{
    const QString line = oneLine(text);
    qDebug().noquote() << line;
    append(line);
}

void ServiceLog::warn(const QString &text)
{
    const QString line = oneLine(text);
    qWarning().noquote() << line;
    append(line);
}

void ServiceLog::append(const QString &line)
{
    const QDateTime now = QDateTime::currentDateTime();
    journal.append(now,
                   now.time().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') + line);
    if (!flushTimer.isActive())
        flushTimer.start();
}

void ServiceLog::stateChanged(const RelayState &state)
{
    if (!statusTimer.isActive())
        statusTimer.start();
    // The same changes as those the window shows at once; the counters wait for their line.
    if (anyShown && state.link == shown.link && state.site == shown.site &&
        state.host == shown.host && state.port == shown.port &&
        state.failingPages == shown.failingPages)
        return;
    shown = state;
    // Two states may read alike, the site's first answer after none, say: said once.
    const QString line = statusLine(state);
    if (line == lastLine)
        return;
    anyShown = true;
    lastLine = line;
    print(line);
    notifier->status(line);
}

QString ServiceLog::statusLine(const RelayState &state) const
{
    const QDateTime now = QDateTime::currentDateTime();
    QStringList parts{QStringLiteral("Serveur KESTRO : %0").arg(StatusLine::link(state)),
                      StatusLine::site(state, now)};
    const QString reconnection = StatusLine::reconnection(state, now);
    if (!reconnection.isEmpty())
        parts.append(reconnection);
    return parts.join(QStringLiteral(" · "));
}
