#pragma once

#include "ui/Glass.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace corvane {

class CorvaneButton;
class ThemedLabel;

// The tick box of a selectable row: 16 by 16. Its owner counts 4 more on every side as the box
// (see hitArea), which a widget cannot take by itself without growing in the layout.
class SelectionBox final : public QAbstractButton {
    Q_OBJECT

public:
    SelectionBox(bool selected, std::function<void()> toggle, QWidget* parent = nullptr);
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QString symbol() const;
    // The box grown by the 4-point margin that also takes clicks, in the parent's coordinates.
    [[nodiscard]] QRect hitArea() const { return geometry().adjusted(-hitMargin, -hitMargin, hitMargin, hitMargin); }
    [[nodiscard]] QSize sizeHint() const override { return {side, side}; }

    static constexpr int side = 16;
    static constexpr int hitMargin = 4;
    static constexpr qreal symbolSize = 14;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
};

// A menu of further actions: one title, items in order.
struct ActionMenu {
    struct Item {
        QString title;
        std::function<void()> run;
    };
    QString title;
    QList<Item> items;
};

// The bar a list page shows while something is selected: the count, "Select all" while not all
// are, "Cancel", an optional menu of more actions and the destructive action, which asks first.
class SelectionBar final : public QWidget {
    Q_OBJECT

public:
    struct Handlers {
        std::function<void()> selectAll;
        std::function<void()> clear;
        std::function<void()> remove;  // the page's delete, run only after the dialog's confirmation
    };

    SelectionBar(int count, int total, const QString& noun, const QString& message, const QString& action,
                 std::optional<ActionMenu> extra, Handlers handlers, QWidget* parent = nullptr);

    void setCounts(int count, int total);
    [[nodiscard]] int count() const { return m_count; }
    // "Delete 3 ideas?": the action, the count and the noun, plural unless the count is exactly 1.
    [[nodiscard]] static QString confirmationTitle(const QString& action, int count, const QString& noun);

    [[nodiscard]] CorvaneButton* selectAllButton() const { return m_selectAll; }
    [[nodiscard]] CorvaneButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] CorvaneButton* extraButton() const { return m_extra; }
    [[nodiscard]] CorvaneButton* actionButton() const { return m_action; }
    [[nodiscard]] QString countText() const;

    static constexpr int spacing = 8;

private:
    void confirm();

    int m_count;
    int m_total;
    QString m_noun;
    QString m_message;
    QString m_actionTitle;
    Handlers m_handlers;
    ThemedLabel* m_countLabel;
    CorvaneButton* m_selectAll;
    CorvaneButton* m_cancel;
    CorvaneButton* m_extra = nullptr;
    CorvaneButton* m_action;
};

// A small confirmation on dark glass for the floating panels: title, message, Cancel (Escape) and
// the action (Return). The glass is dark in both appearances, so its texts are drawn as on dark.
class ConfirmationCard final : public SmokedGlass {
    Q_OBJECT

public:
    ConfirmationCard(const QString& title, const QString& message, const QString& action, bool destructive,
                     std::function<void()> cancel, std::function<void()> confirm, QWidget* parent = nullptr);
    [[nodiscard]] CorvaneButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] CorvaneButton* confirmButton() const { return m_confirm; }
    [[nodiscard]] QString message() const;

    static constexpr int cardWidth = 320;
    static constexpr int padding = 16;

private:
    QLabel* m_message;
    CorvaneButton* m_cancel;
    CorvaneButton* m_confirm;
};

// Opens a window-wide menu under `button` when it is clicked.
void attachMenu(CorvaneButton* button, const ActionMenu& menu);

}  // namespace corvane
