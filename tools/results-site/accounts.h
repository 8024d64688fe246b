#pragma once

#include <QHash>
#include <QString>

// The identifiers the site knows, each with its password.
namespace Accounts {

QHash<QString, QString> builtIn();
// Reads a JSON object {"identifier": "password"} or lines "identifier:password".
bool load(const QString &fileName, QHash<QString, QString> *accounts, QString *error);

} // namespace Accounts
