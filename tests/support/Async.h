#pragma once

#include <QCoroTask>

namespace corvane::test {

// Runs a coroutine to its end inside a nested event loop; for tests only.
template <typename T>
T runToCompletion(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

inline void runToCompletion(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

}  // namespace corvane::test
