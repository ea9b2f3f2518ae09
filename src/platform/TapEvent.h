#pragma once

#include <cstdint>

namespace corvane {

// One keyboard event as the key tap reports it: Mac virtual key code and Mac device-dependent modifier
// flag bits (the shortcuts are stored in those terms), and the time in uptime nanoseconds.
struct TapEvent {
    enum class Type { KeyDown = 10, KeyUp = 11, FlagsChanged = 12 };

    Type type = Type::KeyDown;
    std::int64_t keyCode = 0;
    std::uint64_t flags = 0;  // the modifier keys held after this event
    std::uint64_t timestamp = 0;

    friend bool operator==(const TapEvent&, const TapEvent&) = default;
};

}  // namespace corvane
