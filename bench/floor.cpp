#include "floor.h"

#include "network/jsontext.h"
#include "network/streamcutter.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace {

const qint64 minimumRunNanoseconds = 300'000'000;

// Keeps the compiler from dropping work whose result is otherwise unused.
volatile qint64 consumed = 0;

template <typename Work> double bytesPerSecond(qint64 bytesPerRound, Work work)
{
    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    do {
        work();
        bytes += bytesPerRound;
    } while (timer.nsecsElapsed() < minimumRunNanoseconds);
    return bytes * 1e9 / timer.nsecsElapsed();
}

} // namespace

namespace Floor {

double documentSeconds(const QByteArray &compact, int iterations)
{
    std::vector<qint64> times;
    times.reserve(iterations);
    QElapsedTimer timer;
    for (int i = 0; i <= iterations; ++i) {
        timer.start();
        const QByteArray encoded = JsonText::compact(compact).compact.toPercentEncoding();
        const qint64 elapsed = timer.nsecsElapsed();
        consumed = consumed + encoded.size();
        // The first round only warms the caches.
        if (i > 0)
            times.push_back(elapsed);
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2] / 1e9;
}

double bareCutBytesPerSecond(const QByteArray &stream)
{
    return bytesPerSecond(stream.size(), [&stream] {
        int start = 0;
        for (int end = stream.indexOf('\x04'); end >= 0; end = stream.indexOf('\x04', start)) {
            QByteArray document = stream.mid(start, end - start);
            document.resize(
                int(std::remove(document.begin(), document.end(), '\n') - document.begin()));
            consumed = consumed + document.size();
            start = end + 1;
        }
    });
}

double cutterBytesPerSecond(const QByteArray &stream, int readSize)
{
    StreamCutter cutter;
    return bytesPerSecond(stream.size(), [&] {
        for (int start = 0; start < stream.size(); start += readSize) {
            const StreamCutter::Output output = cutter.feed(stream.mid(start, readSize));
            consumed = consumed + output.documents.size();
        }
    });
}

} // namespace Floor
