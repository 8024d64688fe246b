#pragma once

#include "benchdocuments.h"
#include "sinkprocess.h"

#include <QString>
#include <QVector>

// Checks what reached the web site's stand-in in a run of documents numbered from `first` on,
// sent as copies of `documents` taken in turn: each came once, to the page of its kind, after
// every document of that page sent before it, with the text it was sent with. Arrivals of other
// runs are passed over. Gives the run's arrivals by number, or an empty list with the error.
QVector<SinkProcess::Arrival> checkedArrivals(const QVector<SinkProcess::Arrival> &arrivals,
                                              const QVector<BenchDocuments::Document> &documents,
                                              int first, int count, QString *error);
