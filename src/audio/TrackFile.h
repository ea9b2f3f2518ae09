#pragma once

#include <cstdint>

namespace corvane {

// Where a track writer puts its converted frames: the WAV file, or a recording stand-in in tests.
class TrackFile {
public:
    virtual ~TrackFile() = default;
    // Appends interleaved frames; returns 0, or the errno of the failed write (nothing of it counts then).
    [[nodiscard]] virtual int write(const void* samples, std::int64_t frameCount) = 0;
};

}  // namespace corvane
