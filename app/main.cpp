#include "app/identity.h"
#include "app/instancelock.h"
#include "app/messagehandler.h"
#include "app/stopsignals.h"
#include "dialogs/alreadyrunningwindow.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyApplicationIdentity();
    qInstallMessageHandler(messageHandler);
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
