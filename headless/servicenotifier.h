#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Tells the service manager how the relay is, where one started it (NOTIFY_SOCKET): ready, its
// status line, stopping; and keeps its watchdog fed from the event loop, so that a relay whose
// loop hangs is restarted. Without a service manager, nothing is sent.
class ServiceNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    void ready();
    void status(const QString &line);
    void stopping();

private:
    void send(const QString &state);

    QTimer watchdog;
};
