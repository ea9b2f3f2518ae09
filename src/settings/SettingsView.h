#pragma once

#include "settings/SettingsEnvironment.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsState.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <map>

class QScrollArea;
class QVBoxLayout;

namespace corvane {

class PageTitle;
class SettingsNavItem;

// The settings section of the main window: the navigation of the eleven pages in three groups on the
// left, the selected page under its title in a scrolling column on the right (at most 720 wide, at the
// left). The selected page is kept in "settings.page" across launches. The view owns what several
// pages share (SettingsState) and has it read again from the system each time the screen is shown,
// the application becomes active or settings arrive from the account, since the user may have changed
// something outside the application.
// Leaving the screen (hidden with its window, or destroyed when another section is chosen) ends a
// shortcut recording in progress. Main thread only.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(SettingsEnvironment environment, QWidget* parent = nullptr);
    ~SettingsView() override;

    [[nodiscard]] SettingsPage page() const { return m_page; }
    // Shows the page and stores it at once.
    void setPage(SettingsPage page);

    // Has the shared state read again (SettingsState::refresh) and updates the navigation's badge.
    void refresh();

    [[nodiscard]] SettingsNavItem* navItem(SettingsPage page) const;
    [[nodiscard]] QList<SettingsNavItem*> navItems() const { return m_navOrder; }
    [[nodiscard]] QWidget* navigation() const { return m_navigation; }
    [[nodiscard]] QWidget* contentColumn() const { return m_column; }
    [[nodiscard]] QString pageTitle() const;
    // The selected page's body; null for a page that shows its title alone.
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] SettingsState& state() { return m_state; }
    [[nodiscard]] const SettingsState& state() const { return m_state; }

    static constexpr int navigationWidth = 210;
    static constexpr int navigationSpacing = 2;
    static constexpr int navigationHorizontalInset = 12;
    static constexpr int navigationVerticalInset = 36;
    static constexpr int groupLabelInset = 10;
    static constexpr int groupLabelBelow = 6;
    static constexpr int groupLabelAbove = 18;
    static constexpr int contentHorizontalInset = 40;
    static constexpr int contentTop = 12;
    static constexpr int contentBottom = 36;
    static constexpr int contentSpacing = SettingsState::contentSpacing;
    static constexpr int contentMaximumWidth = 720;

Q_SIGNALS:
    void pageChanged(corvane::SettingsPage page);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildNavigation();
    void showPage(SettingsPage page);
    void showContent();
    [[nodiscard]] QWidget* makeContent(SettingsPage page);
    void updateNavigation();
    void readCamerasSoon();
    void endShortcutRecording();

    SettingsState m_state;
    SettingsPage m_page;
    QWidget* m_navigation = nullptr;
    std::map<SettingsPage, SettingsNavItem*> m_navItems;
    QList<SettingsNavItem*> m_navOrder;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    PageTitle* m_title = nullptr;
    QPointer<QWidget> m_content;
};

}  // namespace corvane
