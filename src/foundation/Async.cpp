/*
 * Turns clock timers into awaitable waits, alone or raced against a network reply. In the race
 * both callbacks set one shared OneShot, and the coroutine resumes on whichever came first.
 */
#include "foundation/Async.h"

#include <QNetworkReply>

namespace corvane {

QCoro::Task<> sleepFor(Clock& clock, std::chrono::nanoseconds delay)
{
    OneShot<bool> woken;
    clock.schedule(delay, nullptr, [woken] { woken.set(true); });
    co_await woken.wait();
}

QCoro::Task<bool> finishedBefore(Clock& clock, std::chrono::nanoseconds deadline, QNetworkReply* reply)
{
    QPointer<QNetworkReply> guarded(reply);
    // A null reply counts as finished. One that has already finished will not emit the signal
    // again, so waiting on it would run into the deadline.
    if (!guarded || guarded->isFinished())
        co_return true;
    OneShot<bool> outcome;
    const auto connection = QObject::connect(reply, &QNetworkReply::finished, reply, [outcome] { outcome.set(true); });
    const Clock::TimerId timer = clock.schedule(deadline, nullptr, [outcome] { outcome.set(false); });
    const bool finished = co_await outcome.wait();
    QObject::disconnect(connection);
    if (finished) {
        clock.cancel(timer);
    } else if (guarded) {
        guarded->abort();  // the loser's request is stopped, not left running
    }
    co_return finished;
}

}  // namespace corvane
