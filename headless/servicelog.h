#pragma once

#include "log/dayjournal.h"
#include "relay/relaystate.h"

#include <QObject>
#include <QString>
#include <QTimer>

class Relay;
class ServiceNotifier;

// What a relay without a window tells: the relay's lines, a status line at each change of its
// link or of the site's answers, and the counters every minute, on the standard output in the
// log's format and in the day journal; the status line also goes to the service manager.
class ServiceLog : public QObject
{
    Q_OBJECT
public:
    ServiceLog(Relay *relay, ServiceNotifier *notifier, QObject *parent = nullptr);
    ~ServiceLog() override;

    void print(const QString &text);
    void warn(const QString &text);

private:
    void stateChanged(const RelayState &state);
    QString statusLine(const RelayState &state) const;
    void append(const QString &line);

    Relay *relay;
    ServiceNotifier *notifier;
    DayJournal journal;
    RelayState shown;
    QString lastLine;
    bool anyShown = false;
    QTimer flushTimer;
    QTimer countersTimer;
    // The service manager's status follows the counters, a few times a second at most.
    QTimer statusTimer;
};
