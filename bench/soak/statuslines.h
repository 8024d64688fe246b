#pragma once

#include <QMap>
#include <QString>

// The window's status lines as its day journals in the data folder hold them, all of them, where
// the view keeps the last ones only.
namespace StatusJournal {

struct Lines
{
    // By text, without the time; lines that name an address are cut after their first two words.
    QMap<QString, int> byText;
    int total = 0;
    int files = 0;
};

Lines read(const QString &folder);

} // namespace StatusJournal
