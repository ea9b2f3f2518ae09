/*
 * Lays out the signed-in window as a row of sidebar, divider and page column, with title strips,
 * buttons and the modal layer floating above it outside the layout. The router's sectionChanged
 * signal makes showSection swap the page. Collapsing the sidebar drives one progress value from 0
 * to 1, and applyLayout derives the sidebar width and the page's top margin from it. The floating
 * widgets have to be placed by hand, so layout changes, resizes and shows all end in
 * placeOverlays.
 */
#include "app/RootView.h"

#include "app/AppRouter.h"
#include "app/Sidebar.h"
#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/ControlAppearance.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Motion.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::white(0.08));
    }
};

// Rounds to the nearest pixel: from 38 to 52 at 0.25 is 41.5, which gives 42. At 0 and 1 it gives
// the exact ends.
int lerp(int from, int to, qreal t)
{
    return int(std::lround(from + (to - from) * t));
}

}  // namespace

SidebarButton::SidebarButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(28, 24);
    setFocusPolicy(Qt::NoFocus);
    // Has to match the expanded state the view starts in, because setSidebarCollapsed returns
    // early when nothing changes and would not correct it.
    setToolTip(u"Hide sidebar"_s);
    setAccessibleName(u"Hide sidebar"_s);
}

void SidebarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, rect(), u"sidebar.left"_s, 14, QFont::Normal, Theme::Colors::textSecondary.resolve(this));
}

// Members are initialised in declaration order, so the environment is already moved into
// m_environment when the strips and window buttons read it; the parameter is moved-from by then.
RootView::RootView(AppRouter& router, RootEnvironment environment, QWidget* parent)
    : QWidget(parent), m_router(router), m_environment(std::move(environment)), m_sidebar(new Sidebar(router, this)),
      m_divider(new Divider(this)), m_pageHost(new QWidget(this)), m_pageLayout(new QVBoxLayout(m_pageHost)),
      m_sidebarStrip(new TitleBarArea(m_environment.titleBarSetting, m_environment.windowActions, this)),
      m_topStrip(new TitleBarArea(m_environment.titleBarSetting, m_environment.windowActions, this)),
      m_sidebarButton(new SidebarButton(this)), m_windowButtons(new WindowButtons(m_environment.windowActions, this)),
      m_modals(new ModalCenter(this)), m_modalLayer(new ModalLayer(m_modals, this))
{
    setObjectName(u"root"_s);
    setAppearance(this, Appearance::Dark);
    followAppearanceInControls();  // the window's menus and scroll bars are dark with it
    m_sidebarStrip->setObjectName(u"sidebarStrip"_s);
    m_topStrip->setObjectName(u"topStrip"_s);
    m_pageHost->setObjectName(u"pageHost"_s);
    m_pageLayout->setSpacing(0);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebar);
    row->addWidget(m_divider);
    row->addWidget(m_pageHost, 1);

    connect(m_sidebarButton, &QAbstractButton::clicked, this, [this] { setSidebarCollapsed(!m_collapsed); });
    connect(&router, &AppRouter::sectionChanged, this, &RootView::showSection);
    applyLayout(0);
    showSection();
}

RootView::~RootView() = default;

int RootView::pageTop() const
{
    return m_pageLayout->contentsMargins().top();
}

// Inserting into the layout makes the notice a child of m_pageHost, so the parent check tells
// whether it is already held. Holding the same notice twice leaves it where it is.
void RootView::holdNotice(QWidget* notice)
{
    if (notice->parentWidget() != m_pageHost)
        m_pageLayout->insertWidget(0, notice);
}

void RootView::setSidebarCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    // The sidebar takes its final width at once here; the applyLayout calls that follow replace it
    // with the widths in between.
    m_sidebar->setCollapsed(collapsed);
    const QString tooltip = collapsed ? u"Show sidebar"_s : u"Hide sidebar"_s;
    m_sidebarButton->setToolTip(tooltip);
    m_sidebarButton->setAccessibleName(tooltip);
    // Stopping part-way does not emit finished, so the old target is not applied. The new run
    // starts from m_progress: a collapse interrupted at 0.4 goes back from 0.4 to 0 without a
    // jump.
    if (m_animation)
        m_animation->stop();
    const qreal target = collapsed ? 1 : 0;
    if (!Motion::isEnabled()) {
        applyLayout(target);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(m_progress);
    animation->setEndValue(target);
    animation->setDuration(toggleDuration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { applyLayout(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this, target] { applyLayout(target); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The width and margin are set before placeOverlays, which reads both back to size the strips. At
// progress 0.5 the page top is halfway between 38 and 52, so the top strip is 45 high.
void RootView::applyLayout(qreal progress)
{
    m_progress = progress;
    m_sidebar->setFixedWidth(lerp(Sidebar::expandedWidth, Sidebar::collapsedWidth, progress));
    m_pageLayout->setContentsMargins(0, lerp(expandedPageTop, collapsedPageTop, progress), 0, 0);
    placeOverlays();
}

void RootView::showSection()
{
    // A new page each time: the old one's search, selection and open record go with it.
    if (m_page) {
        // The old page is destroyed at once, before the factory builds the next, so two pages do
        // not exist side by side. m_page is a QPointer and reads as null if the page was already
        // deleted elsewhere.
        m_pageLayout->removeWidget(m_page);
        delete m_page;
    }
    m_page = m_environment.pages ? m_environment.pages(m_router.section(), m_pageHost) : new QWidget(m_pageHost);
    // The page takes the column's height below the notice band, whatever its own size policy.
    m_pageLayout->addWidget(m_page, 1);
    m_page->show();
}

void RootView::placeOverlays()
{
    // Equal minimum and maximum mean setFixedWidth has been applied, so that width can be used
    // without waiting for the row layout to run. Otherwise the expanded width stands in.
    const int sidebarWidth = m_sidebar->width() > 0 && m_sidebar->minimumWidth() == m_sidebar->maximumWidth()
                                 ? m_sidebar->minimumWidth()
                                 : Sidebar::expandedWidth;
    m_sidebarStrip->setGeometry(0, 0, sidebarWidth, stripHeightOverSidebar);
    m_topStrip->setGeometry(0, 0, width(), pageTop());
    // Each raise puts a widget above its siblings, so the order of these calls is the stacking
    // order. Strips raised after the buttons would cover them and take their clicks.
    m_sidebarStrip->raise();
    m_topStrip->raise();
    const QSize buttons = m_windowButtons->sizeHint();
    m_windowButtons->setGeometry(10, buttonTop, buttons.width(), buttons.height());
    m_windowButtons->setVisible(WindowChrome::isInstalled(window()));
    m_windowButtons->raise();
    m_sidebarButton->move(buttonLeading, buttonTop);
    m_sidebarButton->raise();
    m_modalLayer->raise();  // the modal covers the sidebar and the page alike
}

void RootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::windowGround());
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void RootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once for each time the view is put into a window, not when the window itself is shown again.
    if (window() != this && m_chromeWindow != window()) {
        m_chromeWindow = window();
        WindowChrome::apply(window(), m_environment.registerMainWindow);
    }
    // Comes after WindowChrome::apply because placeOverlays shows the window buttons by asking
    // whether the chrome is installed.
    placeOverlays();
}

}  // namespace corvane
