#pragma once

#include "invocation/InvocationSession.h"
#include "speech/TextFormatter.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

// What the coordinator asks of the speech services: a recognition session per invocation, a title for
// a spoken idea and the tasks of a spoken task list. Each answer is nothing rather than a failure when
// the model is slow or unreachable. Main thread.
class InvocationSpeech {
public:
    virtual ~InvocationSpeech() = default;

    // Starts what can run while the user speaks (the realtime connection, the warm-up).
    [[nodiscard]] virtual std::unique_ptr<InvocationSession> makeSession(DictationASR asr,
                                                                         DictationFormatter formatter) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> title(QString text, DictationFormatter formatter,
                                                                    std::chrono::milliseconds deadline,
                                                                    QString prompt) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QList<TextFormatter::SpokenTask>>> spokenTasks(
        QString text, DictationFormatter formatter, std::chrono::milliseconds deadline) = 0;
};

}  // namespace corvane
