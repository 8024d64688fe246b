#include "buildconfig.h"
#include "dialogs/alreadyrunningwindow.h"
#include "log/messagehandler.h"
#include "mainwindow/frenchlocale.h"
#include "mainwindow/mainwindow.h"
#include "process/instancelock.h"
#include "process/stopsignals.h"
#include "settings/identity.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyApplicationIdentity();
    // Lets the desktop match the window with the menu entry installed by the package.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTRO_APP_ID));
    qInstallMessageHandler(messageHandler);
    useFrenchLocale();
    StopSignals stopSignals;
    const QMetaObject::Connection quitOnSignal =
        QObject::connect(&stopSignals, &StopSignals::received, &app, &QCoreApplication::quit);

    // Taken before the window opens the outbox, and held until the process ends.
    InstanceLock instanceLock(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!instanceLock.acquire()) {
        AlreadyRunningWindow notice(&instanceLock);
        notice.show();
        app.exec();
        return 1;
    }

    MainWindow window;
    // Qt 6 closes the windows as the application quits: the window is stopped first, so that a
    // signal ends it without the question a user's close may ask.
    QObject::disconnect(quitOnSignal);
    QObject::connect(&stopSignals, &StopSignals::received, &window, [&window] {
        window.stop();
        QCoreApplication::quit();
    });
    window.show();
    return app.exec();
}
