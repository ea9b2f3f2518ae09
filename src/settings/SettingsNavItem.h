#pragma once

#include "settings/SettingsPage.h"

#include <QAbstractButton>

namespace corvane {

// One page in the settings navigation: its icon and title on a rounded fill that shows the selection
// and the pointer's hover, and an orange dot while the page needs the user's attention. A click runs
// the action it was given.
class SettingsNavItem final : public QAbstractButton {
    Q_OBJECT

public:
    SettingsNavItem(SettingsPage page, std::function<void()> action, QWidget* parent = nullptr);

    [[nodiscard]] SettingsPage page() const { return m_page; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] bool needsAttention() const { return m_needsAttention; }
    void setNeedsAttention(bool needsAttention);
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    // What the rounded rectangle is filled with now; clear when neither selected nor hovered.
    [[nodiscard]] QColor fill() const;

    [[nodiscard]] QSize sizeHint() const override;

    static constexpr int iconWidth = 18;
    static constexpr qreal symbolSize = 13;
    static constexpr qreal logoSize = 14;
    static constexpr int spacing = 10;
    static constexpr int horizontalInset = 10;
    static constexpr int verticalInset = 7;
    static constexpr qreal cornerRadius = 10;
    static constexpr qreal badgeSize = 7;
    static QColor badgeColour() { return QColor(255, 149, 0); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    SettingsPage m_page;
    bool m_selected = false;
    bool m_needsAttention = false;
    bool m_hovered = false;
};

}  // namespace corvane
