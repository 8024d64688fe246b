#pragma once

#include "relay/relaystate.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class Notifier;
class QSystemTrayIcon;
class QWidget;
class Relay;

// What tells the organiser outside the window, when another window covers it: a notification as
// an episode of the site or of the scoring server's link begins and as it ends, while the window
// is not the active one, and a tray icon, where the desktop has a tray, whose picture follows the
// relay's state, whose tool tip is the status line and whose click brings the window forward.
class DesktopNotices : public QObject
{
    Q_OBJECT
public:
    DesktopNotices(Relay *relay, QWidget *window);
    ~DesktopNotices() override;

private:
    void stateChanged(const RelayState &state);
    void notify(const QString &body);
    void showTray(const RelayState &state);

    QPointer<QWidget> window;
    QSystemTrayIcon *tray = nullptr;
    std::unique_ptr<Notifier> notifier;
    RelayState last;
    QString trayText;
    QIcon passIcon;
    QIcon failIcon;
};
