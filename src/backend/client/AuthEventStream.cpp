/*
 * Passes auth events to one subscriber: push() completes a pending next() or queues the event, and
 * events queued before close() are still handed out ahead of the final nullopt.
 */
#include "backend/client/AuthEventStream.h"

namespace corvane {

AuthEventStream::AuthEventStream(QObject* parent) : QObject(parent) {}

AuthEventStream::~AuthEventStream()
{
    close();
}

AuthEventStream::Slot::Awaiter AuthEventStream::next()
{
    Slot slot;
    if (!m_queue.empty()) {
        slot.set(std::move(m_queue.front()));
        m_queue.pop_front();
    } else if (m_closed) {
        slot.set(std::nullopt);
    } else {
        m_waiting = slot;
    }
    return slot.wait();
}

void AuthEventStream::push(AuthStateChange change)
{
    if (m_closed)
        return;
    if (m_waiting) {
        // Emptied before set(), because the resumed subscriber may call next() at once and store a
        // new slot here.
        const Slot waiting = *std::exchange(m_waiting, std::nullopt);
        waiting.set(std::move(change));  // resumes the subscriber here, in order
        return;
    }
    m_queue.push_back(std::move(change));
}

void AuthEventStream::close()
{
    m_closed = true;
    if (m_waiting) {
        const Slot waiting = *std::exchange(m_waiting, std::nullopt);
        waiting.set(std::nullopt);
    }
}

}  // namespace corvane
