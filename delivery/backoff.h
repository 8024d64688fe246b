#pragma once

#include <algorithm>

// Waits before something that failed is tried again: the first, doubled after each failure up to
// the last.
namespace Backoff {

constexpr int firstMs = 1000;
constexpr int lastMs = 60000;

// The wait after one of waitMs, or the first after none.
inline int after(int waitMs)
{
    return waitMs == 0 ? firstMs : std::min(2 * waitMs, lastMs);
}

} // namespace Backoff
