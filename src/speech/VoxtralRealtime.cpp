/*
 * Runs one realtime transcription session as a state machine driven by queued calls and socket
 * messages. start() obtains a token and opens the socket; audio and flushes wait in m_waiting
 * until the service announces the session, then configure() sends the settings and the backlog in
 * order. finish() marks the stream ended and waits for the final text, a failure, the deadline or
 * the object's destruction. State changes run on the object's own thread, which is why the members
 * need no lock.
 */
#include "speech/VoxtralRealtime.h"

#include "backend/DictationError.h"
#include "speech/SpeechGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString realtimeModel = u"voxtral-mini-transcribe-realtime-2602"_s;

// Turns an error value of whatever JSON type into text. {"code":3,"message":"busy"} becomes
// "busy"; an object without a usable message is shown whole as compact JSON.
QString render(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    // The service's errors carry a code and a message for people: the message is what is told.
    if (const QJsonValue message = value.toObject().value(u"message"_s); message.isString() && !message.toString().isEmpty())
        return message.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? u"true"_s : u"false"_s;
    return u"null"_s;
}

QString textMember(const QJsonObject& message)
{
    const QJsonValue text = message.value(u"text"_s);
    return text.isString() ? text.toString() : QString();
}

}  // namespace

VoxtralRealtime::VoxtralRealtime(SpeechGateway& gateway, QObject* parent) : QObject(parent), m_gateway(gateway) {}

VoxtralRealtime::~VoxtralRealtime()
{
    if (m_socket) {
        m_socket->disconnect(this);  // a dying session reports nothing to its owner
        m_socket->abort();
    }
}

QUrl VoxtralRealtime::url(const QUrl& host)
{
    // Only scheme, host and port survive from the argument in practice: its path and query are
    // replaced.
    QUrl url = host;
    url.setPath(u"/v1/audio/transcriptions/realtime"_s);
    url.setQuery(QUrlQuery{{u"model"_s, realtimeModel}});
    return url;
}

void VoxtralRealtime::post(std::function<void()> work)
{
    // Always through the event queue, even from this thread, so every operation keeps its call order.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void VoxtralRealtime::start()
{
    post([this] {
        if (std::optional<QString> token = m_gateway.cachedRealtimeToken()) {
            connectWith(*token);
            return;
        }
        // The lambda captures nothing because it is gone before the coroutine resumes; its
        // parameter lives in the coroutine frame. The QPointer tells after the wait whether the
        // session still exists.
        [](QPointer<VoxtralRealtime> self) -> QCoro::Task<> {
            Result<QString> token = co_await self->m_gateway.fetchRealtimeToken();
            if (!self)
                co_return;
            if (token.ok())
                self->connectWith(token.value());
            else
                self->fail(token.error());
        }(this);
    });
}

void VoxtralRealtime::connectWith(const QString& token)
{
    // The token may arrive after a cancellation or failure, and then no socket may be opened. An
    // existing socket is never replaced.
    if (m_socket || m_cancelled || m_failure)
        return;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { handle(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) { handle(data); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        // cancelNow() clears m_socket before closing, so late signals from a socket given up on
        // purpose are not reported as failures.
        if (socket == m_socket)
            fail(Error{ErrorCode::Network, socket->errorString()});
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // A close before the final text loses the session as surely as a network error.
        if (socket == m_socket && !m_finalText)
            fail(Error{ErrorCode::Network, u"realtime connection closed: %1"_s.arg(socket->closeReason())});
    });
    QWebSocketHandshakeOptions options;
    // The token travels in the handshake as a second subprotocol beside "realtime".
    options.setSubprotocols({u"realtime"_s, token});
    socket->open(QNetworkRequest(url(m_gateway.realtimeHost())), options);
}

void VoxtralRealtime::append(QByteArray chunk)
{
    post([this, chunk = std::move(chunk)] {
        if (m_ended)
            return;
        if (m_ready)
            sendAudio(chunk);
        else
            m_waiting << Pending(chunk);
    });
}

void VoxtralRealtime::flush()
{
    post([this] {
        if (m_ended)
            return;
        if (m_ready)
            send({{u"type"_s, u"input_audio.flush"_s}});
        else
            m_waiting << Pending(Flush{});
    });
}

void VoxtralRealtime::handle(const QByteArray& frame)
{
    if (m_finalText || m_cancelled)
        return;  // after the final text nothing more is read
    const QJsonDocument document = QJsonDocument::fromJson(frame);
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();
    const QJsonValue type = message.value(u"type"_s);
    if (!type.isString())
        return;
    if (type.toString() == u"session.created"_s) {
        configure();
    } else if (type.toString() == u"transcription.text.delta"_s) {
        if (onDelta)
            onDelta(textMember(message));
    } else if (type.toString() == u"transcription.done"_s) {
        const QString text = textMember(message).trimmed();
        // The same message type ends a flushed stretch and the whole stream. Before finish() has
        // set m_ended it is one more segment; afterwards its text is the session's result.
        if (!m_ended) {
            if (onSegment)
                onSegment(text);
            return;
        }
        // Set before the callback and resolve(), so that a close arriving from here on is not
        // taken for a failure.
        m_finalText = text;
        if (onSegment)
            onSegment(text);
        resolve(text);
    } else if (type.toString() == u"error"_s) {
        // Without an "error" member the whole message is rendered, so the details are not lost.
        fail(DictationError::server(render(message.contains(u"error"_s) ? message.value(u"error"_s) : QJsonValue(message)))
                 .toError());
    }
}

void VoxtralRealtime::configure()
{
    // The audio format has to go out before the first chunk, so the backlog is sent only after
    // this message.
    send({{u"type"_s, u"session.update"_s},
          {u"session"_s, QJsonObject{{u"audio_format"_s,
                                      QJsonObject{{u"encoding"_s, u"pcm_s16le"_s}, {u"sample_rate"_s, 16000}}}}}});
    m_ready = true;
    for (const Pending& item : std::exchange(m_waiting, {})) {
        if (const QByteArray* chunk = std::get_if<QByteArray>(&item))
            sendAudio(*chunk);
        else
            send({{u"type"_s, u"input_audio.flush"_s}});
    }
    // finish() may have run before the session was ready; its end messages then follow the backlog
    // here, or the queued audio would come after the end.
    if (m_ended)
        sendEnd();
    if (onReady)
        onReady();
}

void VoxtralRealtime::send(const QJsonObject& message)
{
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void VoxtralRealtime::sendAudio(const QByteArray& chunk)
{
    send({{u"type"_s, u"input_audio.append"_s}, {u"audio"_s, QString::fromLatin1(chunk.toBase64())}});
}

void VoxtralRealtime::sendEnd()
{
    send({{u"type"_s, u"input_audio.flush"_s}});
    send({{u"type"_s, u"input_audio.end"_s}});
}

void VoxtralRealtime::fail(const Error& error)
{
    // A failure after the final text changes nothing, and an error followed by a disconnect is
    // reported once.
    if (m_finalText || m_failure)
        return;
    m_failure = error;
    if (!m_cancelled && error.code != ErrorCode::Cancelled && onFailure)
        onFailure(error);
    // A waiting finish() gets the error even when onFailure was not called for it.
    resolve(error);
}

void VoxtralRealtime::resolve(Result<QString> result)
{
    // Whoever resolves the waiting finish() forgets it in the same step, so it resumes once. It resumes
    // from the event queue, never inside a socket signal: its owner may destroy this session, and the
    // socket with it, as soon as it resumes.
    if (auto waiter = std::exchange(m_waiter, std::nullopt))
        post([waiter = std::move(*waiter), result = std::move(result)] { waiter.set(result); });
}

void VoxtralRealtime::cancel()
{
    post([this] { cancelNow(); });
}

void VoxtralRealtime::cancelNow()
{
    if (QWebSocket* socket = m_socket.data()) {
        // Cleared before close() so that the disconnected handler no longer recognises this
        // socket. deleteLater() lets signal handlers still running on it return first.
        m_socket = nullptr;
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        socket->deleteLater();
    }
    m_ended = true;
    m_cancelled = true;
    resolve(SpeechGateway::cancelledError());
}

QCoro::Task<Result<QString>> VoxtralRealtime::finish()
{
    QPointer<VoxtralRealtime> self(this);
    OneShot<std::optional<Result<QString>>> outcome;
    // Posted like append(), so audio handed over earlier is sent before the end. If the session
    // has already finished or failed, the stored outcome is delivered at once.
    post([this, outcome] {
        if (m_finalText) {
            outcome.set(*m_finalText);
        } else if (m_failure) {
            outcome.set(*m_failure);
        } else {
            m_waiter = outcome;
            m_ended = true;
            if (m_ready)
                sendEnd();  // otherwise they follow the configuration
        }
    });
    Clock& clock = m_gateway.clock();
    const Clock::TimerId deadline =
        clock.schedule(finishDeadline, this, [outcome] { outcome.set(DictationError::timeout().toError()); });
    // Destruction must also wake the coroutine, or its caller would wait for a session that no
    // longer exists.
    const auto gone = connect(this, &QObject::destroyed, [outcome] {
        outcome.set(std::optional<Result<QString>>(SpeechGateway::cancelledError()));
    });
    std::optional<Result<QString>> result = co_await outcome.wait();
    // After destruction no member may be touched, so this check comes before everything else.
    if (!self)
        co_return SpeechGateway::cancelledError();
    disconnect(gone);
    clock.cancel(deadline);
    const bool timedOut = !result->ok() && result->error().code == ErrorCode::Timeout;
    if (result->ok() || timedOut) {
        // After a timeout the waiter is still registered. Dropping it first leaves cancelNow()
        // nobody to resolve, and the timeout stays the result.
        m_waiter.reset();
        cancelNow();  // closes the socket with 1000; the result task's cancellation is discarded
    }
    co_return std::move(*result);
}

}  // namespace corvane
