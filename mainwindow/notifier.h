#pragma once

#include <QString>

#include <memory>

class QSystemTrayIcon;

// A message to the user outside the window, the way the desktop shows them. Where the desktop
// has no way, nothing shows and nothing breaks.
class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void notify(const QString &summary, const QString &body) = 0;
};

// The platform's own, chosen when the program is built; `tray` may be null.
std::unique_ptr<Notifier> makeNotifier(QSystemTrayIcon *tray);
