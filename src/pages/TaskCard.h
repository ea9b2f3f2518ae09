#pragma once

#include "pages/TaskRow.h"
#include "ui/ListPage.h"
#include "ui/PointerHover.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QBoxLayout;
class QPainter;
class QVBoxLayout;

namespace corvane {

class CorvaneButton;
class SelectionBox;

// A rounded box with a 1-pixel border inside its edge, as the board's cards and columns show it.
// Only the lines of `exposed` (the part being painted) are drawn.
void paintFramedBox(QPainter& painter, const QRect& box, const QRect& exposed, qreal cornerRadius, const QColor& fill,
                    const QColor& border);

// The head of a board column: status dot, label and count.
class TaskColumnHeader final : public QWidget {
    Q_OBJECT

public:
    // `drop` takes tasks dropped on the header; the header shows no highlight for it.
    TaskColumnHeader(TaskStatus status, int count, TaskDrop drop, QWidget* parent = nullptr);
    // The column's tasks changed: only the count follows.
    void setCount(int count);

    static constexpr int height = 28;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TaskDrop m_drop;
    ThemedLabel* m_count;
};

// One task on the board: selection box, texts and the "More" menu on a rounded card.
class TaskCard final : public QWidget {
    Q_OBJECT

public:
    TaskCard(const TaskStore::Record& record, TaskStore& store, QString formatter, std::optional<StyledText> hit,
             RowSelection selection, TaskDrop drop, std::function<void()> open, QWidget* parent = nullptr);
    ~TaskCard() override;

    [[nodiscard]] QString id() const { return m_id; }
    // The task as shown.
    [[nodiscard]] const TaskStore::Record& record() const { return m_record; }
    [[nodiscard]] RowText* text() const { return m_text; }
    [[nodiscard]] SelectionBox* box() const { return m_box; }
    [[nodiscard]] const RowSelection& selection() const { return m_selection; }
    // The page's selection changed: only the tick and the look follow, nothing is rebuilt.
    void setSelection(RowSelection selection);
    [[nodiscard]] RowMenu* menu() const { return m_menu; }
    [[nodiscard]] DropLine* dropLine() const { return m_line; }
    [[nodiscard]] bool isHovering() const { return m_hover->isHovering(); }
    [[nodiscard]] QColor fill(Appearance appearance) const;

    static constexpr int inset = 12;
    static constexpr qreal cornerRadius = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void apply();
    void placeLine();

    QString m_id;
    TaskStore::Record m_record;
    RowSelection m_selection;
    TaskDrop m_drop;
    std::function<void()> m_open;
    SelectionBox* m_box;
    RowText* m_text;
    RowMenu* m_menu;
    QPointer<DropLine> m_line;
    bool m_pressed = false;
    QPoint m_pressAt;
    std::unique_ptr<PointerHover> m_hover;
};

// A column of the board: header, cards, the optional "Show all" button and the drop area at its foot.
// Cards are made a batch at a time as the column's foot nears the visible part of the page.
class TaskBoardColumn final : public LazyRows {
    Q_OBJECT

public:
    // `card` makes the card at an index of the column, of `cardCount`; `showAll`, when given, is the
    // Done column's "Show all (n)" action with its n.
    TaskBoardColumn(TaskStatus status, int count, qsizetype cardCount, RowBuilder card,
                    std::optional<std::pair<int, std::function<void()>>> showAll, TaskDrop headerDrop,
                    TaskDrop footDrop, QWidget* parent = nullptr);
    // The column's tasks changed in place: `cards` are the cards of the first tasks, in order, kept
    // ones among them; the cards made before that are not among them go. `card` makes the later ones.
    // `showAllCount` is the n of "Show all (n)" when the column offers it.
    void setCards(int count, qsizetype cardCount, RowBuilder card, const QList<QWidget*>& cards,
                  std::optional<int> showAllCount);
    [[nodiscard]] CorvaneButton* showAllButton() const { return m_showAll; }
    [[nodiscard]] QWidget* footArea() const { return m_foot; }

    static constexpr int inset = 10;
    static constexpr int spacing = 8;
    static constexpr qreal cornerRadius = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void buildNext(qsizetype position) override;
    void finishBuilding() override;

private:
    // An empty holder of a batch of cards, placed at the index among the holders.
    QWidget* newHolder(int at);

    RowBuilder m_card;
    QVBoxLayout* m_stack;
    TaskColumnHeader* m_header;
    QList<QWidget*> m_holders;
    CorvaneButton* m_showAll = nullptr;
    QWidget* m_foot;
};

}  // namespace corvane
