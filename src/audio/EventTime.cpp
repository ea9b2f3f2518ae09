/*
 * Guesses the unit of an event timestamp by testing each reading against the current uptime.
 */
#include "audio/EventTime.h"

#include "foundation/Clock.h"

namespace corvane {

std::uint64_t EventTime::nanosFromEventTimestamp(std::uint64_t timestamp)
{
    return nanosFromEventTimestamp(timestamp, Clock::system().uptimeNanoseconds());
}

std::uint64_t EventTime::nanosFromEventTimestamp(std::uint64_t timestamp, std::uint64_t now)
{
    const auto plausible = [now](std::uint64_t candidate) {
        // Checking the order first keeps the unsigned subtraction from wrapping.
        return candidate <= now && now - candidate < plausibleWindow;
    };
    // Milliseconds that would overflow as nanoseconds cannot be milliseconds.
    if (timestamp <= UINT64_MAX / 1'000'000 && plausible(timestamp * 1'000'000))
        return timestamp * 1'000'000;
    // With now at 10 s, 9'000 passes above as milliseconds, while 9'000'000'000 fails there and
    // passes here.
    if (plausible(timestamp))
        return timestamp;
    return now;
}

}  // namespace corvane
