#pragma once

#include <QCoroTask>
#include <QCoroThread>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Runs blocking work on a thread of its own (named name when given) and resumes the caller on its
// thread when the work is done.
template <typename T>
QCoro::Task<T> onOwnThread(std::function<T()> work, QString name = {})
{
    std::optional<T> outcome;
    std::unique_ptr<QThread> worker(QThread::create([&] { outcome.emplace(work()); }));
    if (!name.isEmpty())
        worker->setObjectName(name);
    worker->start();
    co_await qCoro(worker.get()).waitForFinished();
    co_return std::move(*outcome);
}

}  // namespace corvane
