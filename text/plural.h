#pragma once

#include <QString>
#include <QtGlobal>

// The form of a French text for a count: 0 and 1 take the singular, 2 and more the plural.
inline QString plural(qint64 count, const QString &singular, const QString &pluralForm)
{
    return count > -2 && count < 2 ? singular : pluralForm;
}
