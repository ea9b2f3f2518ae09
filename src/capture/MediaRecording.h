#pragma once

#include "foundation/Result.h"

#include <QCoroTask>
#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace corvane {

// What a screen recording shows.
struct DisplaySource {
    std::uint32_t displayID = 0;
    friend bool operator==(const DisplaySource&, const DisplaySource&) = default;
};
struct WindowSource {
    std::uint32_t windowID = 0;
    friend bool operator==(const WindowSource&, const WindowSource&) = default;
};
struct AreaSource {
    std::uint32_t displayID = 0;
    QRectF rect;  // points of the display, origin at its top-left corner
    friend bool operator==(const AreaSource&, const AreaSource&) = default;
};
using RecordingSource = std::variant<DisplaySource, WindowSource, AreaSource>;

// How a screen recording starts.
struct RecordingOptions {
    RecordingSource source;
    bool systemAudio = false;
    bool microphone = false;
    std::optional<QString> microphoneUID;      // none: the default input
    QList<std::uint32_t> includedOwnWindows;   // own windows kept in a display or area recording
    bool includesCorvane = false;              // keep every own window in a display or area recording
    std::optional<int> maxShortSide;           // pixels; none: no limit
    bool showsCursor = false;
};

// The voice-only recorder's failures.
enum class RecordingError { NothingRecorded, ExportFailed };

// What the recording controller drives once a recorder has started: one recording, paused and resumed
// in alternation, then stopped into a file or discarded. A recorder runs its calls one after another,
// whoever makes them and however they overlap.
class MediaRecording {
public:
    virtual ~MediaRecording() = default;

    // Without the dot; the saved file is named with it.
    [[nodiscard]] virtual QString fileExtension() const = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> pause() = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> resume() = 0;
    // Writes the recording as one complete file at destination and gives back the file written.
    [[nodiscard]] virtual QCoro::Task<Result<QString>> stop(QString destination) = 0;
    // Ends the recording and leaves nothing behind; never fails.
    virtual QCoro::Task<> discard() = 0;
};

}  // namespace corvane
