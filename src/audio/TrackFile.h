#pragma once

#include <cerrno>
#include <cstdint>

namespace corvane {

// Where a track writer puts its converted frames: the WAV file, or a recording stand-in in tests.
class TrackFile {
public:
    virtual ~TrackFile() = default;
    // Appends interleaved frames; returns 0, or the errno of the failed write (nothing of it counts then).
    [[nodiscard]] virtual int write(const void* samples, std::int64_t frameCount) = 0;
    // Appends frameCount frames of silence without writing them out, where the file can: 0, the errno of
    // the failure (nothing of it counts then), or ENOTSUP when the writer must write the zeros itself. A
    // track whose capture stalled early owes the rest of the hour in silence at the end, which must not
    // cost an hour of writing.
    [[nodiscard]] virtual int appendSilence(std::int64_t frameCount)
    {
        (void)frameCount;
        return ENOTSUP;
    }
};

}  // namespace corvane
