#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace corvane {

// One realtime recognition session as the live transcriber uses it: chunks in, a flush at every
// utterance boundary, partial increments and one final text per flush out. The callbacks are set
// before start() and may run on any thread.
class RealtimeSession {
public:
    virtual ~RealtimeSession() = default;

    std::function<void(QString)> onDelta;
    std::function<void(QString)> onSegment;  // trimmed
    std::function<void(Error)> onFailure;    // the first failure only, never a cancellation
    std::function<void()> onReady;

    virtual void start() = 0;
    virtual void append(QByteArray chunk) = 0;
    virtual void flush() = 0;
    // Final: closes the connection; nothing is reported afterwards.
    virtual void cancel() = 0;
};

using RealtimeSessionFactory = std::function<std::unique_ptr<RealtimeSession>()>;

class SpeechGateway;

// Sessions of the vendor's realtime service (VoxtralRealtime), each made on the calling thread.
[[nodiscard]] RealtimeSessionFactory realtimeSessions(SpeechGateway& gateway);

}  // namespace corvane
