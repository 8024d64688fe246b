#include "notifier.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// The tray icon's own message, where the desktop has no notification service of its own.
class TrayNotifier : public Notifier
{
public:
    explicit TrayNotifier(QSystemTrayIcon *tray)
        : tray(tray)
    {}

    void notify(const QString &summary, const QString &body) override
    {
        if (tray && QSystemTrayIcon::supportsMessages())
            tray->showMessage(summary, body);
    }

private:
    QPointer<QSystemTrayIcon> tray;
};

} // namespace

std::unique_ptr<Notifier> makeNotifier(QSystemTrayIcon *tray)
{
    return std::make_unique<TrayNotifier>(tray);
}
