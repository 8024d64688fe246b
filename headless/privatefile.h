#pragma once

#include <QByteArray>
#include <QString>

// Reads at most maximumBytes of a file meant for its owner alone (a password): false, with a
// French line in *failure, when it cannot be read, is not a plain file or, where the system
// says, may be read by others. Each system's own source lies behind it.
bool readPrivateFile(const QString &path, int maximumBytes, QByteArray *content, QString *failure);
