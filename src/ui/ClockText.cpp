/*
 * Turns seconds into clock and duration texts. Both methods make the value whole, pass it through
 * wholeSeconds and then split it with integer arithmetic.
 */
#include "ui/ClockText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace corvane {

namespace {

// The whole number of seconds, or nothing when it cannot be held in 64 bits (NaN included:
// every comparison with it is false).
std::optional<std::int64_t> wholeSeconds(double value)
{
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Strict bounds matter: 2^63 is exact as a double but one too large for the integer type.
    if (!(value > -limit && value < limit))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

QString ClockText::format(double seconds)
{
    // Truncated first, so 3725.9 becomes 3725 and prints as 1:02:05.
    const std::int64_t total = std::max<std::int64_t>(wholeSeconds(std::trunc(seconds)).value_or(0), 0);
    if (total < 3600)
        return QString::asprintf("%lld:%02lld", static_cast<long long>(total / 60),
                                 static_cast<long long>(total % 60));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                             static_cast<long long>((total / 60) % 60), static_cast<long long>(total % 60));
}

QString ClockText::duration(double seconds)
{
    // Rounding comes before the unit is chosen, so 59.6 gives "1 min", not "60 s".
    const std::int64_t total = wholeSeconds(std::round(seconds)).value_or(0);
    if (total < 0)
        return QStringLiteral("0 s");
    if (total < 60)
        return QStringLiteral("%1 s").arg(total);
    if (total < 3600) {
        const std::int64_t minutes = total / 60;
        const std::int64_t rest = total % 60;
        return rest == 0 ? QStringLiteral("%1 min").arg(minutes) : QStringLiteral("%1 min %2 s").arg(minutes).arg(rest);
    }
    // Leftover seconds are dropped: 3725 gives "1 h 2 min".
    return QStringLiteral("%1 h %2 min").arg(total / 3600).arg((total / 60) % 60);
}

}  // namespace corvane
