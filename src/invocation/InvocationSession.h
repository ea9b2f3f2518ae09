#pragma once

#include "speech/DictationASR.h"
#include "speech/DictationFormatter.h"
#include "speech/DictationSession.h"

#include <QCoroTask>

namespace corvane {

class DictationAudio;

// The recognition of one invocation as the coordinator drives it: the sink for the microphone's
// buffers while it listens, the final outcome once it stopped, and a way to drop the realtime
// connection of an invocation that is thrown away. Created and completed on the main thread.
class InvocationSession {
public:
    virtual ~InvocationSession() = default;

    [[nodiscard]] virtual DictationASR asr() const = 0;
    [[nodiscard]] virtual DictationFormatter formatter() const = 0;
    // Appended to from the audio thread; drained on the main thread after the capture stopped.
    [[nodiscard]] virtual DictationAudio& audio() = 0;
    // Called at most once; the session outlives the task.
    [[nodiscard]] virtual QCoro::Task<DictationSession::Outcome> complete() = 0;
    // Closes the realtime connection, when there is one; nothing is reported afterwards.
    virtual void cancelRealtime() = 0;
};

}  // namespace corvane
