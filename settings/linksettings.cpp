/*
 * Keeps the last server and the resume flag in the application's default QSettings, where a
 * connection sets all three keys and a stop by the user clears only the flag.
 */
#include "linksettings.h"

#include "settingskeys.h"

#include <QSettings>

LinkSettings LinkSettings::load()
{
    const QSettings settings;
    LinkSettings link;
    link.host = settings.value(SettingsKeys::host).toString();
    link.port = settings.value(SettingsKeys::port).toString();
    link.resume = settings.value(SettingsKeys::resume, false).toBool();
    return link;
}

void LinkSettings::connectedTo(const QString &host, int port)
{
    QSettings settings;
    settings.setValue(SettingsKeys::host, host);
    settings.setValue(SettingsKeys::port, port);
    settings.setValue(SettingsKeys::resume, true);
}

void LinkSettings::stoppedByUser()
{
    QSettings().setValue(SettingsKeys::resume, false);
}

bool LinkSettings::forget(QString *fileName)
{
    QSettings settings;
    for (const QString &key : {SettingsKeys::host, SettingsKeys::port, SettingsKeys::resume})
        settings.remove(key);
    // Writes the removals out now, so that status() can report a failed write.
    settings.sync();
    *fileName = settings.fileName();
    return settings.status() == QSettings::NoError;
}
