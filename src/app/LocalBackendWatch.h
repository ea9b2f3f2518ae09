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
// longer each time; after `tries` of them in a row it gives up and says so. Quit and hand-over stop it
// first, so a backend ended on purpose stays ended. Lives on the main thread; nothing here blocks it.
class LocalBackendWatch final : public QObject {
    Q_OBJECT

public:
    struct Limits {
        std::chrono::milliseconds firstDelay{500};  // after the first failure; doubled after each further one
        int tries = 5;
        std::chrono::milliseconds steady{60000};   // a backend that ran this long counts as well again
        std::chrono::milliseconds poll{50};        // how often a start in progress is looked at
    };

    LocalBackendWatch(LocalBackendProcess& backend, Clock& clock, Limits limits, QObject* parent = nullptr);
    LocalBackendWatch(LocalBackendProcess& backend, QObject* parent = nullptr);
    ~LocalBackendWatch() override;

    // Follows the backend's process from now on.
    void start();
    // Leaves the backend alone from now on: whatever ends it is meant.
    void stop();

    [[nodiscard]] bool isWatching() const { return m_watching; }
    [[nodiscard]] int restarts() const { return m_restarts; }

    // What the user is told when the backend cannot be started again, or at all.
    [[nodiscard]] static QString gaveUpMessage(const QString& reason);
    [[nodiscard]] static QString notStartedMessage(const QString& reason);

Q_SIGNALS:
    void restarted();
    // No more tries; `message` is for the user (gaveUpMessage), the reason is logged.
    void gaveUp(const QString& message);

private:
    void follow();
    void unfollow();
    void ended();
    void attempt();
    void poll();
    void failed(const QString& reason);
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
    int m_failures = 0;
    int m_restarts = 0;
};

}  // namespace corvane
