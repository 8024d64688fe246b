#include "headlessoptions.h"
#include "headlessrelay.h"
#include "log/messagehandler.h"
#include "passwordfile.h"
#include "process/heap.h"
#include "process/instancelock.h"
#include "process/stopsignals.h"
#include "settings/identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Exit status of a command line or a password file that is refused.
const int refusedStatus = 2;
// Exit status when another process holds the data folder.
const int busyStatus = 1;

void say(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    keepHeapSmall();
    QCoreApplication app(argc, argv);
    applyApplicationIdentity();

    HeadlessOptions options;
    QString text;
    switch (options.parse(QCoreApplication::arguments(), &text)) {
    case HeadlessOptions::Outcome::Printed:
        say(stdout, text);
        return 0;
    case HeadlessOptions::Outcome::Refused:
        say(stderr, QStringLiteral("kestro-relay : %0\n").arg(text));
        return refusedStatus;
    case HeadlessOptions::Outcome::Run:
        break;
    }

    qInstallMessageHandler(messageHandler);
    StopSignals stopSignals;

    // Taken before the relay opens the outbox, and held until the process ends: a second relay or
    // window on the same outbox would send its posts twice.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    InstanceLock instanceLock(dataFolder);
    if (!instanceLock.acquire()) {
        say(stderr,
            QStringLiteral("kestro-relay : le dossier des données %0 est utilisé par le processus "
                           "%1 : un seul relais ou une seule fenêtre à la fois.\n")
                .arg(QDir::toNativeSeparators(dataFolder))
                .arg(instanceLock.holder()));
        return busyStatus;
    }

    // The file is read at once, so that a refused one stops the start, whatever the keyring says.
    QString passwordPath = options.passwordFile;
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (passwordPath.isEmpty() && !credentials.isEmpty() &&
        QFileInfo::exists(credentials + QStringLiteral("/kestro-password")))
        passwordPath = credentials + QStringLiteral("/kestro-password");
    QString filePassword;
    if (!passwordPath.isEmpty()) {
        PasswordFile file(passwordPath);
        if (!file.read()) {
            say(stderr, QStringLiteral("kestro-relay : %0\n").arg(file.error()));
            return refusedStatus;
        }
        filePassword = file.password();
    }

    HeadlessRelay relay(options, filePassword, passwordPath);
    QObject::connect(&stopSignals, &StopSignals::received, &relay, [&relay] {
        relay.stop();
        QCoreApplication::quit();
    });
    relay.start();
    return app.exec();
}
