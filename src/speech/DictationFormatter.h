#pragma once

#include "speech/SpeechGateway.h"

#include <QString>

#include <array>
#include <optional>

namespace corvane {

class Defaults;

// The language model that formats dictations ("dictation.formatter"); off formats nothing.
enum class DictationFormatter { QwenGroq, Ministral8b, Ministral3b, Off };

inline constexpr std::array<DictationFormatter, 4> allDictationFormatters{
    DictationFormatter::QwenGroq, DictationFormatter::Ministral8b, DictationFormatter::Ministral3b,
    DictationFormatter::Off};

[[nodiscard]] QString rawValue(DictationFormatter formatter);
[[nodiscard]] std::optional<DictationFormatter> dictationFormatterFromRaw(const QString& raw);
// The stored choice, read at each use; qwenGroq when missing or not a raw value (capitals count).
[[nodiscard]] DictationFormatter savedDictationFormatter(const Defaults& defaults);
// Model, provider and the member added to the chat body of a formatter other than off.
[[nodiscard]] QString model(DictationFormatter formatter);
[[nodiscard]] SpeechGateway::Provider provider(DictationFormatter formatter);

}  // namespace corvane
