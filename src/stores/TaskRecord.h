#pragma once

#include "stores/TaskStatus.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// One task as the list file and the account hold it.
struct TaskRecord {
    QString id;
    QDateTime date;
    QDateTime updatedAt;  // creation, edit, transcript retry, move
    QString title;
    QString text;  // the details; may be empty
    std::optional<double> seconds;  // length of the utterance; absent for written tasks
    TaskStatus status = TaskStatus::Backlog;
    double rank = 0;    // order inside the status, higher above
    QDateTime movedAt;  // when the task entered its current status
    bool transcriptFailed = false;  // spoken while recognition failed: clip kept, no details until a retry

    [[nodiscard]] std::optional<QJsonObject> toJson() const;
    // Also reads the older form without "status", "rank" and "movedAt" (with or without "doneAt").
    [[nodiscard]] static std::optional<TaskRecord> fromJson(const QJsonObject& json, QString* failure = nullptr);

    // Memory keeps what the file can hold: whole-second dates and an upper-case id.
    void normalize();

    [[nodiscard]] bool hasClip() const { return seconds.has_value(); }
    [[nodiscard]] static bool pulledReplaces(const TaskRecord& local, const TaskRecord& pulled)
    {
        return local.updatedAt <= pulled.updatedAt;
    }

    // Seconds since 2001-01-01 00:00:00 UTC: the rank of a task stored before ranks existed, so that
    // such tasks stay ordered by creation with the newest on top.
    [[nodiscard]] static double legacyRank(const QDateTime& date);

    friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};

}  // namespace corvane
