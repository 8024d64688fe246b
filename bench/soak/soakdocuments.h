#pragma once

#include <QString>

// The documents of the soak run, numbered: the three known kinds and a few of no known kind, with
// sizes spread from a few hundred bytes to half a megabyte, or the known kinds all of one size.
namespace SoakDocuments {

struct Summary
{
    int known = 0;
    int unknown = 0;
    qint64 bytes = 0;
    int smallest = 0;
    int largest = 0;
};

// Writes `count` documents to `path`, one compact JSON text per line, as the simulator reads them.
// Empty summary when the file cannot be written.
Summary write(const QString &path, int count);
// The same with `count` documents of the known kinds in turn, each exactly `size` bytes long.
Summary writeSized(const QString &path, int count, int size);

} // namespace SoakDocuments
