#pragma once

#include <QString>

namespace corvane {

// How an invocation ended. The raw values are written into the trace.
enum class InvocationOutcome { Completed, Aborted };

[[nodiscard]] inline QString rawValue(InvocationOutcome outcome)
{
    switch (outcome) {
    case InvocationOutcome::Completed: return QStringLiteral("completed");
    case InvocationOutcome::Aborted: return QStringLiteral("aborted");
    }
    return {};
}

}  // namespace corvane
