#pragma once

#include "invocation/InvocationTrace.h"

#include <QObject>
#include <QString>

#include <optional>

namespace corvane {

// Appends each finished invocation's trace as one JSON line to "traces.jsonl" in the data folder.
// The file is a diagnostic log: written only, never read back, trimmed or sent anywhere. Every
// failure is swallowed, so an invocation never learns whether its line was written. Main thread only.
class TraceStore final : public QObject {
    Q_OBJECT

public:
    explicit TraceStore(QObject* parent = nullptr);

    [[nodiscard]] const std::optional<InvocationTrace>& last() const { return m_last; }
    [[nodiscard]] QString filePath() const { return m_filePath; }

    void append(const InvocationTrace& trace);

Q_SIGNALS:
    // After every append, whether or not the line reached the file.
    void lastChanged();

private:
    std::optional<InvocationTrace> m_last;
    QString m_filePath;
};

}  // namespace corvane
