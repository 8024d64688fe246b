#pragma once

#include <cstddef>
#include <cstdint>

// FNV-1a over a document's text: the stand-in reports it for each document it receives, and the
// benchmark compares it with that of the document it sent.
inline std::uint64_t checksum(const char *data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}
