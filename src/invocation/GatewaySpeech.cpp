/*
 * Backs the invocation code's speech interface with a SpeechGateway. Each dictation gets its own
 * session object, which forwards to a DictationSession, while titles and spoken tasks go through a
 * TextFormatter made for that one request.
 */
#include "invocation/GatewaySpeech.h"

#include "speech/DictationSession.h"
#include "speech/VoxtralRealtime.h"

namespace corvane {
namespace {

class GatewaySession final : public InvocationSession {
public:
    GatewaySession(DictationASR asr, DictationFormatter formatter, SpeechGateway& gateway)
        : m_session(asr, formatter, gateway)
    {
    }

    [[nodiscard]] DictationASR asr() const override { return m_session.asr(); }
    [[nodiscard]] DictationFormatter formatter() const override { return m_session.formatter(); }
    [[nodiscard]] DictationAudio& audio() override { return m_session.audio(); }
    [[nodiscard]] QCoro::Task<DictationSession::Outcome> complete() override { return m_session.complete(); }
    // Does nothing when the session has no realtime connection to cancel.
    void cancelRealtime() override
    {
        if (VoxtralRealtime* realtime = m_session.realtime())
            realtime->cancel();
    }

private:
    // Held by value, so the reference audio() hands out is good only while this object lives.
    DictationSession m_session;
};

}  // namespace

std::unique_ptr<InvocationSession> GatewaySpeech::makeSession(DictationASR asr, DictationFormatter formatter)
{
    return std::make_unique<GatewaySession>(asr, formatter, m_gateway);
}

QCoro::Task<std::optional<QString>> GatewaySpeech::title(QString text, DictationFormatter formatter,
                                                         std::chrono::milliseconds deadline, QString prompt)
{
    // The temporary formatter lives until the awaited call finishes, and the text and prompt are
    // taken by value so that they outlast the caller's own strings.
    co_return co_await TextFormatter(m_gateway).title(std::move(text), formatter, deadline, std::move(prompt));
}

QCoro::Task<std::optional<QList<TextFormatter::SpokenTask>>> GatewaySpeech::spokenTasks(
    QString text, DictationFormatter formatter, std::chrono::milliseconds deadline)
{
    co_return co_await TextFormatter(m_gateway).spokenTasks(std::move(text), formatter, deadline);
}

}  // namespace corvane
