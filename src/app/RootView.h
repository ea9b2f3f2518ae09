#pragma once

#include "app/AppSection.h"
#include "app/WindowChrome.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class QVariantAnimation;

namespace corvane {

class AppRouter;
class ModalCenter;
class ModalLayer;
class Sidebar;

// The page of a section, made afresh each time the section is selected.
using PageFactory = std::function<QWidget*(AppSection section, QWidget* parent)>;

// What the root view needs of the application beyond the router.
struct RootEnvironment {
    // Empty: every section shows an empty page.
    PageFactory pages;
    TitleBarArea::SettingReader titleBarSetting;
    // Registers the window with the screen-sharing rule as a main window.
    WindowChrome::Register registerMainWindow;
    // Null: the window the view is in.
    WindowActions* windowActions = nullptr;
};

// The button over the top strip that collapses and expands the sidebar.
class SidebarButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SidebarButton(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {28, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The signed-in window's content: the sidebar beside the selected section's page on the dark
// translucent background, the draggable title strips, the sidebar button, the window's buttons and
// the layer of the window's modal over all of them.
// Its sidebar state lives as long as it does.
class RootView final : public QWidget {
    Q_OBJECT

public:
    RootView(AppRouter& router, RootEnvironment environment, QWidget* parent = nullptr);
    ~RootView() override;

    [[nodiscard]] bool sidebarCollapsed() const { return m_collapsed; }
    void setSidebarCollapsed(bool collapsed);
    [[nodiscard]] Sidebar* sidebar() const { return m_sidebar; }
    [[nodiscard]] QWidget* page() const { return m_page; }
    [[nodiscard]] SidebarButton* sidebarButton() const { return m_sidebarButton; }
    [[nodiscard]] TitleBarArea* sidebarStrip() const { return m_sidebarStrip; }
    [[nodiscard]] TitleBarArea* topStrip() const { return m_topStrip; }
    // The window's one modal presenter, found by the pages through ModalCenter::of.
    [[nodiscard]] ModalCenter* modals() const { return m_modals; }
    [[nodiscard]] ModalLayer* modalLayer() const { return m_modalLayer; }
    // How far below the top edge the page column starts.
    [[nodiscard]] int pageTop() const;
    // Puts the window's notice first in the page column, above the page, which it pushes down.
    void holdNotice(QWidget* notice);

    static constexpr int expandedPageTop = 38;
    static constexpr int collapsedPageTop = 52;
    static constexpr int stripHeightOverSidebar = 52;
    static constexpr int buttonLeading = 94;
    static constexpr int buttonTop = 14;
    static constexpr int toggleDuration = 180;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showSection();
    void applyLayout(qreal progress);  // 0 expanded, 1 collapsed
    void placeOverlays();

    AppRouter& m_router;
    RootEnvironment m_environment;
    bool m_collapsed = false;
    qreal m_progress = 0;
    Sidebar* m_sidebar;
    QWidget* m_divider;
    QWidget* m_pageHost;
    QVBoxLayout* m_pageLayout;
    QPointer<QWidget> m_page;
    TitleBarArea* m_sidebarStrip;
    TitleBarArea* m_topStrip;
    SidebarButton* m_sidebarButton;
    WindowButtons* m_windowButtons;
    ModalCenter* m_modals;
    ModalLayer* m_modalLayer;
    QPointer<QVariantAnimation> m_animation;
    QPointer<QWidget> m_chromeWindow;
};

}  // namespace corvane
