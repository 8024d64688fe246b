#include "desktopnotices.h"

#include "notifier.h"
#include "relay/relay.h"
#include "relay/statusline.h"
#include "text/hostport.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <utility>

namespace {

bool siteFails(RelayState::Site site)
{
    return site != RelayState::Site::Unknown && site != RelayState::Site::Answering;
}

} // namespace

DesktopNotices::DesktopNotices(Relay *relay, QWidget *window)
    : QObject(window)
    , window(window)
    , last(relay->state())
    , passIcon(QStringLiteral(":/pass.png"))
    , failIcon(QStringLiteral(":/fail.png"))
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = new QSystemTrayIcon(this);
        connect(tray, &QSystemTrayIcon::activated, this, [this] {
            if (!this->window)
                return;
            this->window->showNormal();
            this->window->raise();
            this->window->activateWindow();
        });
        showTray(last);
        tray->show();
    }
    notifier = makeNotifier(tray);
    connect(relay, &Relay::stateChanged, this, &DesktopNotices::stateChanged);
}

DesktopNotices::~DesktopNotices() = default;

void DesktopNotices::stateChanged(const RelayState &state)
{
    const RelayState before = std::exchange(last, state);
    if (!siteFails(before.site) && siteFails(state.site))
        notify(StatusLine::site(state, QDateTime::currentDateTime()));
    else if (siteFails(before.site) && state.site == RelayState::Site::Answering)
        notify(QStringLiteral("Le site web KESTRO répond à nouveau."));
    if (before.link == RelayState::Link::Connected && state.link == RelayState::Link::Reconnecting)
        notify(QStringLiteral("La connexion au serveur %0 a été interrompue.")
                   .arg(hostPort(state.host, state.port)));
    else if (before.link == RelayState::Link::Reconnecting &&
             state.link == RelayState::Link::Connected)
        notify(QStringLiteral("Reconnecté au serveur %0.").arg(hostPort(state.host, state.port)));
    if (tray)
        showTray(state);
}

void DesktopNotices::notify(const QString &body)
{
    // The organiser looking at the window sees it there.
    if (window && window->isActiveWindow())
        return;
    notifier->notify(QStringLiteral("KESTRO Internet"), body);
}

void DesktopNotices::showTray(const RelayState &state)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString text = StatusLine::site(state, now);
    const QString reconnection = StatusLine::reconnection(state, now);
    if (!reconnection.isEmpty())
        text += QLatin1Char('\n') + reconnection;
    if (text == trayText)
        return;
    trayText = text;
    const bool fine =
        state.link == RelayState::Link::Connected && state.site == RelayState::Site::Answering;
    tray->setIcon(fine ? passIcon : failIcon);
    tray->setToolTip(text);
}
