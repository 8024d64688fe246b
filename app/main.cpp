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
    window.show();
    return app.exec();
}
