#pragma once

#include "settingskeys.h"

#include <QDate>
#include <QString>

// The window's fields kept in the settings file between runs. The Qt 5 and the Qt 6 builds of the
// application read each other's file unchanged.
struct FormSettings
{
    QString username;
    QString eventName;
    // Invalid when the file holds something else than a date.
    // With no date stored, the day of the first start.
    QDate date = QDate::currentDate();
    // Indexes in the lists of hours and minutes, as the file holds them: not checked.
    int hour = SettingsKeys::defaultHour;
    int minute = SettingsKeys::defaultMinute;
    QString address = SettingsKeys::defaultAddress;
    // Only read: see SettingsKeys::legacyPassword.
    QString legacyPassword;

    // The defaults for the keys that are missing. Text outside ASCII that earlier versions saved is
    // saved again in the form both builds read alike.
    static FormSettings load();
    // Everything but the address, which only the user sets, and the password.
    void save() const;
};
