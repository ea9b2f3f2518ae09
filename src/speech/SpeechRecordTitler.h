#pragma once

#include "stores/RecordTitler.h"

namespace corvane {

class Defaults;
class SpeechGateway;

// Generated titles of ideas and tasks through the gateway's language models.
class SpeechRecordTitler final : public RecordTitler {
public:
    SpeechRecordTitler(SpeechGateway& gateway, const Defaults& defaults) : m_gateway(gateway), m_defaults(defaults) {}

    // Read at each call, so a change in the settings applies to the next title.
    [[nodiscard]] QString savedFormatter() const override;
    // "off" and unknown formatters title with qwenGroq: a title needs a model even when clean-up is off.
    [[nodiscard]] QCoro::Task<std::optional<QString>> title(QString input, QString formatter,
                                                            std::chrono::milliseconds deadline,
                                                            QString prompt) override;

private:
    SpeechGateway& m_gateway;
    const Defaults& m_defaults;
};

}  // namespace corvane
