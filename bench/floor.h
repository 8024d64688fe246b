#pragma once

#include <QByteArray>

// The bare work that relaying a document needs, timed without anything around it: the bounds
// that the relay is compared with.
namespace Floor {

// Median time of checking the text, taking out its white space and form-encoding the result.
double documentSeconds(const QByteArray &compact, int iterations);
// Throughput of the simplest bulk cut of a stream held whole: a search for each terminator, then
// the line feeds removed from the document.
double bareCutBytesPerSecond(const QByteArray &stream);
// Throughput of the application's stream cutter fed the stream in reads of the given size.
double cutterBytesPerSecond(const QByteArray &stream, int readSize);

} // namespace Floor
