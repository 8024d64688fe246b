#pragma once

#include <QStringList>

#include <atomic>

// The warnings and criticals of the application's log, counted from every thread as they are
// written; the messages then go on to the application's own handler.
namespace AppLog {

struct Counts
{
    std::atomic<int> warnings{0};
    std::atomic<int> criticals{0};
};

void startCounting();
void stopCounting();
const Counts &counts();
// The first texts of warnings and criticals, each with how often it came.
QStringList firstProblems();

} // namespace AppLog
