#pragma once

#include <cstdint>

namespace corvane {

// X event times are milliseconds of the server's monotonic clock (the clock of uptime readings here),
// cut to 32 bits, so they wrap every 49.7 days. Widened against a reading of now taken after the event
// arrived: a time at most 4,999,999,999 ns old maps to its uptime; a later or older one (another clock,
// a stale event) maps to now.
[[nodiscard]] std::uint64_t uptimeFromServerTime(std::uint32_t serverMilliseconds, std::uint64_t nowNanoseconds);

}  // namespace corvane
