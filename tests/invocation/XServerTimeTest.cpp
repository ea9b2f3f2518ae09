/*
 * Checks how a 32-bit server time in milliseconds is widened to a 64-bit uptime in nanoseconds by
 * measuring it against the present. A time less than five seconds old is kept; the rejected ones
 * come back as now.
 */
#include "platform/linux/XServerTime.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t second = 1000 * ms;

TEST(XServerTime, WidensRecentTimesAndRejectsTheRest)
{
    const std::uint64_t wrap = std::uint64_t{1} << 32;  // in milliseconds
    // Age is counted across the wrap: wrap - 500 seen at wrap + 500 is 1,000 ms old and kept.
    // 4,294,966,296 is 2^32 - 1000, so at 2,000 ms it would seem 3,000 ms old, yet lies before
    // zero and gives now.
    const struct {
        const char* name;
        std::uint64_t now;
        std::uint32_t server;
        std::uint64_t expected;
    } cases[] = {
        {"one second old", 100 * second, 99'000, 99 * second},
        {"just now", 100 * second, 100'000, 100 * second},
        {"sub-millisecond now", 100 * second + 400'000, 100'000, 100 * second},
        {"4.999 s old", 100 * second, 95'001, 95 * second + 1 * ms},
        {"exactly 5 s old is too old", 100 * second, 95'000, 100 * second},
        {"six seconds old", 100 * second, 94'000, 100 * second},
        {"later than now", 100 * second, 100'001, 100 * second},
        {"before the clock started", 2 * second, 4'294'966'296u, 2 * second},
        {"across the 32-bit wrap", (wrap + 500) * ms, static_cast<std::uint32_t>(wrap - 500), (wrap - 500) * ms},
        {"a day after the wrap", (wrap + 86'400'000) * ms, 86'399'000, (wrap + 86'399'000) * ms},
    };
    for (const auto& [name, now, server, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(uptimeFromServerTime(server, now), expected);
    }
}

}  // namespace
}  // namespace corvane
