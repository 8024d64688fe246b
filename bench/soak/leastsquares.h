#pragma once

#include <QPointF>
#include <QVector>

// Least-squares slope of y over x; 0 for fewer than two points or no spread in x.
double leastSquaresSlope(const QVector<QPointF> &points);
