#pragma once

#include <QMetaObject>
#include <QObject>

#include <future>
#include <utility>

// Runs fn in the thread of context, which must be another running thread, and returns its result
// once it has run. A blocking queued connection would do the same, but its semaphore lives in
// the uninstrumented QtCore: the thread checker then takes the caller's stack, read by the other
// thread during the call, for memory raced when the caller reuses it. The future's handshake is
// one it sees.
template <typename Fn> auto blockingCall(QObject *context, Fn fn) -> decltype(fn())
{
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    QMetaObject::invokeMethod(context, [&task] { task(); });
    return result.get();
}
