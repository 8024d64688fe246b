#include "app/identity.h"
#include "app/messagehandler.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyApplicationIdentity();
    qInstallMessageHandler(messageHandler);

    MainWindow window;
    window.show();
    return app.exec();
}
