#pragma once

#include <QVector>

#include <algorithm>
#include <cmath>

// The value under which that fraction of the values lie (nearest rank); 0 for none.
inline double percentile(QVector<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int rank = std::max(1, int(std::ceil(fraction * values.size())));
    return values[rank - 1];
}
