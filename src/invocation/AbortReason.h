#pragma once

#include <QString>

namespace corvane {

// Why an invocation was aborted. The raw values are written into the trace.
enum class AbortReason {
    TooShort,       // push-to-talk released too soon to be meant
    Chord,          // another key joined push-to-talk: the user was typing a shortcut of their own
    UserCancelled,  // Escape or the Cancel button
    NoAudio,        // the microphone delivered nothing but silence
};

[[nodiscard]] inline QString rawValue(AbortReason reason)
{
    switch (reason) {
    case AbortReason::TooShort: return QStringLiteral("tooShort");
    case AbortReason::Chord: return QStringLiteral("chord");
    case AbortReason::UserCancelled: return QStringLiteral("userCancelled");
    case AbortReason::NoAudio: return QStringLiteral("noAudio");
    }
    return {};
}

}  // namespace corvane
