#pragma once

#include "speech/DictationASR.h"
#include "speech/DictationFormatter.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

class DictationAudio;
class SpeechGateway;
class VoxtralRealtime;

// One spoken invocation from the first microphone buffer to the final text: streams to the realtime
// service while the user speaks (or uploads the clip afterwards), falls back to a batch upload with the
// Whisper turbo model when the realtime path fails, formats within 1.5 s or keeps the raw text, and
// applies the personal dictionary. Created and completed on the main thread.
class DictationSession {
public:
    static constexpr std::chrono::milliseconds formatDeadline{1500};
    static constexpr DictationASR fallbackASR = DictationASR::WhisperTurbo;

    // What one dictation produced. Times are uptime nanoseconds of the gateway's clock.
    struct Outcome {
        QString text;     // formatted (or raw) text after the dictionary corrections
        QString rawText;  // what recognition returned; empty when it failed
        std::optional<std::uint64_t> asrDoneAt;
        std::optional<std::uint64_t> formattedAt;
        bool formatFellBack = false;  // formatting was tried and the raw text used instead
        std::optional<QString> streamingError;  // what ended the realtime path when the batch fallback ran
        std::optional<QString> error;           // what ended recognition altogether
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // Starts what can run while the user speaks: the gateway warm-up unless the formatter is off, and
    // the realtime session when that is the engine.
    DictationSession(DictationASR asr, DictationFormatter formatter, SpeechGateway& gateway);
    ~DictationSession();
    DictationSession(const DictationSession&) = delete;
    DictationSession& operator=(const DictationSession&) = delete;

    // Called once, after the last microphone buffer went to audio(). Never fails: every failure is in
    // the outcome. The session must outlive the returned task.
    [[nodiscard]] QCoro::Task<Outcome> complete();

    [[nodiscard]] DictationASR asr() const { return m_asr; }
    [[nodiscard]] DictationFormatter formatter() const { return m_formatter; }
    // Where the microphone's buffers go.
    [[nodiscard]] DictationAudio& audio() { return *m_audio; }
    // The realtime session, for cancelling an abandoned dictation; null for the batch engines.
    [[nodiscard]] VoxtralRealtime* realtime() { return m_realtime.get(); }

private:
    SpeechGateway& m_gateway;
    DictationASR m_asr;
    DictationFormatter m_formatter;
    std::unique_ptr<VoxtralRealtime> m_realtime;
    // After the realtime session, so it goes first and no chunk reaches a session that is gone.
    std::unique_ptr<DictationAudio> m_audio;
};

}  // namespace corvane
