#pragma once

#include <QString>

#include <array>
#include <optional>

namespace corvane {

// The three task statuses; their order is the column order everywhere statuses are listed or compared.
enum class TaskStatus { Backlog, Doing, Done };

inline constexpr std::array<TaskStatus, 3> allTaskStatuses{TaskStatus::Backlog, TaskStatus::Doing, TaskStatus::Done};

[[nodiscard]] inline QString rawValue(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Backlog: return QStringLiteral("backlog");
    case TaskStatus::Doing: return QStringLiteral("doing");
    case TaskStatus::Done: return QStringLiteral("done");
    }
    return {};
}

// Exact, case-sensitive: "Doing" is no status.
[[nodiscard]] inline std::optional<TaskStatus> taskStatusFromRaw(const QString& raw)
{
    for (const TaskStatus status : allTaskStatuses) {
        if (rawValue(status) == raw)
            return status;
    }
    return std::nullopt;
}

}  // namespace corvane
