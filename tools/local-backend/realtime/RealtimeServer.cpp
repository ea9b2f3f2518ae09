/*
 * Takes TCP connections on the loopback address and decides, before the websocket handshake,
 * whether to admit them, answer a status request or refuse. A connection passes from admit() to
 * inspect(), which peeks at the request so that an admitted socket can be handed on with its bytes
 * intact. The QWebSocketServer then does the handshake, and open() wraps the resulting websocket
 * in a RealtimeSession or turns it away when the limit is reached. Open sessions are counted as
 * named child objects, so there is no separate counter to keep in step.
 */
#include "realtime/RealtimeServer.h"

#include "auth/Jwt.h"
#include "data/Timestamp.h"
#include "realtime/RealtimeSession.h"
#include "speech/SpeechService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <variant>

namespace corvane::localbackend {

namespace {

// inspect() peeks at no more than this, so a request that fills it without reaching its blank line
// is refused with 431 instead of being awaited further.
constexpr qsizetype largestUpgradeRequest = 16 * 1024;
// Runs from accepting the connection until its request is decided; a client that stays silent is
// dropped after 10 seconds.
constexpr int upgradeTimeoutMs = 10'000;
const QString sessionName = QStringLiteral("realtime-session");

}  // namespace

// Only m_tcp listens; m_websockets gets its connections through handleConnection(). speech and jwt
// are kept as references, so both must outlive the server.
RealtimeServer::RealtimeServer(SpeechService& speech, const Jwt& jwt, RealtimeSession::Limits limits, QObject* parent)
    : QObject(parent),
      m_speech(speech),
      m_jwt(jwt),
      m_limits(limits),
      m_tcp(new QTcpServer(this)),
      m_websockets(new QWebSocketServer(QStringLiteral("corvane-local-backend"), QWebSocketServer::NonSecureMode, this))
{
    // As "realtime" is the sole subprotocol supported, the handshake selects it and does not echo
    // the token offered beside it.
    m_websockets->setSupportedSubprotocols({QStringLiteral("realtime")});
    connect(m_tcp, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting sockets, so the queue is drained.
        while (QTcpSocket* socket = m_tcp->nextPendingConnection())
            admit(socket);
    });
    connect(m_websockets, &QWebSocketServer::newConnection, this, [this] { open(); });
}

int RealtimeServer::listen(int port, QString* error)
{
    if (!m_tcp->listen(QHostAddress::LocalHost, quint16(port))) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1 for realtime transcription: %2")
                     .arg(port)
                     .arg(m_tcp->errorString());
        return -1;
    }
    return m_tcp->serverPort();
}

// Holds a socket until its request head is whole. If the head comes in two packets, the first
// readyRead gets no decision and changes nothing, and the second inspects the same bytes again
// from the start.
void RealtimeServer::admit(QTcpSocket* socket)
{
    socket->setParent(this);
    // A child of the socket, so it cannot fire after the socket has been deleted.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(upgradeTimeoutMs);
    // Shared because the lambda must disconnect its own connection, which exists only once
    // connect() has returned.
    const auto connection = std::make_shared<QMetaObject::Connection>();
    const auto deletion = connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    *connection = connect(socket, &QTcpSocket::readyRead, this, [this, socket, timer, connection, deletion] {
        const std::optional<Answer> decision = inspect(socket);
        if (!decision)
            return;
        // Later data on this socket must not be inspected as if it were another request.
        disconnect(*connection);
        timer->stop();
        timer->deleteLater();
        // A refused or answered socket keeps its deletion connection and is freed once it has
        // disconnected.
        if (decision->status != 0) {
            answer(socket, *decision);
            return;
        }
        // From here on the websocket server owns the connection and ends it.
        disconnect(deletion);
        m_websockets->handleConnection(socket);
    });
}

namespace {

QJsonObject errorBody(const QString& message)
{
    return QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message}}}};
}

}  // namespace

// Runs again from the top on each readyRead until it returns a decision, so it must leave both the
// socket and the server unchanged.
std::optional<RealtimeServer::Answer> RealtimeServer::inspect(QTcpSocket* socket)
{
    const QByteArray head = socket->peek(largestUpgradeRequest);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= largestUpgradeRequest)
            return Answer{431, "Request Header Fields Too Large", errorBody(QStringLiteral("The upgrade request is too large."))};
        return std::nullopt;
    }
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // value() yields an empty string for a missing field, so a malformed request line ends in the
    // 404. The path leaves out the query, so "?model=x" does not affect the match.
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    QList<QByteArray> protocols;
    QByteArray authorization;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        // Offers spread over several header lines are gathered in order, just like a
        // comma-separated list in one line.
        if (name == "sec-websocket-protocol") {
            for (const QByteArray& protocol : lines[i].mid(colon + 1).split(','))
                protocols.append(protocol.trimmed());
        } else if (name == "authorization") {
            authorization = lines[i].mid(colon + 1).trimmed();
        }
    }
    if (requestLine.value(0) == "GET" && target.path() == QLatin1String(statusPath)) {
        if (!authorization.startsWith("Bearer "))
            return Answer{401, "Unauthorized", errorBody(QStringLiteral("Send a realtime session token as the bearer."))};
        Answer refusal;
        // "Bearer " is 7 characters long; what follows it is the token.
        if (!verify(authorization.mid(7).trimmed(), &refusal))
            return refusal;
        return Answer{200, "OK", status()};
    }
    if (requestLine.value(0) != "GET" || target.path() != QLatin1String(path))
        return Answer{404, "Not Found", errorBody(QStringLiteral("No realtime service at this path."))};
    // Exactly two offers, since the second is taken as the token: "realtime, abc" verifies "abc",
    // while "abc, realtime" is refused.
    if (protocols.size() != 2 || protocols.first() != "realtime")
        return Answer{401, "Unauthorized",
                      errorBody(QStringLiteral("Offer the subprotocols \"realtime\" and the session token, in that order."))};
    Answer refusal;
    if (!verify(protocols.at(1), &refusal))
        return refusal;
    return Answer{};
}

// Turns both kinds of failure, a token that does not verify and one with another role, into a 401
// in *refusal, which is left alone on success.
bool RealtimeServer::verify(const QByteArray& token, Answer* refusal) const
{
    const auto verified = m_jwt.verify(token, nowSeconds());
    const auto* claims = std::get_if<QJsonObject>(&verified);
    if (!claims) {
        const bool expired = std::get<Jwt::Problem>(verified) == Jwt::Problem::Expired;
        *refusal = Answer{401, "Unauthorized",
                          errorBody(expired ? QStringLiteral("The session token has expired.")
                                            : QStringLiteral("The session token is not valid."))};
        return false;
    }
    // Access tokens are signed with the same key: only tokens issued for realtime use count.
    if (claims->value(QLatin1String("role")).toString() != QLatin1String("realtime")) {
        *refusal = Answer{401, "Unauthorized", errorBody(QStringLiteral("The token is not a realtime session token."))};
        return false;
    }
    return true;
}

QJsonObject RealtimeServer::status() const
{
    const SpeechService::PoolState pool = m_speech.poolState();
    return QJsonObject{
        {QStringLiteral("sessions"), int(findChildren<QObject*>(sessionName, Qt::FindDirectChildrenOnly).size())},
        {QStringLiteral("recognisers"), QJsonObject{{QStringLiteral("in_use"), pool.lent},
                                                    {QStringLiteral("idle"), pool.idle},
                                                    {QStringLiteral("loading"), pool.loading}}}};
}

void RealtimeServer::answer(QTcpSocket* socket, const Answer& answer)
{
    // Serialised first, because Content-Length must count the encoded bytes.
    const QByteArray body = QJsonDocument(answer.body).toJson(QJsonDocument::Compact);
    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    // Closes only after the pending bytes are written; abort() here could lose the answer.
    socket->disconnectFromHost();
}

void RealtimeServer::open()
{
    while (QWebSocket* socket = m_websockets->nextPendingConnection()) {
        // Sessions whose socket has just gone still count until they are deleted.
        if (findChildren<QObject*>(sessionName, Qt::FindDirectChildrenOnly).size() >= mostSessions) {
            socket->setParent(this);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            const QJsonObject error{{QStringLiteral("code"), QStringLiteral("too_many_sessions")},
                                    {QStringLiteral("message"),
                                     QStringLiteral("%1 realtime sessions are open already; end one first.").arg(mostSessions)}};
            socket->sendTextMessage(QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), error}})
                    .toJson(QJsonDocument::Compact)));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many sessions"));
            continue;
        }
        const QString model = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("model"));
        auto* session = new RealtimeSession(socket, m_speech, model, m_limits, this);
        // Named before the loop goes round, so the next pending socket is checked against a count
        // that includes this session.
        session->setObjectName(sessionName);
    }
}

}  // namespace corvane::localbackend
