#pragma once

#include "foundation/Clock.h"

#include <chrono>
#include <functional>
#include <optional>

class QObject;

namespace corvane {

// The engine's one pending retry, of a start or of a flush. Arming it cancels whatever retry was
// waiting, so the two kinds never pile up: the newest failure decides what runs next.
class SyncRetrySlot {
public:
    // The retry never outlives context.
    SyncRetrySlot(Clock& clock, QObject* context);
    ~SyncRetrySlot();
    SyncRetrySlot(const SyncRetrySlot&) = delete;
    SyncRetrySlot& operator=(const SyncRetrySlot&) = delete;

    void arm(std::chrono::nanoseconds delay, std::function<void()> retry);
    void cancel();
    // Runs the waiting retry now rather than at the end of its wait; false when none waits.
    bool runNow();
    [[nodiscard]] bool isArmed() const { return m_timer.has_value(); }

private:
    void fire();

    Clock& m_clock;
    QObject* m_context;
    std::optional<Clock::TimerId> m_timer;
    std::function<void()> m_retry;
};

}  // namespace corvane
