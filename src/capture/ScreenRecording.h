#pragma once

#include "capture/MediaRecording.h"
#include "foundation/Result.h"

#include <QCoroTask>

#include <functional>

namespace corvane {

// What the recording controller drives of a screen recorder besides the common contract: the start
// with its options, and the one report of a recording that ended by itself.
class ScreenRecording : public MediaRecording {
public:
    using UnexpectedStop = std::function<void(const Error& error)>;

    // Returns once capture runs.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> start(RecordingOptions options) = 0;
    // Main thread, at most once per recording.
    virtual void setOnUnexpectedStop(UnexpectedStop handler) = 0;
};

}  // namespace corvane
