#include "formsettings.h"

#include <QSettings>

#include <algorithm>

// Qt 5 writes text outside ASCII as escapes but reads unescaped bytes as Latin-1, and Qt 6 writes
// such text as UTF-8: a name saved by the Qt 6 build would come back garbled in the Qt 5 one. Such
// text is kept as its UTF-8 bytes instead, which both escape alike and toString() decodes. Qt 6
// also rewrites every value of the file as it saves any key, so text that earlier versions saved
// as such is converted at once. A date needs nothing: both store it as the same bytes.

namespace {

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

QVariant portableText(const QString &text)
{
    return isAscii(text) ? QVariant(text) : QVariant(text.toUtf8());
}

} // namespace

FormSettings FormSettings::load()
{
    QSettings settings;
    for (const QString &key :
         {SettingsKeys::username, SettingsKeys::eventName, SettingsKeys::legacyPassword}) {
        const QVariant value = settings.value(key);
        if (value.userType() == QMetaType::QString && !isAscii(value.toString()))
            settings.setValue(key, value.toString().toUtf8());
    }

    FormSettings fields;
    fields.username = settings.value(SettingsKeys::username).toString();
    fields.eventName = settings.value(SettingsKeys::eventName).toString();
    fields.date = settings.value(SettingsKeys::date, QDate::currentDate()).toDate();
    fields.hour = settings.value(SettingsKeys::hour, SettingsKeys::defaultHour).toInt();
    fields.minute = settings.value(SettingsKeys::minute, SettingsKeys::defaultMinute).toInt();
    fields.address = settings.value(SettingsKeys::address, SettingsKeys::defaultAddress).toString();
    fields.legacyPassword = settings.value(SettingsKeys::legacyPassword).toString();
    return fields;
}

void FormSettings::save() const
{
    QSettings settings;
    settings.setValue(SettingsKeys::username, portableText(username));
    settings.setValue(SettingsKeys::eventName, portableText(eventName));
    settings.setValue(SettingsKeys::date, date);
    settings.setValue(SettingsKeys::hour, hour);
    settings.setValue(SettingsKeys::minute, minute);
}
