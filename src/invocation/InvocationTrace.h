#pragma once

#include "invocation/AbortReason.h"
#include "invocation/InvocationMode.h"
#include "invocation/InvocationOutcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace corvane {

// What happened to one voice invocation and when. The coordinator creates it at the press, fills it
// while the invocation runs and hands it to the TraceStore once it is over; an undone cancel keeps
// the same trace. Marks are absolute readings of the uptime clock in nanoseconds, never offsets.
struct InvocationTrace {
    // The moments an invocation can pass, in the order they are listed in the trace.
    enum class Stage {
        KeyDown,         // the press's own event time
        KeyDownHandled,  // the coordinator began the invocation
        ScreenCaptured,
        MicStarted,     // first buffer from the microphone
        MicFirstAudio,  // first buffer above silence
        ScreenText,
        Release,  // the release's own event time
        ReleaseHandled,
        AsrFinal,
        Formatted,
        Delivered,  // pasted, copied, or the idea or tasks saved
        Aborted,
    };

    static constexpr std::array<Stage, 12> allStages{
        Stage::KeyDown,       Stage::KeyDownHandled, Stage::ScreenCaptured, Stage::MicStarted,
        Stage::MicFirstAudio, Stage::ScreenText,     Stage::Release,        Stage::ReleaseHandled,
        Stage::AsrFinal,      Stage::Formatted,      Stage::Delivered,      Stage::Aborted,
    };

    // A fresh identity, push-to-talk, completed, and only the keyDown mark. The date is kept in whole
    // seconds, as it is written.
    explicit InvocationTrace(std::uint64_t keyDownAt, const QDateTime& now = QDateTime::currentDateTimeUtc());

    QString id;  // upper-case UUID; a dictation saved from this invocation takes the same id
    QDateTime startedAt;
    InvocationMode mode = InvocationMode::PushToTalk;
    InvocationOutcome outcome = InvocationOutcome::Completed;
    std::optional<AbortReason> abortReason;
    std::optional<QString> inputDevice;
    std::optional<QString> trigger;
    int micRestarts = 0;
    int resumes = 0;
    // Screen snapshot fields: kept in the format, though no invocation takes a snapshot yet.
    std::optional<QString> screenApp;
    std::optional<int> screenChars;
    std::optional<QString> screenError;
    std::optional<QString> purpose;  // "dictation", "idea" or "task"
    std::optional<QString> asr;
    std::optional<QString> formatter;
    std::optional<bool> formatFellBack;  // absent when the formatter is off
    std::optional<QString> streamingError;
    std::optional<int> textChars;
    std::optional<QString> delivery;  // "pasted", "copied", "idea" or "task"
    std::optional<QString> dictationError;
    // Recognition failed and the speech was kept in its store, without text, for a retry.
    std::optional<bool> keptForRetry;
    bool synthetic = false;
    std::map<Stage, std::uint64_t> marks;

    void markIfAbsent(Stage stage, std::uint64_t at);
    // Milliseconds between two marks with the fraction kept; absent when a mark is missing or the
    // second comes before the first.
    [[nodiscard]] std::optional<double> ms(Stage from, Stage to) const;
    [[nodiscard]] std::optional<double> holdDurationMs() const { return ms(Stage::KeyDown, Stage::Release); }

    // Takes back a cancelled invocation on Undo: it goes on hands-free and counts the resume.
    void resume();

    // One compact JSON object with sorted keys, absent fields left out, every mark exact to the
    // nanosecond; no line feed.
    [[nodiscard]] QByteArray toJson() const;

    friend bool operator==(const InvocationTrace&, const InvocationTrace&) = default;
};

[[nodiscard]] QString rawValue(InvocationTrace::Stage stage);

}  // namespace corvane
