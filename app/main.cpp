#include "buildconfig.h"
#include "dialogs/alreadyrunningwindow.h"
#include "log/messagehandler.h"
#include "mainwindow/frenchlocale.h"
#include "mainwindow/mainwindow.h"
#include "process/heap.h"
#include "process/instancelock.h"
#include "process/stopsignals.h"
#include "relay/relay.h"
#include "settings/identity.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    keepHeapSmall();
    QApplication app(argc, argv);
    applyApplicationIdentity();
    // Lets the desktop match the window with the menu entry installed by the package.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTRO_APP_ID));
    qInstallMessageHandler(messageHandler);
    useFrenchLocale();
    StopSignals stopSignals;
    const QMetaObject::Connection quitOnSignal =
        QObject::connect(&stopSignals, &StopSignals::received, &app, &QCoreApplication::quit);

    // Taken before the relay opens the outbox, and held until the process ends.
    InstanceLock instanceLock(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!instanceLock.acquire()) {
        AlreadyRunningWindow notice(&instanceLock);
        notice.show();
        app.exec();
        return 1;
    }

    Relay relay;
    MainWindow window(&relay);
    relay.start();
    // The event loop ends on a closed window, SIGTERM, SIGINT or SIGHUP alike; the relay stops
    // while the window still shows its last lines.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &relay, &Relay::stop);
    // Qt 6 closes the windows as the application quits: the relay is stopped first, so that a
    // signal ends it without the question a user's close may ask.
    QObject::disconnect(quitOnSignal);
    QObject::connect(&stopSignals, &StopSignals::received, &relay, [&relay] {
        relay.stop();
        QCoreApplication::quit();
    });
    window.show();
    return app.exec();
}
