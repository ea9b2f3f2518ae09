/*
 * Adapts the VoxtralRealtime client to the RealtimeSession interface. Control calls pass straight
 * to the client, and its events come back through the callbacks the owner has set.
 */
#include "speech/RealtimeSession.h"

#include "speech/VoxtralRealtime.h"

namespace corvane {
namespace {

class VoxtralSession final : public RealtimeSession {
public:
    explicit VoxtralSession(SpeechGateway& gateway) : m_client(gateway) {}

    void start() override
    {
        // Bound at start: the owner sets the callbacks after making the session.
        m_client.onDelta = [this](const QString& text) { if (onDelta) onDelta(text); };
        // The callback is tested at each event, so an event whose callback is unset is dropped.
        m_client.onSegment = [this](const QString& text) { if (onSegment) onSegment(text); };
        m_client.onFailure = [this](const Error& error) { if (onFailure) onFailure(error); };
        m_client.onReady = [this] { if (onReady) onReady(); };
        m_client.start();
    }
    void append(QByteArray chunk) override { m_client.append(std::move(chunk)); }
    void flush() override { m_client.flush(); }
    void cancel() override { m_client.cancel(); }

private:
    VoxtralRealtime m_client;
};

}  // namespace

RealtimeSessionFactory realtimeSessions(SpeechGateway& gateway)
{
    // The lambda holds the gateway by reference: the gateway must outlive the factory's last call.
    return [&gateway]() -> std::unique_ptr<RealtimeSession> { return std::make_unique<VoxtralSession>(gateway); };
}

}  // namespace corvane
