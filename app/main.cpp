#include "app/identity.h"
#include "app/messagehandler.h"
#include "app/stopsignals.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyApplicationIdentity();
    qInstallMessageHandler(messageHandler);
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &app, &QCoreApplication::quit);

    MainWindow window;
    window.show();
    return app.exec();
}
