#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

// Where each read of one record stream begins on the uptime clock (nanoseconds). The samples
// themselves are the clock from one read to the next, so that the pieces of one stretch stay seamless;
// the server's latency (the age of the oldest unread frame), whenever it is known, checks them.
class ReadStamps {
public:
    // Within this much of the server's clock the samples stay the clock; beyond it sound went missing
    // (the server dropped it while the reader was held up) or the reader is behind, and the stamps
    // follow the server: counting samples alone would place everything after a loss too early.
    static constexpr std::uint64_t seamTolerance = 20'000'000;

    // The stream was opened (again) at openedAt: none of its sound is older.
    void opened(std::uint64_t openedAt);
    // Where a read at now begins; queued is how long the sound waiting here lasts (this read's whole),
    // first how long its first piece lasts, latency the server's when it knows it.
    [[nodiscard]] std::uint64_t begin(std::uint64_t now, std::optional<std::uint64_t> latency, std::uint64_t queued,
                                      std::uint64_t first);
    // The read ended at next: where the next one begins by the samples.
    void ended(std::uint64_t next) { m_next = next; }

private:
    std::uint64_t m_openedAt = 0;
    std::uint64_t m_next = 0;
    bool m_anchored = false;
};

}  // namespace corvane
