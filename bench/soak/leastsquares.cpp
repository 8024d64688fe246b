#include "leastsquares.h"

double leastSquaresSlope(const QVector<QPointF> &points)
{
    const int n = points.size();
    if (n < 2)
        return 0;
    double sumX = 0;
    double sumY = 0;
    for (const QPointF &point : points) {
        sumX += point.x();
        sumY += point.y();
    }
    const double meanX = sumX / n;
    const double meanY = sumY / n;
    double covariance = 0;
    double variance = 0;
    for (const QPointF &point : points) {
        covariance += (point.x() - meanX) * (point.y() - meanY);
        variance += (point.x() - meanX) * (point.x() - meanX);
    }
    return variance > 0 ? covariance / variance : 0;
}
