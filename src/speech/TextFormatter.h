#pragma once

#include "speech/DictationFormatter.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace corvane {

class SpeechGateway;

// The language-model client of the dictation path: formats dictations, names records and extracts
// spoken tasks through the gateway's chat completions. Every public call returns nothing rather than
// fail when the model is slow, unreachable or answers badly; callers keep their own fallbacks.
class TextFormatter {
public:
    struct SpokenTask {
        QString title;
        std::optional<QString> status;   // "backlog", "doing", "done" as the model wrote it
        std::optional<QString> details;
        friend bool operator==(const SpokenTask&, const SpokenTask&) = default;
    };

    explicit TextFormatter(SpeechGateway& gateway) : m_gateway(gateway) {}

    [[nodiscard]] QCoro::Task<std::optional<QString>> format(QString text, DictationFormatter formatter,
                                                             std::chrono::milliseconds deadline);
    [[nodiscard]] QCoro::Task<std::optional<QString>> title(QString text, DictationFormatter formatter,
                                                            std::chrono::milliseconds deadline, QString prompt);
    [[nodiscard]] QCoro::Task<std::optional<QList<SpokenTask>>> spokenTasks(QString text, DictationFormatter formatter,
                                                                           std::chrono::milliseconds deadline);

    // The tasks of a model reply: the object from its first "{" through its last "}", tasks without a
    // title left out; nothing when none is left or the reply does not decode.
    [[nodiscard]] static std::optional<QList<SpokenTask>> readSpokenTasks(const QString& reply);
    // A title reply without the quotes, full stops and spaces around it.
    [[nodiscard]] static QString trimTitle(const QString& reply);

    [[nodiscard]] static const QString& dictationPrompt();
    [[nodiscard]] static const QString& spokenTasksPrompt();

private:
    // The chat call raced against the deadline: its text, or nothing (late, failed, empty race).
    [[nodiscard]] QCoro::Task<std::optional<QString>> race(QString input, DictationFormatter formatter,
                                                           std::optional<QString> system, int maxTokens,
                                                           std::chrono::milliseconds deadline);

    SpeechGateway& m_gateway;
};

}  // namespace corvane
