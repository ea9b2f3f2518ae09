#pragma once

#include "foundation/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class QSocketNotifier;

namespace corvane {

class LocalBackendProcess;

// Follows the local backend the application uses and starts it again, on the same ports, when it ends
// on its own (killed, crashed, out of memory): the client's address stays valid and what waited to be
// synchronised goes out once it answers. Starts that fail, or backends that end again soon after, wait
// longer each time; after `tries` failed starts in a row (a start that answers begins a new count), or
// `tries` backends in a row that ended soon after their start, it gives up and says so, then tries quietly once in a
// while, so that once the backend can start again it is back and the user is told. Quit and hand-over
// stop it first, so a backend ended on purpose stays ended. Lives on the main thread.
class LocalBackendWatch final : public QObject {
    Q_OBJECT

public:
    struct Limits {
        std::chrono::milliseconds firstDelay{500};  // after the first failure; doubled after each further one
        int tries = 5;
        std::chrono::milliseconds steady{60000};   // a backend that ran this long counts as well again
        std::chrono::milliseconds poll{50};        // how often a start in progress is looked at
        std::chrono::milliseconds afterGivingUp{60000};  // then a try this often, until one works
    };

    LocalBackendWatch(LocalBackendProcess& backend, Clock& clock, Limits limits, QObject* parent = nullptr);
    LocalBackendWatch(LocalBackendProcess& backend, QObject* parent = nullptr);
    ~LocalBackendWatch() override;

    // Follows the backend's process from now on.
    void start();
    // Leaves the backend alone from now on: whatever ends it is meant.
    void stop();

    [[nodiscard]] bool isWatching() const { return m_watching; }
    // Said so (gaveUp) and not back since.
    [[nodiscard]] bool hasGivenUp() const { return m_gaveUp; }
    [[nodiscard]] int restarts() const { return m_restarts; }

    // What the user is told when the backend cannot be started again, or at all.
    [[nodiscard]] static QString gaveUpMessage(const QString& reason);
    [[nodiscard]] static QString notStartedMessage(const QString& reason);

Q_SIGNALS:
    void restarted();
    // No more tries in a row; `message` is for the user (gaveUpMessage), the reason is logged.
    void gaveUp(const QString& message);
    // Back after giving up (restarted() comes too): what gaveUp said is no longer true.
    void backAgain();

private:
    void follow();
    void unfollow();
    void ended();
    void attempt();
    void poll();
    // A start that failed, or (`endedSoon`) a backend that ended again soon after its start.
    void failed(const QString& reason, bool endedSoon = false);
    void schedule(std::chrono::milliseconds delay, void (LocalBackendWatch::*step)());
    [[nodiscard]] std::chrono::milliseconds backoff() const;

    LocalBackendProcess& m_backend;
    Clock& m_clock;
    Limits m_limits;
    bool m_watching = false;
    int m_pidFd = -1;
    QPointer<QSocketNotifier> m_notifier;
    std::optional<Clock::TimerId> m_timer;
    std::optional<std::uint64_t> m_startedAt;  // uptime of the last start again
    std::optional<std::uint64_t> m_followedSince;  // uptime since the backend in use is followed
    int m_failures = 0;   // failed starts in a row since the last start that answered
    int m_quickEnds = 0;  // ends soon after a start, in a row since one that ran steadily
    bool m_gaveUp = false;
    QString m_lastReason;  // the last one logged while given up
    int m_restarts = 0;
};

}  // namespace corvane
