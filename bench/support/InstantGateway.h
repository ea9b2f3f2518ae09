#pragma once

#include "speech/SpeechGateway.h"

#include "speech/ScriptedRealtime.h"
#include "support/ScriptedServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <algorithm>
#include <vector>

namespace corvane::bench {

using namespace Qt::StringLiterals;

// A gateway whose routes are a scripted server on loopback and whose realtime service is a scripted
// websocket; both answer at once, so what complete() takes is the client's own work.
class InstantGateway final : public SpeechGateway {
public:
    InstantGateway() : m_server(Clock::system())
    {
        const QByteArray chat = QJsonDocument(QJsonObject{
            {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, u"Formatted text."_s}}}}}}})
                                    .toJson(QJsonDocument::Compact);
        m_server.script("/functions/v1/ai/groq/chat/completions", {200, chat});
        m_server.script("/functions/v1/ai/groq/audio/transcriptions", {200, R"({"text":"recognised text"})"});
        // Each session is greeted as it connects and answered as soon as it ends.
        m_realtime.onConnection = [this] { m_realtime.sendJson(test::typed(u"session.created"_s)); };
        m_realtime.onMessage = [this](const QJsonObject& message) {
            if (message.value(u"type"_s).toString() == u"input_audio.end"_s)
                m_realtime.sendJson(test::typed(u"transcription.done"_s, u"recognised text"_s));
        };
    }

    // Forgets the messages of earlier sessions; realtimeReady() then waits for the next one.
    void expectNewSession() { m_realtime.received.clear(); }
    // The current realtime session has been configured.
    [[nodiscard]] bool realtimeReady() const { return m_realtime.types().contains(u"session.update"_s); }

    QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) override
    {
        QUrl url = m_server.url();
        url.setPath(u"/functions/v1/ai/%1/%2"_s.arg(provider == Provider::Groq ? u"groq"_s : u"mistral"_s, path));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer bench");
        request.setRawHeader("apikey", "bench");
        co_return request;
    }
    std::optional<QString> cachedRealtimeToken() override { return u"bench-token"_s; }
    QCoro::Task<Result<QString>> fetchRealtimeToken() override { co_return u"bench-token"_s; }
    QUrl realtimeHost() const override { return m_realtime.host(); }
    void prewarm() override {}
    QNetworkAccessManager& network() override { return m_network; }
    Clock& clock() override { return Clock::system(); }

private:
    test::ScriptedServer m_server;
    test::ScriptedRealtime m_realtime;
    QNetworkAccessManager m_network;
};

// The value at fraction (0…1) of the sorted values; 0 when there are none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5))];
}

}  // namespace corvane::bench
