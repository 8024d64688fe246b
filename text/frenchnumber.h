#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

// A count as French writes it, its thousands set apart, whatever the system's language.
inline QString frenchNumber(qint64 n)
{
    return QLocale(QLocale::French, QLocale::France).toString(n);
}
