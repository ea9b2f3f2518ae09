#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace corvane {

// What the stores need of the speech services to redo a transcript from a kept clip. The speech
// subsystem implements it; engines and formatters travel as their stored raw values
// ("voxtralBatch", "qwenGroq", …), the same strings the records keep.
class ClipTranscriber {
public:
    virtual ~ClipTranscriber() = default;

    // Batch recognition of 16 kHz mono 16-bit little-endian samples (no WAV header) with the engine;
    // nullopt when the request or the service fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> transcribe(QByteArray samples, QString engine) = 0;
    // Language-model clean-up raced against the deadline; nullopt when the formatter is "off", the
    // text is empty, the request fails or the deadline passes first.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> format(QString text, QString formatter,
                                                                     std::chrono::milliseconds deadline) = 0;
    // The personal-dictionary corrections.
    [[nodiscard]] virtual QString applyVocabulary(const QString& text) const = 0;
};

}  // namespace corvane
