#pragma once

#include "speech/SpeechGateway.h"

#include <QString>

#include <array>
#include <optional>

namespace corvane {

class Defaults;

// The recognition engine of a dictation ("dictation.asr").
enum class DictationASR { VoxtralRealtime, WhisperTurbo, WhisperLarge, VoxtralBatch };

inline constexpr std::array<DictationASR, 4> allDictationASRs{DictationASR::VoxtralRealtime, DictationASR::WhisperTurbo,
                                                              DictationASR::WhisperLarge, DictationASR::VoxtralBatch};

[[nodiscard]] QString rawValue(DictationASR asr);
[[nodiscard]] std::optional<DictationASR> dictationASRFromRaw(const QString& raw);
// The batch model: also the one that transcribes a stored clip of a realtime dictation again.
[[nodiscard]] QString batchModel(DictationASR asr);
[[nodiscard]] SpeechGateway::Provider provider(DictationASR asr);
// The stored choice; voxtralRealtime when missing or not a raw value.
[[nodiscard]] DictationASR savedDictationASR(const Defaults& defaults);

}  // namespace corvane
