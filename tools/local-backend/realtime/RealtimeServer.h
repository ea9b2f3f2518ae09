#pragma once

#include "realtime/RealtimeSession.h"

#include <QObject>
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace corvane::localbackend {

class Jwt;
class SpeechService;

// The realtime transcription websocket at /v1/audio/transcriptions/realtime on its own port of
// 127.0.0.1. The client offers two subprotocols, "realtime" and a token from the gateway's
// mistral/session route; the handshake is refused with 401 unless that token is one this backend
// signed for realtime use and it has not expired. GET of statusPath with such a token as its bearer
// answers how many sessions are open and how many recognisers are loaded, in use or idle. Lives on the
// speech thread.
class RealtimeServer : public QObject {
public:
    static constexpr const char* path = "/v1/audio/transcriptions/realtime";
    static constexpr const char* statusPath = "/v1/audio/transcriptions/realtime/status";
    // Sessions open at once; one more is told so and closed.
    static constexpr int mostSessions = 8;

    RealtimeServer(SpeechService& speech, const Jwt& jwt, RealtimeSession::Limits limits, QObject* parent = nullptr);

    // The port it listens on (port 0 picks one), or -1 with *error set.
    [[nodiscard]] int listen(int port, QString* error);

private:
    // The answer to a request that is not admitted (a refusal or the status); status 0 admits it.
    struct Answer {
        int status = 0;
        QByteArray reason;
        QJsonObject body;
    };

    void admit(QTcpSocket* socket);
    // Reads the upgrade request without taking it off the socket, so the websocket server can still
    // answer it; nothing while the request is not whole yet.
    [[nodiscard]] std::optional<Answer> inspect(QTcpSocket* socket);
    // Whether token is one this backend signed for realtime use and it has not expired; *refusal says
    // why not.
    [[nodiscard]] bool verify(const QByteArray& token, Answer* refusal) const;
    [[nodiscard]] QJsonObject status() const;
    void answer(QTcpSocket* socket, const Answer& answer);
    void open();

    SpeechService& m_speech;
    const Jwt& m_jwt;
    RealtimeSession::Limits m_limits;
    QTcpServer* m_tcp;
    QWebSocketServer* m_websockets;
};

}  // namespace corvane::localbackend
