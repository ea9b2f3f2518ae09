#include "platform/linux/ReadStamps.h"

#include <algorithm>

namespace corvane {

void ReadStamps::opened(std::uint64_t openedAt)
{
    m_openedAt = openedAt;
    m_anchored = false;
}

std::uint64_t ReadStamps::begin(std::uint64_t now, std::optional<std::uint64_t> latency, std::uint64_t queued,
                                std::uint64_t first)
{
    std::uint64_t start = m_next;
    if (latency) {
        const std::uint64_t served = now - std::min(now, *latency);
        if (!m_anchored || (served > start ? served - start : start - served) > seamTolerance)
            start = served;
    } else if (!m_anchored) {
        // No timing yet. The stream's sound began when it was opened: a reader held up since then finds
        // all of it waiting, here and on the server, so the time of this read says nothing of when the
        // sound was captured. What waits here ended by now.
        start = std::min(m_openedAt, now - std::min(now, queued));
    } else if (start > now) {
        // Counted past now: the first piece ends now.
        start = now - std::min(now, first);
    }
    m_anchored = true;
    return start;
}

}  // namespace corvane
