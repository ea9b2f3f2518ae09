#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace corvane {

// Generated titles of ideas and tasks, from the language-model services of the speech subsystem.
class RecordTitler {
public:
    virtual ~RecordTitler() = default;

    // The formatter the user chose ("dictation.formatter"), as its raw value; "qwenGroq" when unset.
    [[nodiscard]] virtual QString savedFormatter() const = 0;
    // A title for input under the system prompt, raced against the deadline; nullopt when the deadline
    // passes first or the request fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> title(QString input, QString formatter,
                                                                    std::chrono::milliseconds deadline,
                                                                    QString prompt) = 0;
};

}  // namespace corvane
