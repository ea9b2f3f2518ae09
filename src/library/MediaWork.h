#pragma once

#include "foundation/BackgroundPool.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <memory>
#include <utility>

namespace corvane {

// Runs work on the background pool; a coroutine co_awaits the future and resumes on its own thread.
// work must touch no QObject of the GUI thread. Not a coroutine itself: g++ 12 destroys a temporary
// closure passed into a coroutine's co_await twice, so callers name the closure and this copies it.
template <typename Work>
QFuture<decltype(std::declval<Work&>()())> runOffThread(Work work)
{
    using Value = decltype(work());
    auto promise = std::make_shared<QPromise<Value>>();
    QFuture<Value> future = promise->future();
    promise->start();
    backgroundPool().start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

}  // namespace corvane
