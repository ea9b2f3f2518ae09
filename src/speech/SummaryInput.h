#pragma once

#include "speech/TranscriptSegment.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// What the summarizer reads of a meeting note, and nothing more. The meeting-notes store builds one
// from its record (or its record adopts these fields); the summarizer receives it by value.
struct SummaryInput {
    QString title;
    std::optional<QString> service;  // the call's service as detected; absent without a detected call
    QDateTime startedAt;
    double duration = 0;  // seconds recorded; 0 for a new note
    QString notes;        // what the user typed ("My thoughts")
    std::optional<QList<TranscriptSegment>> transcript;  // sorted by start; absent for a new note
};

}  // namespace corvane
