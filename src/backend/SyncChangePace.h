#pragma once

#include "foundation/Clock.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QObject;

namespace corvane {

// Keeps a record that keeps changing (typed into) from being pushed once per keystroke. The first
// change of a run goes at once; once that push went through, further changes wait until the record
// has been quiet for quietTime and then go as one push of its last state. A change after such a
// pause starts a new run. A failed push is no push: the record stays free to go, so retries keep
// their own timing. Main thread only.
class SyncChangePace {
public:
    static constexpr std::chrono::milliseconds quietTime{1000};

    // The wake-up never outlives context.
    SyncChangePace(Clock& clock, QObject* context);
    ~SyncChangePace();
    SyncChangePace(const SyncChangePace&) = delete;
    SyncChangePace& operator=(const SyncChangePace&) = delete;

    // The record of `key` changed now.
    void changed(const QString& key);
    // Its push went through now.
    void pushed(const QString& key);
    // The uptime until which the record of `key` is held back; none when it may go now.
    [[nodiscard]] std::optional<std::uint64_t> heldUntil(const QString& key) const;

    // Calls wake once `until` has passed (at once, on the event loop, when it has already), cancelling
    // the wake-up armed before; none only cancels. Records quiet for long and not `queued` are forgotten.
    void wakeAt(std::optional<std::uint64_t> until, const std::function<bool(const QString&)>& queued,
                std::function<void()> wake);

private:
    struct Times {
        std::uint64_t lastChange = 0;
        bool pushedInRun = false;
    };

    [[nodiscard]] bool isQuiet(const Times& times) const;

    Clock& m_clock;
    QObject* m_context;
    QHash<QString, Times> m_times;
    std::optional<Clock::TimerId> m_wake;
};

}  // namespace corvane
