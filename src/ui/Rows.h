#pragma once

#include "ui/BasicViews.h"
#include "ui/ContentSearch.h"

#include <QAbstractButton>
#include <QHash>
#include <QTextLayout>

#include <memory>
#include <vector>
#include <QToolButton>

#include <functional>
#include <optional>

class QMenu;

namespace corvane {

class SelectionBox;

// A row's share of its page's multi-selection.
struct RowSelection {
    bool selected = false;
    bool selecting = false;  // the page's selection holds at least one record
    std::function<void()> toggle;
};

// A delete that is only performed after the user confirms it.
struct DeleteAction {
    QString title;
    QString message;
    std::function<void()> perform;
};

// Fills a "More" menu with a page's entries.
using MenuEntries = std::function<void(QMenu& menu)>;

// Asks the delete confirmation for `action` over `anchor`'s window; "Delete" runs its perform.
void confirmsDelete(QWidget* anchor, const std::optional<DeleteAction>& action);

// Text drawn in at most a few lines, the last one cut with an ellipsis; plain text only, with
// optional highlighted stretches.
class ClampedText final : public QWidget {
    Q_OBJECT

public:
    ClampedText(StyledText text, const QFont& font, const AdaptiveColor& colour, int maximumLines,
                qreal lineSpacing = 0, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const { return m_text.text; }
    [[nodiscard]] const StyledText& styledText() const { return m_text; }
    // Shows another text in place (a search typed on): only what depended on the old one is redone.
    void setText(StyledText text);
    [[nodiscard]] qreal lineSpacing() const { return m_lineSpacing; }
    [[nodiscard]] int maximumLines() const { return m_maximumLines; }
    // The lines as they would be drawn at `width`.
    [[nodiscard]] QStringList lines(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QString text;
        qsizetype start;
    };
    [[nodiscard]] const QList<Line>& layoutLines(int width) const;

    StyledText m_text;
    // Layout passes ask for the height at the same widths again and again; laying out text is the
    // costly part of a long list, so the lines of the last widths asked are kept.
    mutable QHash<int, QList<Line>> m_linesByWidth;
    // The shaped lines as last painted, kept until the width or the appearance changes.
    std::vector<std::shared_ptr<const QTextLayout>> m_painted;
    int m_paintedWidth = -1;
    mutable int m_naturalWidth = -1;  // of the first line, shaped once
    Appearance m_paintedAppearance = Appearance::Light;
    AdaptiveColor m_colour;
    int m_maximumLines;
    qreal m_lineSpacing;
};

// A capsule label in the accent colour.
class Badge final : public QWidget {
    Q_OBJECT

public:
    explicit Badge(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int height = 20;
    static constexpr int padding = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// The texts of a row: title (with a badge), then the search hit or the preview, then the meta line.
class RowText final : public QWidget {
    Q_OBJECT

public:
    RowText(std::optional<QString> title, std::optional<QString> badge, std::optional<QString> preview,
            int previewLines, std::optional<StyledText> hit, const QString& meta, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] ClampedText* secondLine() const { return m_second; }  // hit or preview, if shown
    [[nodiscard]] QLabel* metaLabel() const { return m_meta; }
    // Shows another search hit, or the preview again when there is none, in place. False when the
    // second line would have to come or go: such a row is made again instead.
    bool setHit(std::optional<StyledText> hit);
    // Shows another record's texts in place; false when the title, badge or meta line would have to
    // come, go or change kind: such a row is made again instead.
    bool setTexts(std::optional<QString> title, std::optional<QString> badge, std::optional<QString> preview,
                  std::optional<StyledText> hit, const QString& meta);

    static constexpr int spacing = 4;
    static constexpr qreal untitledLineSpacing = 2;

private:
    QLabel* m_title = nullptr;
    ClampedText* m_second = nullptr;
    QLabel* m_meta = nullptr;
    std::optional<QString> m_preview;
    std::optional<QString> m_badge;
    int m_previewLines = 1;

    [[nodiscard]] ClampedText* makeSecond(StyledText text, bool titled) const;
};

// A 26 by 26 symbol button of a row's action cluster.
class RowIconButton final : public QAbstractButton {
    Q_OBJECT

public:
    RowIconButton(const QString& symbol, const QString& help, std::function<void()> action, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    [[nodiscard]] QString symbol() const { return m_symbol; }
    [[nodiscard]] QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// A "More" button whose menu is filled from its entries each time it opens, and made only on the first
// press: a list page holds many rows whose menus never open.
class LazyMenuButton : public QToolButton {
    Q_OBJECT

public:
    LazyMenuButton(MenuEntries items, int size, QWidget* parent = nullptr);
    // The menu as it would open now.
    void fill(QMenu& menu) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    MenuEntries m_items;
};

// The "More" ellipsis of a row; its menu is filled afresh each time it opens.
class RowMenu final : public LazyMenuButton {
    Q_OBJECT

public:
    explicit RowMenu(MenuEntries items, QWidget* parent = nullptr) : LazyMenuButton(std::move(items), 26, parent) {}
    [[nodiscard]] QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The frame of every record row: selection box, the page's content, the action cluster shown on
// hover, a "More" menu ending with a confirmed delete, and click to toggle or open.
class ItemRow final : public ListRow {
    Q_OBJECT

public:
    ItemRow(std::optional<RowSelection> selection, bool pinsActions, std::optional<DeleteAction> remove,
            std::function<void()> open, QWidget* content, const QList<QWidget*>& quick, MenuEntries menu,
            QWidget* parent = nullptr);

    void setSelection(std::optional<RowSelection> selection);
    // The delete of the record the row shows now (a row reused for another record).
    void setDeleteAction(std::optional<DeleteAction> remove);
    void setPinsActions(bool pins);
    [[nodiscard]] qreal boxOpacity() const;
    [[nodiscard]] qreal clusterOpacity() const;
    [[nodiscard]] SelectionBox* box() const { return m_box; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] QWidget* cluster() const { return m_cluster; }
    [[nodiscard]] RowMenu* menu() const { return m_menu; }
    // Chooses the menu's "Delete" entry: asks, and deletes only when confirmed.
    void requestDelete();

    static constexpr int spacing = 16;
    static constexpr int clusterSpacing = 2;

protected:
    void hoveringChanged(bool hovering) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void apply();

    std::optional<RowSelection> m_selection;
    bool m_pinsActions;
    std::optional<DeleteAction> m_delete;
    std::function<void()> m_open;
    SelectionBox* m_box = nullptr;
    QWidget* m_content;
    QWidget* m_cluster;
    RowMenu* m_menu;
    bool m_pressed = false;
};

}  // namespace corvane
