/*
 * Compares recording states and turns kinds, modes and qualities into text, and modes and
 * qualities back from it. The way back searches the header's arrays through rawValue, so each text
 * is written only once and both directions agree. The controller stores a mode's text in the
 * defaults, so changing one makes values already stored unreadable.
 */
#include "recording/RecordingState.h"

using namespace Qt::StringLiterals;

namespace corvane {

bool operator==(const RecordingState& left, const RecordingState& right)
{
    if (left.kind != right.kind)
        return false;
    // Only the payload of the shared kind counts, and times are compared exactly. A new kind with
    // a payload needs its own case, or the default makes any two of them equal.
    switch (left.kind) {
    case RecordingState::Kind::Countdown: return left.secondsLeft == right.secondsLeft;
    case RecordingState::Kind::Recording: return left.start == right.start;
    case RecordingState::Kind::Paused: return left.elapsed == right.elapsed;
    default: return true;
    }
}

QString rawValue(RecordingState::Kind kind)
{
    switch (kind) {
    case RecordingState::Kind::Countdown: return u"countdown"_s;
    case RecordingState::Kind::Recording: return u"recording"_s;
    case RecordingState::Kind::Paused: return u"paused"_s;
    case RecordingState::Kind::Idle: return u"idle"_s;
    case RecordingState::Kind::Configuring: return u"configuring"_s;
    case RecordingState::Kind::Selecting: return u"selecting"_s;
    case RecordingState::Kind::Starting: return u"starting"_s;
    case RecordingState::Kind::Saving: return u"saving"_s;
    }
    return {};
}

QString rawValue(RecordingMode mode)
{
    switch (mode) {
    case RecordingMode::Screen: return u"screen"_s;
    case RecordingMode::Window: return u"window"_s;
    case RecordingMode::Area: return u"area"_s;
    case RecordingMode::NoScreen: return u"noScreen"_s;
    }
    return {};
}

// The match is exact, including case: "noScreen" is found, "noscreen" gives none. A mode left out
// of allRecordingModes can be written but not read back.
std::optional<RecordingMode> recordingModeFromRaw(const QString& raw)
{
    for (const RecordingMode mode : allRecordingModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

QString rawValue(RecordingQuality quality)
{
    switch (quality) {
    case RecordingQuality::Uhd: return u"uhd"_s;
    case RecordingQuality::Qhd: return u"qhd"_s;
    case RecordingQuality::Fhd: return u"fhd"_s;
    case RecordingQuality::Hd: return u"hd"_s;
    }
    return {};
}

std::optional<RecordingQuality> recordingQualityFromRaw(const QString& raw)
{
    for (const RecordingQuality quality : allRecordingQualities) {
        if (rawValue(quality) == raw)
            return quality;
    }
    return std::nullopt;
}

int shortSide(RecordingQuality quality)
{
    switch (quality) {
    case RecordingQuality::Uhd: return 2160;
    case RecordingQuality::Qhd: return 1440;
    case RecordingQuality::Fhd: return 1080;
    case RecordingQuality::Hd: return 720;
    }
    // Reached only by a value outside the enum, which is treated like Fhd.
    return 1080;
}

}  // namespace corvane
