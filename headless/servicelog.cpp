#include "servicelog.h"

#include "log/journal.h"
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

ServiceLog::ServiceLog(Relay *relay, ServiceNotifier *notifier, bool toJournal, QObject *parent)
    : QObject(parent)
    , relay(relay)
    , notifier(notifier)
    , toJournal(toJournal)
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
            [this] { this->notifier->status(managerStatus(this->relay->state())); });

    connect(relay, &Relay::logged, this, &ServiceLog::relayLogged);
    connect(relay, &Relay::stateChanged, this, &ServiceLog::stateChanged);
    connect(relay, &Relay::alertRaised, this,
            [this](Relay::Alert, const QString &text) { warn(text); });
}

void ServiceLog::start()
{
    started = true;
    stateChanged(relay->state());
}

ServiceLog::~ServiceLog()
{
    journal.flush();
}

void ServiceLog::relayLogged(const QString &text, bool isDetail)
{
    if (isDetail)
        detail(text);
    else
        print(text);
}

void ServiceLog::print(const QString &text)
{
    const QString line = oneLine(text);
    // An alert that the relay also writes in the log is said once, as a warning.
    if (line == lastWarning) {
        lastWarning.clear();
        return;
    }
    if (toJournal)
        Journal::write(Journal::Priority::Info, line);
    else
        qDebug().noquote() << line;
    append(line);
}

void ServiceLog::warn(const QString &text)
{
    const QString line = oneLine(text);
    lastWarning = line;
    if (toJournal)
        Journal::write(Journal::Priority::Warning, line);
    else
        qWarning().noquote() << line;
    append(line);
}

void ServiceLog::detail(const QString &text)
{
    if (!toJournal) {
        print(text);
        return;
    }
    const QString line = oneLine(text);
    Journal::write(Journal::Priority::Debug, line);
    append(line);
}

void ServiceLog::note(const QString &text)
{
    noted = oneLine(text);
    print(noted);
    notifier->status(managerStatus(relay->state()));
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
    if (!started)
        return;
    if (!statusTimer.isActive())
        statusTimer.start();
    // The same changes as those the window shows at once; the counters wait for their line. A
    // line that said posts were on their way is followed by the one that says all are through.
    const bool through = shown.waiting > 0 && state.waiting == 0;
    if (anyShown && state.link == shown.link && state.site == shown.site &&
        state.host == shown.host && state.port == shown.port &&
        state.failingLines == shown.failingLines && !through)
        return;
    shown = state;
    // Two states may read alike, the site's first answer after none, say: said once.
    const QString line = statusLine(state);
    if (line == lastLine)
        return;
    anyShown = true;
    lastLine = line;
    print(line);
    notifier->status(managerStatus(state));
}

QString ServiceLog::statusLine(const RelayState &state) const
{
    return composedStatus(state, false);
}

QString ServiceLog::managerStatus(const RelayState &state) const
{
    return composedStatus(state, true);
}

// What the journal said once stays in the service manager's status: why no server is heard,
// that the relay followed another server.
QString ServiceLog::composedStatus(const RelayState &state, bool lasting) const
{
    const QDateTime now = QDateTime::currentDateTime();
    QStringList parts{QStringLiteral("Serveur KESTRO : %0").arg(StatusLine::link(state))};
    if (lasting && !state.discoveryProblem.isEmpty() && state.link != RelayState::Link::Connected)
        parts.append(state.discoveryProblem);
    if (lasting && !noted.isEmpty())
        parts.append(noted);
    parts.append(StatusLine::site(state, now));
    const QString reconnection = StatusLine::reconnection(state, now);
    if (!reconnection.isEmpty())
        parts.append(reconnection);
    return parts.join(QStringLiteral(" · "));
}
