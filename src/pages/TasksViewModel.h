#pragma once

#include "stores/TaskStore.h"
#include "ui/ContentSearch.h"
#include "ui/Rows.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace corvane {

class Clock;
class Defaults;

enum class TasksLayout { List, Board };
[[nodiscard]] QString rawValue(TasksLayout layout);
[[nodiscard]] QString label(TasksLayout layout);

// The state and rules of the tasks page that no widget needs to know about: its search, selection,
// remembered layout and open groups, the board's Done window, drops and typed tasks.
// Main thread only; the store, the defaults and the clock outlive it.
class TasksViewModel final : public QObject {
    Q_OBJECT

public:
    using Record = TaskStore::Record;
    using Status = TaskStore::Status;
    using DropHandler = std::function<bool(const QStringList& dropped)>;

    static inline const QString viewKey = QStringLiteral("tasks.view");
    static inline const QString openGroupsKey = QStringLiteral("tasks.openGroups");
    static constexpr qint64 doneWindowSeconds = 604800;

    TasksViewModel(TaskStore& store, Defaults& defaults, Clock& clock, QObject* parent = nullptr);

    [[nodiscard]] TaskStore& store() const { return m_store; }

    [[nodiscard]] QString search() const { return m_search; }
    void setSearch(const QString& search);
    // The search trimmed of whitespace and newlines.
    [[nodiscard]] QString query() const;

    [[nodiscard]] TasksLayout layout() const;
    void setLayout(TasksLayout layout);
    [[nodiscard]] QString openGroups() const;
    [[nodiscard]] bool isOpen(Status status) const;
    void toggleOpen(Status status);

    [[nodiscard]] QList<Record> tasks(Status status) const;
    [[nodiscard]] std::optional<StyledText> hit(const Record& record) const;
    [[nodiscard]] QList<Record> boardDone() const;
    [[nodiscard]] bool showsAllDone() const { return m_showsAllDone; }
    void showAllDone();
    // Whether the Done column offers "Show all".
    [[nodiscard]] bool offersShowAll() const;
    [[nodiscard]] QList<Record> visible() const;
    // How many tasks visible() holds, without gathering them.
    [[nodiscard]] qsizetype visibleCount() const;

    [[nodiscard]] const QSet<QString>& selection() const { return m_selection; }
    [[nodiscard]] RowSelection rowSelection(const Record& record) { return rowSelection(record.id); }
    [[nodiscard]] RowSelection rowSelection(const QString& id);
    void toggle(const QString& id);
    void selectAll();
    void clearSelection();
    void moveSelection(Status status);
    void deleteSelection();

    [[nodiscard]] DropHandler drop(Status status, std::optional<QString> before, bool atBottom);

    // A task typed into the new-task sheet, on top of its status; its closed list group opens.
    void saveTyped(const QString& title, const QString& text, Status status);

Q_SIGNALS:
    // The preferences, the search or the store changed: the page shows anew.
    void changed();
    void selectionChanged();
    // A drop is about to move tasks: the page can show the change as an animation.
    void aboutToMove();

private:
    void setSelection(QSet<QString> selection);
    void recordsChanged();
    [[nodiscard]] qsizetype boardDoneCount() const;
    // The folded title and text of a task, made once and kept while they stay the same.
    [[nodiscard]] const SearchKeys& searchKeys(const Record& record) const;

    // tasks(status) by status, kept until the search or the store changes: one page update asks for
    // each several times, and a search over many tasks is not free.
    mutable std::array<std::optional<QList<Record>>, 3> m_matching;
    // Each status's tasks in rank order and their search keys alike, kept until the store changes:
    // a keystroke then only tries the keys.
    mutable std::array<std::optional<QList<Record>>, 3> m_ranked;
    mutable std::array<QList<SearchKeys>, 3> m_rankedKeys;
    // Whether each ranked task matched the query last tried on the status: typed on or back, a
    // query's answer is often the earlier one's, and only the rest are tried again.
    mutable std::array<QList<bool>, 3> m_rankedMatched;
    mutable std::array<QString, 3> m_rankedQuery;
    struct KeptKeys {
        QString title;
        QString text;
        SearchKeys keys;
    };
    mutable QHash<QString, KeptKeys> m_searchKeys;

    TaskStore& m_store;
    Defaults& m_defaults;
    Clock& m_clock;
    QString m_search;
    QSet<QString> m_selection;
    bool m_showsAllDone = false;
};

}  // namespace corvane
