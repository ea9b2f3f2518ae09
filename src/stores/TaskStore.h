#pragma once

#include "stores/TaskRecord.h"
#include "stores/TitledRecordStore.h"

#include <QMultiHash>

#include <array>
#include <optional>

namespace corvane {

// The user's tasks in "tasks.json": spoken ones (extracted from one utterance, each with a copy of
// its clip) and written ones. Each task sits in one status and is ordered there by its rank, higher
// above; a move gives only the moved tasks new ranks, so a reorder costs one save and one report
// per moved task, unless its neighbours leave no room for a finite, distinct rank. Main thread only; the sync engine holds it as the source of kind "task".
class TaskStore final : public TitledRecordStore<TaskRecord> {
    Q_OBJECT

public:
    using Record = TaskRecord;
    using Status = TaskStatus;

    // One task as the language model extracted it from speech.
    struct SpokenTask {
        QString title;
        std::optional<QString> status;  // "backlog", "doing", "done"; anything else lands in backlog
        std::optional<QString> details;
    };

    static inline const QString placeholderTitle = QStringLiteral("New task");
    static const QString titlePrompt;
    // The title of a spoken task when the model finds none: its first eight words.
    [[nodiscard]] static QString fallbackTitle(const QString& text) { return firstWords(text, fallbackWords); }
    static constexpr qsizetype fallbackWords = 8;

    TaskStore(QString directory, VoiceStoreServices services, std::unique_ptr<ClipPlayer> player = nullptr,
              QObject* parent = nullptr);

    // The tasks of one utterance, in spoken order; the first ends on top of its status and of the list.
    void addSpoken(const QList<SpokenTask>& tasks, double seconds, const QByteArray& pcm);
    // One task for an utterance that could not be recognised: "New task" with no details, its clip kept
    // and its transcript marked failed, on top of the backlog; a retry gives it its details and title.
    void addUntranscribed(double seconds, const QByteArray& pcm);
    // One typed task on top of its status.
    void addWritten(const QString& title, const QString& text, Status status);

    // The tasks of one status, highest rank first; equal ranks keep their list order.
    [[nodiscard]] QList<Record> records(Status status) const;
    using RecordStore::records;

    // While the records of a move are reported changed: the statuses the move changed, by Status
    // (its target and those its tasks left); the others hold what they held. None for any other change.
    [[nodiscard]] const std::optional<std::array<bool, 3>>& movingStatuses() const { return m_movingStatuses; }

    // Moves the tasks into status: directly above before when it is given and in that status, else to
    // the bottom when atBottom, else to the top. Nothing happens when before is one of the moved ids.
    // Ranks stay finite and in order: when the neighbours leave no room for distinct finite ranks
    // (far apart, extreme or equal), the status is numbered again from its count down to 1, and the
    // tasks whose rank changed are stamped and reported with the moved ones.
    void move(const QSet<QString>& ids, Status status, const std::optional<QString>& before, bool atBottom);

    // Puts the task on the clipboard: the title alone when there are no details, else title, blank line, details.
    void copy(const Record& record);
    [[nodiscard]] static QString clipboardText(const Record& record);

private:
    [[nodiscard]] std::optional<double> topRank(Status status) const;
    // Indexes into the list of the tasks of status, highest rank first; equal ranks keep list order.
    [[nodiscard]] QList<qsizetype> rankedIndexes(Status status) const;
    // Gives the tasks of order (top first) the ranks count…1 in status, stamping those that change and
    // every moved one; returns the ids of the tasks not in moved whose rank changed.
    QStringList renumber(const QStringList& order, const QSet<QString>& moved, Status status, const QDateTime& now);
    void insertNew(Record record, const std::optional<QByteArray>& pcm);

    std::optional<std::array<bool, 3>> m_movingStatuses;
    // records(status) by status, kept until the tasks change: each open of the tasks page asks for
    // all three. Every change of the list reports recordsChanged, which drops them before any
    // listener asks again; the changes made here without it drop them themselves.
    mutable std::array<std::optional<QList<Record>>, 3> m_byStatus;
    // The list indexes of each id, made at the first move and kept across moves, which change no
    // record's place; any other change of the list drops them. A drop then finds its tasks without
    // reading every id.
    std::optional<QMultiHash<QString, qsizetype>> m_places;
    bool m_keepPlaces = false;
};

}  // namespace corvane
