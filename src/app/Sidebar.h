#pragma once

#include "app/AppSection.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace corvane {

class AppRouter;
class PillLogo;

// One row of the sidebar: the section's symbol and, when expanded, its title, on a capsule that shows
// the selection and the hover.
class SidebarItem final : public QAbstractButton {
    Q_OBJECT

public:
    SidebarItem(AppSection section, QWidget* parent = nullptr);

    [[nodiscard]] AppSection section() const { return m_section; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    void setSelected(bool selected);
    void setCollapsed(bool collapsed);
    // The capsule's fill: white 0.12 selected, 0.06 hovered, else clear.
    [[nodiscard]] QColor capsuleFill() const;
    [[nodiscard]] QColor foreground() const;

    [[nodiscard]] QSize sizeHint() const override;

    static constexpr int rowHeight = 34;
    static constexpr int padding = 12;
    static constexpr int symbolFrame = 18;
    static constexpr int spacing = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppSection m_section;
    bool m_selected = false;
    bool m_collapsed = false;
    bool m_hovered = false;
};

// The sections down the left edge: the brand, the primary sections, and settings at the bottom.
// Clicking a row selects its section in the router; collapsed, only the symbols show.
class Sidebar final : public QWidget {
    Q_OBJECT

public:
    explicit Sidebar(AppRouter& router, QWidget* parent = nullptr);

    [[nodiscard]] bool collapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    [[nodiscard]] QList<SidebarItem*> items() const { return m_items; }
    [[nodiscard]] SidebarItem* item(AppSection section) const;

    static constexpr int expandedWidth = 220;
    static constexpr int collapsedWidth = 60;

private:
    void refresh();

    AppRouter& m_router;
    bool m_collapsed = false;
    QVBoxLayout* m_layout;
    QWidget* m_brand;
    PillLogo* m_logo;
    QLabel* m_brandName;
    QList<SidebarItem*> m_items;
};

}  // namespace corvane
