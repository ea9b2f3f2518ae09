#include "platform/linux/XServerTime.h"

namespace corvane {

std::uint64_t uptimeFromServerTime(std::uint32_t serverMilliseconds, std::uint64_t nowNanoseconds)
{
    constexpr std::uint64_t nanosecondsPerMillisecond = 1'000'000;
    constexpr std::uint64_t window = 4'999'999'999;
    const std::uint64_t nowMilliseconds = nowNanoseconds / nanosecondsPerMillisecond;
    // Unsigned 32-bit difference: correct across the wrap; a time after now comes out huge.
    const std::uint32_t ageMilliseconds = static_cast<std::uint32_t>(nowMilliseconds) - serverMilliseconds;
    if (ageMilliseconds > nowMilliseconds)
        return nowNanoseconds;
    const std::uint64_t converted = (nowMilliseconds - ageMilliseconds) * nanosecondsPerMillisecond;
    if (converted > nowNanoseconds || nowNanoseconds - converted > window)
        return nowNanoseconds;
    return converted;
}

}  // namespace corvane
