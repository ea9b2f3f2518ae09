#pragma once

#include "backend/client/AuthEvent.h"
#include "foundation/Async.h"

#include <QObject>

#include <deque>
#include <optional>

namespace corvane {

// One subscriber's ordered queue of auth events. next() yields them in arrival order; it yields
// nullopt once the stream is closed or destroyed, so a waiting loop ends without touching a dead owner.
class AuthEventStream final : public QObject {
    Q_OBJECT

public:
    using Slot = OneShot<std::optional<AuthStateChange>>;

    explicit AuthEventStream(QObject* parent = nullptr);
    ~AuthEventStream() override;

    [[nodiscard]] Slot::Awaiter next();

    void push(AuthStateChange change);
    void close();

private:
    std::deque<AuthStateChange> m_queue;
    std::optional<Slot> m_waiting;
    bool m_closed = false;
};

}  // namespace corvane
