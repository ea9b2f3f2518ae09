#include "realtime/RealtimeServer.h"

#include "auth/Jwt.h"
#include "data/Timestamp.h"
#include "realtime/RealtimeSession.h"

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

constexpr qsizetype largestUpgradeRequest = 16 * 1024;
constexpr int upgradeTimeoutMs = 10'000;
const QString sessionName = QStringLiteral("realtime-session");

}  // namespace

RealtimeServer::RealtimeServer(SpeechService& speech, const Jwt& jwt, QObject* parent)
    : QObject(parent),
      m_speech(speech),
      m_jwt(jwt),
      m_tcp(new QTcpServer(this)),
      m_websockets(new QWebSocketServer(QStringLiteral("corvane-local-backend"), QWebSocketServer::NonSecureMode, this))
{
    m_websockets->setSupportedSubprotocols({QStringLiteral("realtime")});
    connect(m_tcp, &QTcpServer::newConnection, this, [this] {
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

void RealtimeServer::admit(QTcpSocket* socket)
{
    socket->setParent(this);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(upgradeTimeoutMs);
    const auto connection = std::make_shared<QMetaObject::Connection>();
    const auto deletion = connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    *connection = connect(socket, &QTcpSocket::readyRead, this, [this, socket, timer, connection, deletion] {
        const std::optional<Refusal> decision = inspect(socket);
        if (!decision)
            return;
        disconnect(*connection);
        timer->stop();
        timer->deleteLater();
        if (decision->status != 0) {
            refuse(socket, *decision);
            return;
        }
        // From here on the websocket server owns the connection and ends it.
        disconnect(deletion);
        m_websockets->handleConnection(socket);
    });
}

std::optional<RealtimeServer::Refusal> RealtimeServer::inspect(QTcpSocket* socket)
{
    const QByteArray head = socket->peek(largestUpgradeRequest);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= largestUpgradeRequest)
            return Refusal{431, "Request Header Fields Too Large", QStringLiteral("The upgrade request is too large.")};
        return std::nullopt;
    }
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    if (requestLine.value(0) != "GET" || target.path() != QLatin1String(path))
        return Refusal{404, "Not Found", QStringLiteral("No realtime service at this path.")};
    QList<QByteArray> protocols;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "sec-websocket-protocol") {
            for (const QByteArray& protocol : lines[i].mid(colon + 1).split(','))
                protocols.append(protocol.trimmed());
        }
    }
    if (protocols.size() != 2 || protocols.first() != "realtime")
        return Refusal{401, "Unauthorized",
                       QStringLiteral("Offer the subprotocols \"realtime\" and the session token, in that order.")};
    const auto verified = m_jwt.verify(protocols.at(1), nowSeconds());
    const auto* claims = std::get_if<QJsonObject>(&verified);
    if (!claims) {
        const bool expired = std::get<Jwt::Problem>(verified) == Jwt::Problem::Expired;
        return Refusal{401, "Unauthorized",
                       expired ? QStringLiteral("The session token has expired.")
                               : QStringLiteral("The session token is not valid.")};
    }
    // Access tokens are signed with the same key: only tokens issued for realtime use count.
    if (claims->value(QLatin1String("role")).toString() != QLatin1String("realtime"))
        return Refusal{401, "Unauthorized", QStringLiteral("The token is not a realtime session token.")};
    return Refusal{};
}

void RealtimeServer::refuse(QTcpSocket* socket, const Refusal& refusal)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), refusal.message}}}})
            .toJson(QJsonDocument::Compact);
    socket->write("HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + refusal.reason +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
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
        auto* session = new RealtimeSession(socket, m_speech, model, this);
        session->setObjectName(sessionName);
    }
}

}  // namespace corvane::localbackend
