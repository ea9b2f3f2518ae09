#pragma once

#include "foundation/Async.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

class QWebSocket;

namespace corvane {

class SpeechGateway;

// One session of the vendor's realtime transcription service over a websocket: connects with the
// short-lived token, configures 16 kHz 16-bit audio, streams chunks, marks utterance boundaries and
// yields the final text. All state lives on the thread that created it; append(), flush() and cancel()
// may be called from any thread and take effect there in call order, as does the first step of
// finish(). Every callback runs on that thread. Set the callbacks before start().
class VoxtralRealtime final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds finishDeadline{6};

    explicit VoxtralRealtime(SpeechGateway& gateway, QObject* parent = nullptr);
    ~VoxtralRealtime() override;

    std::function<void(const QString&)> onDelta;
    std::function<void(const QString&)> onSegment;  // each final text of a flushed stretch, trimmed
    std::function<void(const Error&)> onFailure;     // the first failure, never a cancellation
    std::function<void()> onReady;

    void start();
    void append(QByteArray chunk);
    void flush();
    // Ends the stream and waits at most six seconds for the final text. Called at most once.
    [[nodiscard]] QCoro::Task<Result<QString>> finish();
    void cancel();

    // The service's URL below the host: path and model.
    [[nodiscard]] static QUrl url(const QUrl& host);

private:
    struct Flush {};
    using Pending = std::variant<QByteArray, Flush>;

    void post(std::function<void()> work);
    void connectWith(const QString& token);
    void handle(const QByteArray& frame);
    void configure();
    void send(const QJsonObject& message);
    void sendAudio(const QByteArray& chunk);
    void sendEnd();
    void fail(const Error& error);
    void cancelNow();
    void resolve(Result<QString> result);

    SpeechGateway& m_gateway;
    QPointer<QWebSocket> m_socket;
    bool m_ready = false;
    QList<Pending> m_waiting;
    bool m_ended = false;
    bool m_cancelled = false;
    std::optional<QString> m_finalText;
    std::optional<Error> m_failure;
    std::optional<OneShot<std::optional<Result<QString>>>> m_waiter;
};

}  // namespace corvane
