#include "headlessoptions.h"
#include "headlessrelay.h"
#include "log/journal.h"
#include "log/messagehandler.h"
#include "passwordfile.h"
#include "process/heap.h"
#include "process/instancelock.h"
#include "process/stopsignals.h"
#include "settings/identity.h"
#include "settings/linksettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Exit status of a command line or a password file that is refused, or of a missing identifier
// or password: the service manager does not start it again.
const int refusedStatus = 2;
// Exit status when another process holds the data folder.
const int busyStatus = 1;

void say(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Why the relay does not run, in one line: in the journal as an error.
void refuse(bool toJournal, const QString &text)
{
    if (toJournal)
        Journal::write(Journal::Priority::Error, text);
    else
        say(stderr, QStringLiteral("kestro-relay : %0\n").arg(text));
}

} // namespace

int main(int argc, char *argv[])
{
    keepHeapSmall();
    QCoreApplication app(argc, argv);
    applyApplicationIdentity();

    const bool toJournal = Journal::isStandardOutput();
    HeadlessOptions options;
    QString text;
    switch (options.parse(QCoreApplication::arguments(), &text)) {
    case HeadlessOptions::Outcome::Printed:
        say(stdout, text);
        return 0;
    case HeadlessOptions::Outcome::Refused:
        refuse(toJournal, text);
        return refusedStatus;
    case HeadlessOptions::Outcome::Run:
        break;
    }

    qInstallMessageHandler(toJournal ? Journal::messageHandler : messageHandler);
    StopSignals stopSignals;

    // Taken before the relay opens the outbox, and held until the process ends: a second relay or
    // window on the same outbox would send its posts twice.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    InstanceLock instanceLock(dataFolder);
    if (!instanceLock.acquire()) {
        refuse(toJournal, QStringLiteral("le dossier des données %0 est utilisé par le processus "
                                         "%1 : un seul relais ou une seule fenêtre à la fois.")
                              .arg(QDir::toNativeSeparators(dataFolder))
                              .arg(instanceLock.holder()));
        return busyStatus;
    }

    if (options.forgetServer) {
        const LinkSettings link = LinkSettings::load();
        QString settingsFile;
        if (!LinkSettings::forget(&settingsFile)) {
            refuse(toJournal, QStringLiteral("les réglages %0 ne peuvent pas être écrits : le "
                                             "serveur de tir n'est pas oublié.")
                                  .arg(settingsFile));
            return busyStatus;
        }
        say(stdout, link.host.isEmpty()
                        ? QStringLiteral("Aucun serveur de tir n'était retenu.\n")
                        : QStringLiteral("Le serveur de tir %0 est oublié : le relais attendra "
                                         "qu'un serveur s'annonce.\n")
                              .arg(link.server()));
        return 0;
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
            refuse(toJournal, file.error());
            return refusedStatus;
        }
        filePassword = file.password();
    }

    HeadlessRelay relay(options, filePassword, passwordPath, toJournal);
    QObject::connect(&stopSignals, &StopSignals::received, &relay, [&relay] {
        relay.stop();
        QCoreApplication::quit();
    });
    // Queued: a refusal may come before the event loop runs.
    QObject::connect(
        &relay, &HeadlessRelay::refused, &relay,
        [&relay, toJournal](const QString &line) {
            refuse(toJournal, line);
            relay.stop();
            QCoreApplication::exit(refusedStatus);
        },
        Qt::QueuedConnection);
    relay.start();
    return app.exec();
}
