#pragma once

#include "stores/ClipTranscriber.h"

namespace corvane {

class SpeechGateway;

// The stores' transcript retries over the speech services: batch recognition through the gateway,
// the language-model clean-up and the personal-dictionary corrections.
class SpeechClipTranscriber final : public ClipTranscriber {
public:
    explicit SpeechClipTranscriber(SpeechGateway& gateway) : m_gateway(gateway) {}

    // An engine that is no known raw value sends nothing and gives nullopt.
    [[nodiscard]] QCoro::Task<std::optional<QString>> transcribe(QByteArray samples, QString engine) override;
    // An unknown formatter formats nothing, like "off".
    [[nodiscard]] QCoro::Task<std::optional<QString>> format(QString text, QString formatter,
                                                             std::chrono::milliseconds deadline) override;
    [[nodiscard]] QString applyVocabulary(const QString& text) const override;

private:
    SpeechGateway& m_gateway;
};

}  // namespace corvane
