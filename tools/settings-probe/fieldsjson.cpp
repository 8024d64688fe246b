/*
 * Maps form settings to a flat JSON object and back; both directions must use the same keys and
 * date format, or a field is lost in the round trip.
 */
#include "fieldsjson.h"

namespace FieldsJson {

QJsonObject toJson(const FormSettings &fields)
{
    return {{QStringLiteral("username"), fields.username},
            {QStringLiteral("eventName"), fields.eventName},
            {QStringLiteral("date"), fields.date.toString(Qt::ISODate)},
            {QStringLiteral("hour"), fields.hour},
            {QStringLiteral("minute"), fields.minute},
            {QStringLiteral("address"), fields.address},
            {QStringLiteral("legacyPassword"), fields.legacyPassword}};
}

// Never fails: a missing key or wrong type yields an empty string or 0, so "hour": "18", a string,
// gives 0.
FormSettings fromJson(const QJsonObject &object)
{
    FormSettings fields;
    fields.username = object.value(QStringLiteral("username")).toString();
    fields.eventName = object.value(QStringLiteral("eventName")).toString();
    // An empty or unparsable string gives an invalid date, which toJson() turns back into an empty
    // string.
    fields.date = QDate::fromString(object.value(QStringLiteral("date")).toString(), Qt::ISODate);
    fields.hour = object.value(QStringLiteral("hour")).toInt();
    fields.minute = object.value(QStringLiteral("minute")).toInt();
    fields.address = object.value(QStringLiteral("address")).toString();
    fields.legacyPassword = object.value(QStringLiteral("legacyPassword")).toString();
    return fields;
}

} // namespace FieldsJson
