#pragma once

#include <QCoroTask>

#include <optional>

namespace corvane::test {

namespace detail {
// QCoro::waitFor needs a default-constructible result; Result<T> is not, an optional of it is.
template <typename T>
QCoro::Task<std::optional<T>> optionalOf(QCoro::Task<T> task)
{
    co_return std::optional<T>(co_await std::move(task));
}
}  // namespace detail

// Runs a coroutine to its end inside a nested event loop; for tests only.
template <typename T>
T runToCompletion(QCoro::Task<T> task)
{
    std::optional<T> result = QCoro::waitFor(detail::optionalOf(std::move(task)));
    return std::move(*result);
}

inline void runToCompletion(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

}  // namespace corvane::test
