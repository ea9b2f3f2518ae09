#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace corvane {

// Where the recording controller stands. Equal by kind and by the payload of that kind.
struct RecordingState {
    enum class Kind { Countdown, Recording, Paused, Idle, Configuring, Selecting, Starting, Saving };

    Kind kind = Kind::Idle;
    int secondsLeft = 0;       // Countdown: the number shown
    std::uint64_t start = 0;   // Recording: uptime nanoseconds at which the recording's clock read 0
    double elapsed = 0;        // Paused: seconds recorded before the pause

    [[nodiscard]] static RecordingState countdown(int secondsLeft) { return {Kind::Countdown, secondsLeft, 0, 0}; }
    [[nodiscard]] static RecordingState recording(std::uint64_t start) { return {Kind::Recording, 0, start, 0}; }
    [[nodiscard]] static RecordingState paused(double elapsed) { return {Kind::Paused, 0, 0, elapsed}; }
    [[nodiscard]] static RecordingState of(Kind kind) { return {kind, 0, 0, 0}; }

    [[nodiscard]] bool is(Kind other) const { return kind == other; }
    // Recording or paused: a recorder runs.
    [[nodiscard]] bool isRunning() const { return kind == Kind::Recording || kind == Kind::Paused; }

    friend bool operator==(const RecordingState& left, const RecordingState& right);
};

[[nodiscard]] QString rawValue(RecordingState::Kind kind);

enum class RecordingMode { Screen, Window, Area, NoScreen };
inline constexpr std::array allRecordingModes{RecordingMode::Screen, RecordingMode::Window, RecordingMode::Area,
                                              RecordingMode::NoScreen};
[[nodiscard]] QString rawValue(RecordingMode mode);
[[nodiscard]] std::optional<RecordingMode> recordingModeFromRaw(const QString& raw);

enum class RecordingQuality { Uhd, Qhd, Fhd, Hd };
inline constexpr std::array allRecordingQualities{RecordingQuality::Uhd, RecordingQuality::Qhd, RecordingQuality::Fhd,
                                                  RecordingQuality::Hd};
[[nodiscard]] QString rawValue(RecordingQuality quality);
[[nodiscard]] std::optional<RecordingQuality> recordingQualityFromRaw(const QString& raw);
// The largest short side of the recorded video, in pixels.
[[nodiscard]] int shortSide(RecordingQuality quality);

}  // namespace corvane
