// The stamps of a record stream's reads, driven by hand: a reader held up while the server keeps the
// stream's sound, then handing it all over in a burst.

#include "platform/linux/ReadStamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace corvane {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t opened = 100'000 * ms;

// A stream opened at `opened` whose server captures its sound from then on; the reader takes it 10 ms
// a read. Each read starts where that sound was captured, never later, and never runs past now.
TEST(ReadStamps, AReaderHeldUpWithoutTimingPlacesTheWaitingSoundWhereItWasCapturedNotWhereItArrived)
{
    ReadStamps stamps;
    stamps.opened(opened);
    // Held up for 0.9 s; the first read finds a single piece here, the rest still on the server, and
    // the server has no timing for the stream yet.
    std::uint64_t captured = opened;
    std::uint64_t now = opened + 900 * ms;
    for (int read = 0; read < 100; ++read) {
        const std::uint64_t start = stamps.begin(now, std::nullopt, 10 * ms, 10 * ms);
        SCOPED_TRACE(read);
        ASSERT_EQ(start, captured) << "placed " << (double(start) - double(captured)) / 1e6 << " ms off";
        ASSERT_LE(start + 10 * ms, now);
        stamps.ended(start + 10 * ms);
        captured += 10 * ms;
        // The backlog comes in a burst; then the reads follow the sound as it is captured.
        now = std::max(now + ms / 10, captured + 10 * ms);
    }
    // Timing arrives and agrees: the samples stay the clock.
    const std::uint64_t start = stamps.begin(now, 2 * ms, 10 * ms, 10 * ms);
    EXPECT_EQ(start, captured);
}

// The ordinary road: timing from the first read; jitter in the server's latency leaves the pieces
// seamless, while sound the server dropped (a jump beyond the tolerance) is a gap at its time.
TEST(ReadStamps, TheServersLatencyAnchorsTheReadsAndOnlyAJumpMovesThem)
{
    ReadStamps stamps;
    stamps.opened(opened);
    std::uint64_t now = opened + 60 * ms;
    EXPECT_EQ(stamps.begin(now, 50 * ms, 50 * ms, 50 * ms), opened + 10 * ms);
    stamps.ended(opened + 60 * ms);
    now += 50 * ms;
    EXPECT_EQ(stamps.begin(now, 45 * ms, 50 * ms, 50 * ms), opened + 60 * ms) << "5 ms of jitter: seamless";
    stamps.ended(opened + 110 * ms);
    now += 550 * ms;  // the server dropped half a second
    EXPECT_EQ(stamps.begin(now, 50 * ms, 50 * ms, 50 * ms), now - 50 * ms);
}

// A stream opened afresh starts from its new opening; a count that ran past now ends its piece now.
TEST(ReadStamps, AnOpeningAfreshAndACountPastNowStartAgainFromTheClock)
{
    ReadStamps stamps;
    stamps.opened(opened);
    EXPECT_EQ(stamps.begin(opened + 50 * ms, std::nullopt, 20 * ms, 20 * ms), opened);
    stamps.ended(opened + 300 * ms);  // more sound than the time since the opening
    EXPECT_EQ(stamps.begin(opened + 100 * ms, std::nullopt, 30 * ms, 10 * ms), opened + 90 * ms);
    stamps.opened(opened + 5000 * ms);
    EXPECT_EQ(stamps.begin(opened + 5001 * ms, std::nullopt, 40 * ms, 10 * ms), opened + 4961 * ms)
        << "what waits here ended by now, even when the opening was later";
}

}  // namespace
}  // namespace corvane
