#pragma once

#include "stores/TaskStore.h"
#include "ui/BasicViews.h"
#include "ui/ListPage.h"
#include "ui/Rows.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QMimeData;
class QBoxLayout;
class QVBoxLayout;

namespace corvane {

// A page's handler of dropped text items; answers whether the drop is accepted.
using TaskDrop = std::function<bool(const QStringList& dropped)>;

[[nodiscard]] QString taskStatusLabel(TaskStatus status);
[[nodiscard]] QColor taskStatusColour(TaskStatus status, Appearance appearance);

// The drag payload of a task: one plain-text item, the upper-case id.
[[nodiscard]] QMimeData* taskDragData(const QString& id);
// The text items of a drop: one per line of the plain text.
[[nodiscard]] QStringList droppedItems(const QMimeData* data);

// The confirmed delete of a task; `then` runs after the store deleted it.
[[nodiscard]] DeleteAction taskDeleteAction(TaskStore& store, const TaskStore::Record& record,
                                            std::function<void()> then = {});

// The items of a task's menu; with `edit`, Copy, Edit, Move to and the audio item come first.
// The second line of a task's row or card: its details, or what a failed transcript says.
[[nodiscard]] std::optional<QString> taskPreview(const TaskStore::Record& record);

void fillTaskMenu(QMenu& menu, TaskStore& store, const TaskStore::Record& record, const QString& formatter,
                  std::function<void()> edit);

// The filled circle of a status, `size` points across.
class TaskStatusDot final : public QWidget {
    Q_OBJECT

public:
    TaskStatusDot(TaskStatus status, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TaskStatus m_status;
};

// A capsule with the status dot, its label and a chevron; the menu picks a status.
class TaskStatusPicker final : public QAbstractButton {
    Q_OBJECT

public:
    TaskStatusPicker(TaskStatus status, std::function<void(TaskStatus)> change, QWidget* parent = nullptr);
    [[nodiscard]] TaskStatus status() const { return m_status; }
    // The menu as it opens: one item per status, the current one ticked.
    void fill(QMenu& menu) const;
    [[nodiscard]] QSize sizeHint() const override;

    static constexpr int capsuleHeight = 24;
    static constexpr int inset = 9;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCapsule(QPainter& painter, Appearance appearance) const;

    TaskStatus m_status;
    std::function<void(TaskStatus)> m_change;
};

// The accent line over the top edge of a row that a drag is over.
class DropLine final : public QWidget {
    Q_OBJECT

public:
    explicit DropLine(QWidget* parent = nullptr);
    void setLineVisible(bool visible);
    [[nodiscard]] bool isLineVisible() const { return m_visible; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_visible = false;
};

// The header of a list group: chevron, status dot, label and count; a click opens or closes the
// group and dropped tasks land on top of it.
class TaskGroupHeader final : public ListRow {
    Q_OBJECT

public:
    TaskGroupHeader(TaskStatus status, int count, bool isOpen, std::function<void()> toggle, TaskDrop drop,
                    QWidget* parent = nullptr);
    [[nodiscard]] bool isOpen() const { return m_isOpen; }
    [[nodiscard]] bool isTargeted() const { return isSelected(); }
    // The group's tasks changed: only the count follows.
    void setCount(int count);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_isOpen;
    std::function<void()> m_toggle;
    TaskDrop m_drop;
    ThemedLabel* m_count;
};

// One task of a list group: the kit row with the task's texts and status picker, dragged by its id.
class TaskRow final : public QWidget {
    Q_OBJECT

public:
    TaskRow(const TaskStore::Record& record, TaskStore& store, QString formatter, std::optional<StyledText> hit,
            RowSelection selection, TaskDrop drop, std::function<void()> open, QWidget* parent = nullptr);
    [[nodiscard]] ItemRow* row() const { return m_row; }
    [[nodiscard]] RowText* text() const { return m_text; }
    [[nodiscard]] TaskStatusPicker* picker() const { return m_picker; }
    [[nodiscard]] DropLine* dropLine() const { return m_line; }
    [[nodiscard]] QString id() const { return m_id; }
    // The task as shown.
    [[nodiscard]] const TaskStore::Record& record() const { return m_record; }
    // The page's selection changed: only the tick and the look follow, nothing is rebuilt.
    void setSelection(RowSelection selection);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString m_id;
    TaskStore::Record m_record;
    TaskDrop m_drop;
    ItemRow* m_row;
    RowText* m_text;
    TaskStatusPicker* m_picker;
    DropLine* m_line;
    QPoint m_pressAt;
    bool m_pressed = false;
};

// The rows of a list group, 0 apart, made a batch at a time as the group's foot nears the visible
// part of the page.
class TaskRowList final : public LazyRows {
    Q_OBJECT

public:
    // `initialRows` are made at once; a group that starts far below the view makes none until it
    // comes near.
    TaskRowList(qsizetype itemCount, RowBuilder row, qsizetype initialRows = batch, QWidget* parent = nullptr);

    // The group's tasks changed in place: `rows` are the rows of the first tasks, in order, kept ones
    // among them; the rows made before that are not among them go. `row` makes the later ones.
    void setRows(qsizetype itemCount, RowBuilder row, const QList<QWidget*>& rows);

protected:
    void buildNext(qsizetype position) override;
    void finishBuilding() override;

private:
    RowBuilder m_row;
    QVBoxLayout* m_layout;
    QList<QWidget*> m_holders;
};

// Puts `rows` in order into the holders of a lazy list (each holds a batch of rows in a box layout,
// `holders` in order in `stack`). A row stays in its holder wherever the order
// allows, so changing a row or two moves none of the others; rows the holders held that `rows` lacks
// go, and so do holders left empty. New rows join the holder of the row before them, else the first;
// `newHolder` makes one when there is none.
void reseatRows(QList<QWidget*>& holders, QBoxLayout* stack, const QList<QWidget*>& rows,
                const std::function<QWidget*()>& newHolder);

}  // namespace corvane
