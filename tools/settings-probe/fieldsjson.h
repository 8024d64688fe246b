#pragma once

#include "settings/formsettings.h"

#include <QJsonObject>

// The saved fields as one JSON object, as the settings probe reads and prints them; the date in
// ISO form, empty when invalid.
namespace FieldsJson {
QJsonObject toJson(const FormSettings &fields);
FormSettings fromJson(const QJsonObject &object);
} // namespace FieldsJson
