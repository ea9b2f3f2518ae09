/*
 * Plays the server end of a websocket conversation inside the test's own event loop. A client
 * connects to host(), its handshake is kept, and its messages are collected in received; the test
 * replies with sendJson() or through the callbacks. Since both ends depend on the event loop, a
 * test waits with runUntil() before it looks at the recorded state.
 */
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane::test {

// Runs the event loop until done() or the time is up; returns done().
inline bool runUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Asked once more after the loop, so a condition met in the last turn still counts; done()
    // runs many times and should have no side effects.
    return done();
}

// The realtime service as a test scripts it: records the handshake and every message.
class ScriptedRealtime : public QObject {
public:
    ScriptedRealtime()
    {
        m_server.setSupportedSubprotocols({u"realtime"_s});
        // Port 0 lets the system pick a free port, which host() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            socket->setParent(this);  // the server hands its sockets over without an owner
            // A later connection replaces this one, so sendJson() reaches the newest client alone.
            peer = socket;
            ++connections;
            // Queued, so the callback runs after this handler returns: by then request and
            // protocols are filled in and the message signal is connected.
            if (onConnection)
                QMetaObject::invokeMethod(this, onConnection, Qt::QueuedConnection);
            request = socket->request();
            protocols = socket->request().rawHeader("Sec-WebSocket-Protocol");
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
                // Text that is not a JSON object is kept as an empty object, which types() lists
                // as an empty string. It is appended before onMessage runs, so the callback sees
                // it in received.
                received << QJsonDocument::fromJson(text.toUtf8()).object();
                if (onMessage)
                    onMessage(received.last());
            });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                // Set when any accepted socket closes, and not cleared by a new connection.
                closed = true;
                closeCode = socket->closeCode();
            });
        });
    }
    [[nodiscard]] QUrl host() const { return QUrl(u"ws://127.0.0.1:%1"_s.arg(m_server.serverPort())); }
    void sendJson(const QJsonObject& message)
    {
        peer->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    [[nodiscard]] QStringList types() const
    {
        QStringList result;
        for (const QJsonObject& message : received)
            result << message.value(u"type"_s).toString();
        return result;
    }

    // Optional answers of a scripted service: called for each new connection and each message.
    std::function<void()> onConnection;
    std::function<void(const QJsonObject&)> onMessage;

    // Becomes null if the socket is destroyed; sendJson() needs a live peer, so wait for the
    // connection first.
    QPointer<QWebSocket> peer;
    int connections = 0;
    QNetworkRequest request;
    QByteArray protocols;
    QList<QJsonObject> received;
    bool closed = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;

private:
    QWebSocketServer m_server{u"realtime test"_s, QWebSocketServer::NonSecureMode};
};

// Leaves the text field out for a null text, the default; an empty but non-null text is still sent
// as a field.
inline QJsonObject typed(const QString& type, const QString& text = {})
{
    QJsonObject message{{u"type"_s, type}};
    if (!text.isNull())
        message.insert(u"text"_s, text);
    return message;
}

}  // namespace corvane::test
