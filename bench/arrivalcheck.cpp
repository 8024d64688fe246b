#include "arrivalcheck.h"

#include "checksum.h"

#include "delivery/siteprotocol.h"

#include <QHash>

#include <algorithm>

QVector<SinkProcess::Arrival> checkedArrivals(const QVector<SinkProcess::Arrival> &arrivals,
                                              const QVector<BenchDocuments::Document> &documents,
                                              int first, int count, QString *error)
{
    QVector<QByteArray> texts;
    QVector<QByteArray> paths;
    for (const BenchDocuments::Document &document : documents) {
        texts.append(document.compact);
        paths.append(SiteProtocol::pathFor(QLatin1String(document.kind)).toUtf8());
    }
    QVector<SinkProcess::Arrival> byNumber(count);
    QVector<bool> arrived(count, false);
    QHash<QByteArray, int> lastOfPath;
    for (const SinkProcess::Arrival &arrival : arrivals) {
        const int index = arrival.sequence - first;
        if (index < 0 || index >= count)
            continue;
        const int kind = index % documents.size();
        if (arrived[index] || arrival.path != paths[kind]) {
            *error = QStringLiteral("document %1 reached the web site's stand-in twice or at %2")
                         .arg(arrival.sequence)
                         .arg(QString::fromUtf8(arrival.path));
            return {};
        }
        const int previous = lastOfPath.value(arrival.path, first - 1);
        if (arrival.sequence < previous) {
            *error = QStringLiteral("document %1 reached the web site's stand-in after document %2")
                         .arg(arrival.sequence)
                         .arg(previous);
            return {};
        }
        lastOfPath[arrival.path] = arrival.sequence;
        QByteArray &text = texts[kind];
        BenchDocuments::setSequence(text.data() + text.size() - documents[kind].sequenceFromEnd,
                                    arrival.sequence);
        const QByteArray encoded = text.toPercentEncoding();
        if (arrival.checksum != checksum(encoded.constData(), size_t(encoded.size()))) {
            *error = QStringLiteral("document %1 reached the web site's stand-in altered")
                         .arg(arrival.sequence);
            return {};
        }
        arrived[index] = true;
        byNumber[index] = arrival;
    }
    const int missing = int(std::count(arrived.begin(), arrived.end(), false));
    if (missing > 0) {
        *error = QStringLiteral("%1 of %2 documents reached the web site's stand-in")
                     .arg(count - missing)
                     .arg(count);
        return {};
    }
    return byNumber;
}
