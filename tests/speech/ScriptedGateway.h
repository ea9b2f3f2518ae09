/*
 * Builds requests for a test server and records what a client then sends. A client awaits
 * request(), may adjust the QNetworkRequest it gets, and sends it through network(), where
 * createRequest() keeps a copy before the real sending. Tests steer the outcome through public
 * fields such as signedIn and cachedToken, and read the counters afterwards.
 */
#pragma once

#include "backend/DictationError.h"
#include "speech/SpeechGateway.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace corvane::test {

// Keeps every request the client made, with the settings it made them with (time-outs included).
class RecordingNetwork final : public QNetworkAccessManager {
public:
    QList<QNetworkRequest> sent;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
    {
        sent << request;
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// The gateway as the credentials build it, pointed at a test server.
class ScriptedGateway final : public SpeechGateway {
public:
    ScriptedGateway(QUrl server, Clock& clock) : m_server(std::move(server)), m_clock(clock) {}

    // When false, request() and fetchRealtimeToken() both end in the signed-out error;
    // cachedRealtimeToken() does not look at it.
    bool signedIn = true;
    std::optional<QString> cachedToken;
    QString freshToken = u"fresh-token"_s;
    int prewarms = 0;
    int tokenFetches = 0;
    QUrl realtime;  // scheme, host and port of a test websocket server
    qint64 readLimit = GatewayReply::largestBody;
    RecordingNetwork recording;

    [[nodiscard]] static QString segment(Provider provider) { return provider == Provider::Groq ? u"groq"_s : u"mistral"_s; }

    QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) override
    {
        if (!signedIn)
            co_return DictationError::signedOut().toError();
        // setPath() replaces the whole path of the server's URL: Groq with "audio/transcriptions"
        // becomes /functions/v1/ai/groq/audio/transcriptions.
        QUrl url = m_server;
        url.setPath(u"/functions/v1/ai/"_s + segment(provider) + u"/"_s + path);
        QNetworkRequest request(url);
        request.setTransferTimeout(60000);
        request.setRawHeader("Authorization", "Bearer test-access-token");
        request.setRawHeader("apikey", "test-key");
        co_return request;
    }
    // The exchange empties cachedToken, so a set token is handed out once and the next call gives
    // nullopt until a test sets another.
    std::optional<QString> cachedRealtimeToken() override { return std::exchange(cachedToken, std::nullopt); }
    QCoro::Task<Result<QString>> fetchRealtimeToken() override
    {
        // Counted before the sign-in check, so a refused fetch counts too.
        ++tokenFetches;
        if (!signedIn)
            co_return DictationError::signedOut().toError();
        co_return freshToken;
    }
    QUrl realtimeHost() const override { return realtime; }
    void prewarm() override { ++prewarms; }
    QNetworkAccessManager& network() override { return recording; }
    Clock& clock() override { return m_clock; }
    qint64 replyLimit() const override { return readLimit; }

private:
    QUrl m_server;
    // Held by reference: the test's clock must outlive the gateway.
    Clock& m_clock;
};

}  // namespace corvane::test
