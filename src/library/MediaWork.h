#pragma once

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <utility>

namespace corvane {

// Runs work on the global thread pool and resumes the awaiting coroutine with its result on the
// coroutine's own thread. work must touch no QObject of the GUI thread.
template <typename Work>
auto runOffThread(Work work) -> QCoro::Task<decltype(work())>
{
    using Value = decltype(work());
    auto promise = std::make_shared<QPromise<std::optional<Value>>>();
    QFuture<std::optional<Value>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(std::optional<Value>(work()));
        promise->finish();
    });
    std::optional<Value> result = co_await future;
    co_return std::move(*result);
}

}  // namespace corvane
