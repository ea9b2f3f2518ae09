/*
 * Checks two formatters against tables of seconds and expected texts: ListTime::duration, which
 * rounds and writes units such as "1 min 1 s", and PillTimer::format, which truncates to a clock
 * such as "1:01". Both tables also hold negative, infinite, huge and not-a-number input, and
 * expect the zero text for it.
 */
#include "ui/ListFormat.h"
#include "ui/PillControls.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
}  // namespace

// Rounding comes before the split into units: 3599.5 becomes 3600 and reads "1 h 0 min", not "59
// min 60 s". From an hour on, seconds are cut, so 3719 stays at 1 min. 9.3e18 lies just beyond a
// signed 64-bit integer, while 1e15 still fits.
TEST(ListTime, DurationRoundsHalvesAwayAndDropsSecondsFromAnHour)
{
    const struct {
        double seconds;
        QString text;
    } cases[] = {
        {0, u"0 s"_s},
        {59.4, u"59 s"_s},
        {59.5, u"1 min"_s},
        {60, u"1 min"_s},
        {61, u"1 min 1 s"_s},
        {3599, u"59 min 59 s"_s},
        {3599.5, u"1 h 0 min"_s},
        {3660, u"1 h 1 min"_s},
        {3719, u"1 h 1 min"_s},
        {25 * 3600, u"25 h 0 min"_s},
        {25 * 3600 + 61, u"25 h 1 min"_s},
        {1e15, u"277777777777 h 46 min"_s},
        {-0.4, u"0 s"_s},
        {-0.5, u"0 s"_s},
        {-3, u"0 s"_s},
        // Outside input from synced rows: never an undefined conversion.
        {notANumber, u"0 s"_s},
        {infinity, u"0 s"_s},
        {-infinity, u"0 s"_s},
        {1e300, u"0 s"_s},
        {-1e300, u"0 s"_s},
        {9.3e18, u"0 s"_s},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(ListTime::duration(seconds), text);
    }
}

// Nothing rounds up here, so 3599.99 is still "59:59". Minutes are padded to two digits only
// behind an hour: 3729 is 3600 + 2 * 60 + 9, "1:02:09".
TEST(PillTimer, FormatTruncatesAndSwitchesToHoursAt3600)
{
    const struct {
        double seconds;
        QString text;
    } cases[] = {
        {0, u"0:00"_s},
        {59.9, u"0:59"_s},
        {61, u"1:01"_s},
        {65.4, u"1:05"_s},
        {754, u"12:34"_s},
        {3599, u"59:59"_s},
        {3599.99, u"59:59"_s},
        {3600, u"1:00:00"_s},
        {3661, u"1:01:01"_s},
        {3729, u"1:02:09"_s},
        {36000, u"10:00:00"_s},
        {-1, u"0:00"_s},
        {-0.5, u"0:00"_s},
        {notANumber, u"0:00"_s},
        {infinity, u"0:00"_s},
        {-infinity, u"0:00"_s},
        {1e300, u"0:00"_s},
        {-1e300, u"0:00"_s},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(PillTimer::format(seconds), text);
    }
}
