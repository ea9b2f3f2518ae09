#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

// A key press that a key tap's handler may want to consume: a Mac key code pressed with exactly these
// modifier flags, or with any modifiers when flags is empty.
struct KeyChord {
    std::int64_t keyCode = 0;
    std::optional<std::uint64_t> flags;

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
    friend auto operator<=>(const KeyChord&, const KeyChord&) = default;
};

}  // namespace corvane
