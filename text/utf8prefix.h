#pragma once

#include <QByteArray>

// Bytes of the beginning of text that make its first `units` UTF-16 units at most, up to a NUL
// or a line break; a byte that starts no valid sequence counts as one.
int utf8Prefix(const QByteArray &text, int units);
