#pragma once

#include "foundation/Clock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace corvane {

// A value that arrives once and one coroutine waits for. Setting it again is ignored, so two
// racing producers (a reply and a deadline) can both call set and the first decides.
template <typename T>
class OneShot {
public:
    OneShot() : m_state(std::make_shared<State>()) {}

    void set(T value) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }

    [[nodiscard]] bool isSet() const { return m_state->value.has_value(); }

    struct Awaiter {
        std::shared_ptr<typename OneShot::State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume() { return std::move(*state->value); }
    };
    [[nodiscard]] Awaiter wait() const { return Awaiter{m_state}; }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

// Lets the coroutines of the main thread take turns: each awaits take() and holds the turn until it drops
// the Turn it got; the next in line then goes on from the event loop. Whatever the callers do, the
// holder's work never interleaves with another's. Dropping Turns wakes everyone still waiting, so no
// caller waits forever; each must then find its owner gone (a QPointer) before touching it.
class Turns {
    struct State {
        bool taken = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

public:
    class [[nodiscard]] Turn {
    public:
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Turn(Turn&& other) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (m_state)
                passOn(m_state);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return !std::exchange(state->taken, true); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting.push_back(handle); }
        Turn await_resume() const { return Turn(state); }
    };

    Turns() : m_state(std::make_shared<State>()) {}
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;
    ~Turns()
    {
        while (!m_state->waiting.empty())
            passOn(m_state);
    }

    [[nodiscard]] Awaiter take() const { return Awaiter{m_state}; }

private:
    static void passOn(const std::shared_ptr<State>& state)
    {
        if (state->waiting.empty()) {
            state->taken = false;
            return;
        }
        const std::coroutine_handle<> next = state->waiting.front();
        state->waiting.pop_front();
        // Not from here: the one passing its turn may be in the middle of ending its own frame.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

// Resumes once delay has passed on clock.
QCoro::Task<> sleepFor(Clock& clock, std::chrono::nanoseconds delay);

// True when reply finished before the deadline; otherwise the reply is aborted and false returned.
QCoro::Task<bool> finishedBefore(Clock& clock, std::chrono::nanoseconds deadline, QNetworkReply* reply);

namespace detail {
template <typename T>
QCoro::Task<> deliver(QCoro::Task<T> task, OneShot<std::optional<T>> outcome)
{
    outcome.set(std::optional<T>(co_await std::move(task)));
}
}  // namespace detail

// Races task against a deadline: the first to end decides. When the deadline wins, cancelLoser
// is called (abort the request, stop the timer): QCoro cannot cancel the task itself.
template <typename T>
QCoro::Task<std::optional<T>> raceWithDeadline(Clock& clock, std::chrono::nanoseconds deadline,
                                               QCoro::Task<T> task, std::function<void()> cancelLoser)
{
    OneShot<std::optional<T>> outcome;
    const Clock::TimerId timer = clock.schedule(deadline, nullptr, [outcome] { outcome.set(std::nullopt); });
    // Runs on by itself; its late result lands in an outcome nobody reads any more.
    detail::deliver(std::move(task), outcome);
    std::optional<T> result = co_await outcome.wait();
    if (result)
        clock.cancel(timer);
    else if (cancelLoser)
        cancelLoser();
    co_return result;
}

}  // namespace corvane
