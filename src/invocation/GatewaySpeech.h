#pragma once

#include "invocation/InvocationSpeech.h"

namespace corvane {

class SpeechGateway;

// The coordinator's speech services over the account's gateway: DictationSession for recognition and
// TextFormatter for titles and spoken tasks.
class GatewaySpeech final : public InvocationSpeech {
public:
    explicit GatewaySpeech(SpeechGateway& gateway) : m_gateway(gateway) {}

    [[nodiscard]] std::unique_ptr<InvocationSession> makeSession(DictationASR asr,
                                                                 DictationFormatter formatter) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> title(QString text, DictationFormatter formatter,
                                                            std::chrono::milliseconds deadline,
                                                            QString prompt) override;
    [[nodiscard]] QCoro::Task<std::optional<QList<TextFormatter::SpokenTask>>> spokenTasks(
        QString text, DictationFormatter formatter, std::chrono::milliseconds deadline) override;

private:
    SpeechGateway& m_gateway;
};

}  // namespace corvane
