#include "notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QtDebug>

namespace {

// The desktop's notification service, on the session bus.
class FreedesktopNotifier : public Notifier
{
public:
    void notify(const QString &summary, const QString &body) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            tellOnce(bus.lastError().message());
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QStringLiteral("KESTRO Internet") << 0u << QStringLiteral("kestro-internet")
             << summary << body << QStringList() << QVariantMap() << -1;
        // Never waited for: a desktop without the service answers with an error, told once.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [this](QDBusPendingCallWatcher *finished) {
                             const QDBusPendingReply<uint> reply = *finished;
                             if (reply.isError())
                                 tellOnce(reply.error().message());
                             finished->deleteLater();
                         });
    }

private:
    void tellOnce(const QString &error)
    {
        if (told)
            return;
        told = true;
        qDebug().noquote() << "No desktop notification service:" << error;
    }

    bool told = false;
};

} // namespace

std::unique_ptr<Notifier> makeNotifier(QSystemTrayIcon *)
{
    return std::make_unique<FreedesktopNotifier>();
}
