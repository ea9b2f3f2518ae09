#pragma once

#include "pages/TasksViewModel.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace corvane {

class Clock;
class Defaults;
class ListPage;
class ModalPresenter;
class PageHeader;
class SegmentedPicker;
class SelectionBar;
class TaskDetailView;
class TaskRowList;

// The tasks section: the list of status groups or the board, the selection bar, drops and the
// new-task sheet. Lives on the main thread; the store, defaults and clock outlive it.
class TasksView final : public QWidget {
    Q_OBJECT

public:
    // `shortcutKeys` are the key labels of the task shortcut; `formatter` is the user's formatter setting.
    TasksView(TaskStore& store, Defaults& defaults, Clock& clock, QStringList shortcutKeys, QString formatter,
              QWidget* parent = nullptr);

    [[nodiscard]] TasksViewModel& model() { return m_model; }
    void setShortcutKeys(const QStringList& keys);
    void setFormatter(const QString& formatter);
    void setCreating(bool creating);
    [[nodiscard]] bool creating() const { return m_creating; }
    [[nodiscard]] std::optional<QString> openID() const { return m_openID; }
    // Shows the task's detail in place of the page; none shows the page again.
    void setOpenID(const std::optional<QString>& id);
    [[nodiscard]] TaskDetailView* detail() const { return m_detail; }

    [[nodiscard]] ListPage* page() const { return m_page; }
    [[nodiscard]] PageHeader* header() const { return m_header; }
    [[nodiscard]] QAbstractButton* layoutButton(TasksLayout layout) const;
    [[nodiscard]] SelectionBar* selectionBar() const { return m_bar; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    // The picture of the content before a drop, fading out over the new content; none when no drop
    // animation runs.
    [[nodiscard]] QWidget* dropFade() const { return m_dropFade; }
    static constexpr int dropAnimationMilliseconds = 150;
    // The rows or cards made so far for the shown content, by task id.
    [[nodiscard]] QList<QWidget*> builtItems() const;

private:
    void rebuild();
    void showDetail();
    void rebuildIntro();
    void applySelection();
    void followSelection();
    void fadeFromCurrent();
    template <typename Item>
    Item* track(TaskStatus status, Item* item);
    // Rows or cards of a replaced section, by task id, that a new one may take over.
    using Reusable = QHash<QString, QPointer<QWidget>>;
    // The replaced section's item for the task, when it shows the task as it is now; it then
    // belongs to the status's new section.
    template <typename Item>
    Item* reuse(TaskStatus status, Reusable& reusable, const TaskRecord& task);
    // What a status's group or column shows; a section whose state is unchanged is kept as it is.
    struct SectionState {
        // Compared in this order: the cheap fields first, the tasks last.
        QString query;
        QString formatter;
        int count = 0;
        bool open = false;
        bool offersShowAll = false;
        QList<TaskRecord> shown;
        friend bool operator==(const SectionState&, const SectionState&) = default;
    };
    [[nodiscard]] SectionState sectionState(TaskStatus status) const;
    [[nodiscard]] QWidget* makeSection(TaskStatus status, const SectionState& state);
    // Makes the rows or cards of a section's tasks from `shown`, taking over those of `reusable`.
    [[nodiscard]] std::function<QWidget*(qsizetype)> itemMaker(TaskStatus status, const QList<TaskRecord>& shown,
                                                               std::shared_ptr<Reusable> reusable);
    // Shows the section's new tasks in the rows or cards it has when only its tasks changed (a drop):
    // the rows of tasks still shown stay where they are, the few others are made or go; false when
    // the section must be made again.
    [[nodiscard]] bool refreshTasks(TaskStatus status, const SectionState& state);
    // Shows the section's search anew in the rows or cards it has, when only the search changed
    // and every task keeps its place; false when the section must be made again.
    [[nodiscard]] bool refreshHits(TaskStatus status, const SectionState& state);
    // The rows of the nearest open list group above the status's, if it shows any.
    [[nodiscard]] TaskRowList* rowListAbove(TaskStatus status) const;
    // Fills the content of the list or board, remaking only the sections whose state changed.
    void updateSections(bool fresh);

    TasksViewModel m_model;
    QStringList m_shortcutKeys;
    QString m_formatter;
    bool m_creating = false;
    std::optional<QString> m_openID;

    ListPage* m_page;
    PageHeader* m_header;
    SegmentedPicker* m_layoutPicker = nullptr;
    QVBoxLayout* m_introSlot;
    QWidget* m_intro = nullptr;
    QVBoxLayout* m_barSlot;
    SelectionBar* m_bar = nullptr;
    QVBoxLayout* m_contentSlot;
    QWidget* m_content = nullptr;
    // The content's kind: 0 none, 1 list, 2 board; the sections of a list or board, one a status.
    int m_contentKind = 0;
    std::array<QWidget*, 3> m_sections{};
    std::array<std::optional<SectionState>, 3> m_sectionStates;
    std::array<QHash<QString, QPointer<QWidget>>, 3> m_items;
    std::array<QPointer<TaskRowList>, 3> m_rowLists;
    QSet<QString> m_shownSelection;
    QPointer<QWidget> m_dropFade;
    ModalPresenter* m_sheetPresenter;
    TaskDetailView* m_detail = nullptr;
};

}  // namespace corvane
