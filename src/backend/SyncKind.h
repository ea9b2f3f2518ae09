#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace corvane {

// The kind of a synchronised record. Its raw value is the "kind" column of backend rows, the first part
// of a sync key, a segment of a storage path and the kind named in object-store requests.
enum class SyncKind { Dictation, Idea, Task, Note, Screenshot, Recording, Dictionary };

inline constexpr std::array<SyncKind, 7> allSyncKinds{SyncKind::Dictation, SyncKind::Idea,       SyncKind::Task,
                                                      SyncKind::Note,      SyncKind::Screenshot, SyncKind::Recording,
                                                      SyncKind::Dictionary};

[[nodiscard]] inline QString rawValue(SyncKind kind)
{
    switch (kind) {
    case SyncKind::Dictation: return QStringLiteral("dictation");
    case SyncKind::Idea: return QStringLiteral("idea");
    case SyncKind::Task: return QStringLiteral("task");
    case SyncKind::Note: return QStringLiteral("note");
    case SyncKind::Screenshot: return QStringLiteral("screenshot");
    case SyncKind::Recording: return QStringLiteral("recording");
    case SyncKind::Dictionary: return QStringLiteral("dictionary");
    }
    return {};
}

[[nodiscard]] inline std::optional<SyncKind> syncKindFromRaw(const QString& raw)
{
    for (const SyncKind kind : allSyncKinds) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

// Recordings and notes keep their files in the object store; every other kind in the storage bucket.
[[nodiscard]] inline bool usesObjectStore(SyncKind kind)
{
    return kind == SyncKind::Recording || kind == SyncKind::Note;
}

}  // namespace corvane
