#pragma once

#include <QStringList>

#include <atomic>

// What the application says in its log, counted from every thread as it is written; the messages
// then go on to the application's own handler.
namespace AppLog {

struct Counts
{
    std::atomic<int> documents{0};
    std::atomic<int> unknownKinds{0};
    std::atomic<int> parseErrors{0};
    std::atomic<int> tooLong{0};
    std::atomic<int> warnings{0};
    std::atomic<int> criticals{0};
};

void startCounting();
void stopCounting();
const Counts &counts();
// The first texts of warnings and criticals, each with how often it came.
QStringList firstProblems();

} // namespace AppLog
