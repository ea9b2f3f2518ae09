/*
 * Decides which recording starts next and how many run at once. add() puts an id in its link's
 * lane, startWhatFits() fills free places, and finished() frees one, then either forgets the id or
 * sets a timer that puts it back. An id stays in m_lanes through all of this, which keeps it from
 * being queued twice.
 */
#include "library/TranscriptionQueue.h"

#include <algorithm>

namespace corvane {

TranscriptionQueue::TranscriptionQueue(Clock& clock, QObject* context, Start start, Limits limits)
    : m_clock(clock), m_context(context), m_start(std::move(start)), m_limits(limits)
{
}

TranscriptionQueue::~TranscriptionQueue()
{
    // A pending timer's callback uses this object, so none may outlive it.
    for (const Clock::TimerId timer : std::as_const(m_pauses))
        m_clock.cancel(timer);
}

std::chrono::seconds TranscriptionQueue::pauseBefore(int retry) const
{
    // With a first pause of 10 s the retries wait 10, 20 and 40 s. The exponent is held within 0
    // to 10.
    return m_limits.firstPause * (1 << std::max(0, std::min(retry - 1, 10)));
}

void TranscriptionQueue::add(const QString& id, const QString& link)
{
    if (m_lanes.contains(id))
        return;
    m_retries.remove(id);
    enter(id, link, false);
    startWhatFits();
}

void TranscriptionQueue::enter(const QString& id, const QString& link, bool atFront)
{
    m_lanes.insert(id, link);
    QStringList& lane = m_waiting[link];
    if (atFront)
        lane.prepend(id);
    else
        lane.append(id);
    if (!link.isEmpty() && lane.size() == 1)
        m_turns.append(link);  // a link that had no one waiting takes the last turn
}

bool TranscriptionQueue::finished(const QString& id, bool outOfTime)
{
    // An id that is not running is ignored, so an end told twice frees one place only.
    if (!m_running.remove(id))
        return false;
    const int retries = m_retries.value(id);
    const bool again = outOfTime && retries < m_limits.retries;
    if (again) {
        m_retries.insert(id, retries + 1);
        const QString link = m_lanes.value(id);
        m_pauses.insert(id, m_clock.schedule(pauseBefore(retries + 1), m_context, [this, id, link] {
            m_pauses.remove(id);
            enter(id, link, true);  // it has waited its turn already
            startWhatFits();
        }));
    } else {
        m_lanes.remove(id);
        m_retries.remove(id);
    }
    startWhatFits();
    return again;
}

QString TranscriptionQueue::takeNext()
{
    // The owner's own never wait behind what others sent.
    if (QStringList& own = m_waiting[QString()]; !own.isEmpty())
        return own.takeFirst();
    // Links take turns: a1 and a2 from one, b1 from another start as a1, b1, a2.
    while (!m_turns.isEmpty()) {
        const QString link = m_turns.takeFirst();
        QStringList& lane = m_waiting[link];
        if (lane.isEmpty()) {
            m_waiting.remove(link);
            continue;
        }
        const QString id = lane.takeFirst();
        if (lane.isEmpty())
            m_waiting.remove(link);
        else
            m_turns.append(link);
        return id;
    }
    return {};
}

void TranscriptionQueue::startWhatFits()
{
    // A start that ends at once calls finished() inside m_start: the outer loop goes on.
    if (m_starting)
        return;
    m_starting = true;
    while (int(m_running.size()) < m_limits.running) {
        const QString id = takeNext();
        if (id.isEmpty())
            break;
        // Marked as running before the start, since finished() may be called inside it and looks
        // for the id here.
        m_running.insert(id);
        m_start(id);
    }
    m_starting = false;
}

}  // namespace corvane
