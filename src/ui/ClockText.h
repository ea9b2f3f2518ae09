#pragma once

#include <QString>

namespace corvane {

// Clock and duration texts of elapsed times. The seconds can come from records synced by other
// devices, so NaN, infinities, negatives and values beyond a 64-bit count all give the zero text
// instead of an undefined conversion.
class ClockText {
public:
    // "m:ss" below an hour, "h:mm:ss" from an hour on; the fraction is truncated.
    [[nodiscard]] static QString format(double seconds);
    // "45 s", "2 min 5 s", "1 h 0 min"; rounded to whole seconds, halves away from zero.
    [[nodiscard]] static QString duration(double seconds);
};

}  // namespace corvane
