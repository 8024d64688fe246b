#pragma once

#include "log/dayjournal.h"
#include "relay/relaystate.h"

#include <QObject>
#include <QString>
#include <QTimer>

class Relay;
class ServiceNotifier;

// What a relay without a window tells: the relay's lines, a status line at each change of its
// link or of the site's answers, and the counters every minute, in the day journal and on the
// standard output, in the log's format or, when that is the service manager's journal, each line
// at its priority; the status line also goes to the service manager.
class ServiceLog : public QObject
{
    Q_OBJECT
public:
    ServiceLog(Relay *relay, ServiceNotifier *notifier, bool toJournal, QObject *parent = nullptr);
    ~ServiceLog() override;

    // The relay has started: its state is told from now on.
    void start();

    void print(const QString &text);
    void warn(const QString &text);
    // A line for debugging: in the journal at its lowest priority.
    void detail(const QString &text);
    // Said in the status line too, until the relay stops.
    void note(const QString &text);

private:
    void stateChanged(const RelayState &state);
    void relayLogged(const QString &text, bool isDetail);
    // The status line as the journal tells it, and as the service manager shows it.
    QString statusLine(const RelayState &state) const;
    QString managerStatus(const RelayState &state) const;
    QString composedStatus(const RelayState &state, bool lasting) const;
    void append(const QString &line);

    Relay *relay;
    ServiceNotifier *notifier;
    bool toJournal;
    DayJournal journal;
    QString lastWarning;
    QString noted;
    RelayState shown;
    QString lastLine;
    bool anyShown = false;
    bool started = false;
    QTimer flushTimer;
    QTimer countersTimer;
    // The service manager's status follows the counters, a few times a second at most.
    QTimer statusTimer;
};
