#pragma once

#include <QString>

// The room left to an unprivileged writer on the disk that holds the folder, in bytes; -1 when
// the system cannot tell.
qint64 freeSpace(const QString &folder);
