#pragma once

#include "ui/CorvaneButton.h"
#include "ui/ListFormat.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace corvane {

class SearchField;
class SectionLabel;
class ThemedLabel;

// The scrolling column of a list page: sections 28 apart in the page padding, at most 1100 wide
// (padding included) at the leading edge. While the page is empty the column is as tall as the
// visible page, so an empty state can centre in it.
class ListPage final : public QScrollArea {
    Q_OBJECT

public:
    explicit ListPage(bool isEmpty = false, QWidget* parent = nullptr);

    void addSection(QWidget* section);
    [[nodiscard]] QVBoxLayout* content() const { return m_content; }
    [[nodiscard]] QWidget* column() const { return m_column; }
    void setEmpty(bool isEmpty);
    [[nodiscard]] bool isEmpty() const { return m_isEmpty; }
    // Places a changed part of the page at once, before anything paints: the page takes its new size
    // first, then each layout from the page down to the part, so none is laid out at a stale size.
    void placeNow(QWidget* changed);
    // The same, by the list page that holds `changed`; false when none does.
    static bool placeInItsPage(QWidget* changed);

    static constexpr int maximumColumnWidth = 1100;
    static constexpr int spacing = 28;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillPage();

    QWidget* m_column;
    QVBoxLayout* m_content;
    bool m_isEmpty;
    QList<QPointer<QWidget>> m_toPlace;  // rows made while placing are placed in the same pass
    bool m_placing = false;
};

// The page's title, its search field and its main action. The title comes from the page's
// section, passed here as text.
class PageHeader final : public QWidget {
    Q_OBJECT

public:
    PageHeader(const QString& title, const QString& searchPrompt, QWidget* action, QWidget* parent = nullptr);
    [[nodiscard]] SearchField* searchField() const { return m_search; }
    [[nodiscard]] QString search() const;
    // Takes the page's search text; no change signal when it is already shown.
    void setSearch(const QString& text);

Q_SIGNALS:
    void searchChanged(const QString& text);

private:
    SearchField* m_search;
};

// The main button of a page; while what it started runs it becomes a stop button.
class PrimaryAction final : public CorvaneButton {
    Q_OBJECT

public:
    PrimaryAction(const QString& title, const QString& symbol, bool stops, std::function<void()> action,
                  QWidget* parent = nullptr);
    void setStops(bool stops);
    [[nodiscard]] bool stops() const { return m_stops; }

private:
    QString m_startSymbol;
    bool m_stops = false;
};

// The line shown when a search matches nothing.
class NoMatches final : public QWidget {
    Q_OBJECT

public:
    NoMatches(const QString& noun, const QString& query, QWidget* parent = nullptr);
    [[nodiscard]] static QString text(const QString& noun, const QString& query);
    [[nodiscard]] QString text() const;

private:
    ThemedLabel* m_label;
};

// Rebinding a shown row may show a part of it (a second line that comes), which lays out at once
// every enabled layout above it up to the window, so each rebound row would place the whole list
// again. This disables those layouts and returns them, to be enabled again once the rows are placed.
QList<QLayout*> holdLayouts(QWidget* widget);

// Rows made a batch at a time as the bottom of what exists comes within half a screen of the
// visible part of the enclosing scroll area, so a long list costs only what is seen.
class LazyRows : public QWidget {
    Q_OBJECT

public:
    // Makes the row of the item at an index, in the page's order.
    using RowBuilder = std::function<QWidget*(qsizetype index)>;

    [[nodiscard]] qsizetype itemCount() const { return m_itemCount; }
    [[nodiscard]] qsizetype builtRows() const { return m_built; }
    // Makes rows, in display order, until at least `count` exist (or all do).
    void ensureBuilt(qsizetype count);
    // The lazy rows shown above these on the same page, if any. While some of those are still to
    // be made, they reach down past what is wanted, so these need none yet.
    void setRowsAbove(LazyRows* above);
    [[nodiscard]] bool isComplete() const { return m_built >= m_itemCount; }

    static constexpr qsizetype batch = 12;

protected:
    LazyRows(qsizetype itemCount, QWidget* parent);
    // Makes the next row in display order; called once for each of the items.
    virtual void buildNext(qsizetype position) = 0;
    // Called after rows were made, once for all of them.
    virtual void finishBuilding() {}
    // The items changed and the subclass put the rows it keeps in order itself: `built` exist now.
    void setCounts(qsizetype itemCount, qsizetype built)
    {
        m_itemCount = itemCount;
        m_built = built;
    }
    // A widget added to a shown list is otherwise shown by a queued call, and its height is not
    // counted until then.
    void showAdded(QWidget* widget);
    // Places these rows on their list page at once; false when they are on none.
    bool placeNow();
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Rows made later are placed on the page at once, before it paints, not by the queued layouts.
    bool m_placesNow = false;

private:
    void followScrolling();
    void fillVisible();

    qsizetype m_itemCount;
    qsizetype m_built = 0;
    bool m_following = false;
    bool m_building = false;
    QPointer<LazyRows> m_above;
};

// The rows of a page whose records are not dated, 0 apart.
class RowList final : public LazyRows {
    Q_OBJECT

public:
    RowList(qsizetype itemCount, RowBuilder row, QWidget* parent = nullptr);

    // Lists other items in place: the rows made so far leave the layout but stay children of this
    // list, so `row` may hand any of them back for a new item (rebound to it) instead of making one.
    // As many rows as filled the view before are made now; the earlier rows not handed back go.
    void setItems(qsizetype itemCount, RowBuilder row);

protected:
    void buildNext(qsizetype position) override;

private:
    RowBuilder m_row;
    QVBoxLayout* m_layout;
    QList<QPointer<QWidget>> m_made;  // in display order
};

// Rows under day labels, newest day first.
class DayGroups final : public LazyRows {
    Q_OBJECT

public:
    // Shows the item at an index in a row made for an earlier list; false when it must be made anew.
    using RowBinder = std::function<bool(QWidget* row, qsizetype index)>;

    // `dates` holds each item's date in the page's order.
    DayGroups(const QList<QDateTime>& dates, RowBuilder row, QWidget* parent = nullptr);

    // Lists other items in place: the rows made so far are given to `bind` for the new items, in
    // display order, so a keystroke of search rebinds a screenful of rows instead of remaking them.
    // A row holding the keyboard focus is not reused: the focus must not move to another record.
    void setItems(const QList<QDateTime>& dates, RowBuilder row, RowBinder bind);

    [[nodiscard]] qsizetype groupCount() const { return m_groups.size(); }

    static constexpr int groupSpacing = 28;  // the list page's spacing: the groups are its sections
    static constexpr int labelSpacing = 12;
    static constexpr int labelIndent = 12;

protected:
    void buildNext(qsizetype position) override;
    void finishBuilding() override;

private:
    void group(const QList<QDateTime>& dates);
    void dropSpares();

    QList<std::pair<QDate, QList<qsizetype>>> m_groups;  // newest day first
    RowBuilder m_row;
    RowBinder m_bind;
    // Labels and rows are children of this one widget, so a row reused under another day is not
    // reparented (which would hide it and show it again).
    QVBoxLayout* m_layout;
    QList<QWidget*> m_made;         // rows in display order
    QList<SectionLabel*> m_labels;  // one per day begun
    QList<QPointer<QWidget>> m_spareRows;    // of the earlier list, until this one is made
    QList<QPointer<QWidget>> m_spareLabels;  // SectionLabels
    qsizetype m_nextGroup = 0;
    qsizetype m_nextRecord = 0;
};

}  // namespace corvane
