#pragma once

#include <QString>

// Opens a file, made if missing and readable by its owner alone, for appending raw bytes with
// write(); kept from the programs the process starts. A descriptor, or -1.
int openAppendFile(const QString &file);
