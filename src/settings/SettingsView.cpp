/*
 * Builds the settings screen: a fixed-width navigation, a thin line and a scrolling column that
 * holds one page body at a time. A page choice arrives from a navigation item or from a change of
 * the stored page key, and both end in showPage(), which moves the selection and replaces the
 * body. Being shown, application activation and settings from the account go through refresh(),
 * whose refreshed() signal updates the navigation. Permission and camera signals update the
 * navigation directly, without another read of the shared state.
 */
#include "settings/SettingsView.h"

#include "audio/SystemAudioSession.h"
#include "backend/SettingsSync.h"
#include "foundation/Defaults.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationCoordinator.h"
#include "recording/RecordingController.h"
#include "settings/AccountSettings.h"
#include "settings/CameraSettings.h"
#include "settings/GeneralSettings.h"
#include "settings/MCPSettings.h"
#include "settings/NotetakerSettings.h"
#include "settings/PermissionsSettings.h"
#include "settings/PrivacySettings.h"
#include "settings/MicrophoneSettings.h"
#include "settings/RecordingSettings.h"
#include "settings/ScreenshotSettings.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsNavItem.h"
#include "settings/ShortcutsSettings.h"
#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The line between the navigation and the content column.
class ColumnDivider final : public QWidget {
public:
    explicit ColumnDivider(QWidget* parent = nullptr) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // In runs shorter than the fills Qt splits over its thread pool and then waits for.
        QPainter painter(this);
        const QColor colour = Theme::Colors::border.resolve(this);
        // Only the part that needs repainting is filled, cut to the widget's own bounds.
        const QRect area = event->rect() & rect();
        // QRect::bottom() is the last row inside the area, hence the + 1. An area with top 0 and
        // height 150 has bottom 149 and is filled in runs of 64, 64 and 22 rows.
        for (int top = area.top(); top <= area.bottom(); top += fillRun)
            painter.fillRect(QRect(area.left(), top, area.width(), std::min(fillRun, area.bottom() + 1 - top)), colour);
    }

private:
    static constexpr int fillRun = 64;
};

// A section label of the navigation with its insets.
QWidget* navigationLabel(const QString& text, int above)
{
    auto* box = new QWidget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(SettingsView::groupLabelInset, above, SettingsView::groupLabelInset,
                               SettingsView::groupLabelBelow);
    layout->addWidget(new SectionLabel(text));
    return box;
}

}  // namespace

// m_page is read through m_state because the parameter has been moved from by then. This relies on
// m_state being declared before m_page in the class, as members are initialized in declaration
// order.
SettingsView::SettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), m_state(std::move(environment)), m_page(storedSettingsPage(m_state.environment().defaults))
{
    setObjectName(u"settings"_s);
    SettingsEnvironment& parts = m_state.environment();

    auto* across = new QHBoxLayout(this);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(0);
    across->addWidget(buildNavigation());
    across->addWidget(new ColumnDivider());

    m_scroll = new QScrollArea();
    m_scroll->setObjectName(u"settingsContent"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* sheet = new QWidget();
    sheet->setAutoFillBackground(false);
    auto* sheetLayout = new QHBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->setSpacing(0);
    m_column = new QWidget();
    m_column->setObjectName(u"settingsColumn"_s);
    // The limit includes the side insets of 40 each, so at its widest a page body gets 720 - 80 =
    // 640.
    m_column->setMaximumWidth(contentMaximumWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(contentHorizontalInset, contentTop, contentHorizontalInset, contentBottom);
    m_columnLayout->setSpacing(contentSpacing);
    m_title = new PageTitle(title(m_page));
    m_columnLayout->addWidget(m_title);
    // The column takes the extra width first, up to its maximum; the stretch after it takes the
    // rest, which keeps the column at the left. Aligned to the top, a short page keeps its own
    // height instead of being pulled to the height of the viewport.
    sheetLayout->addWidget(m_column, 1, Qt::AlignTop);
    sheetLayout->addStretch(0);
    m_scroll->setWidget(sheet);
    sheet->setAutoFillBackground(false);  // setWidget fills it; the window's background shows through
    across->addWidget(m_scroll, 1);

    InvocationCoordinator& coordinator = parts.coordinator;
    for (const auto flag : {&InvocationCoordinator::accessibilityGrantedChanged,
                            &InvocationCoordinator::microphoneGrantedChanged,
                            &InvocationCoordinator::screenRecordingGrantedChanged})
        connect(&coordinator, flag, this, &SettingsView::updateNavigation);
    // The audio session, the recording controller and the account sync may be null, so each is
    // connected only when it is there.
    if (parts.systemAudio)
        connect(parts.systemAudio, &SystemAudioSession::permissionChanged, this, &SettingsView::updateNavigation);
    connect(&m_state, &SettingsState::refreshed, this, &SettingsView::updateNavigation);
    // A hidden screen skips the read, since showEvent() makes one when the screen comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible())
            refresh();
    });
    if (parts.recording)
        connect(parts.recording, &RecordingController::cameraChanged, this, &SettingsView::updateNavigation);
    if (parts.remoteSettings)
        connect(parts.remoteSettings, &SettingsSync::preferencesChangedRemotely, this, [this] {
            if (isVisible())
                refresh();
        });
    connect(&parts.defaults, &Defaults::changed, this, [this](const QString& key) {
        // The application opens the screen on a page by storing it (a prompt's "Notetaker settings").
        Defaults& defaults = m_state.environment().defaults;
        // The signal comes for other keys too. A value that is not a string, or a string that
        // names no page, leaves the current page in place.
        if (key == settingsPageKey && defaults.kind(key) == Defaults::Kind::String) {
            if (const auto page = settingsPageFromRawValue(defaults.string(key)))
                showPage(*page);
        }
    });
    // Called directly, as showPage() would return at once for the page m_page already holds. For
    // the same reason no pageChanged() is sent for the first page.
    updateNavigation();
    showContent();
}

// Needed besides hideEvent(): once this destructor has finished, virtual calls made by the QWidget
// destructor no longer reach this class. The members are still alive in the body, so m_state can
// be used here.
SettingsView::~SettingsView()
{
    // Destroyed when another section is chosen: the screen leaves view.
    endShortcutRecording();
}

QWidget* SettingsView::buildNavigation()
{
    m_navigation = new QWidget();
    m_navigation->setObjectName(u"settingsNavigation"_s);
    m_navigation->setFixedWidth(navigationWidth);
    auto* stack = new QVBoxLayout(m_navigation);
    stack->setContentsMargins(navigationHorizontalInset, navigationVerticalInset, navigationHorizontalInset,
                              navigationVerticalInset);
    stack->setSpacing(navigationSpacing);
    bool first = true;
    // The first label has no space above it, as the layout's inset already gives that; later
    // groups get groupLabelAbove.
    for (const SettingsPageGroup& group : SettingsPages::groups()) {
        stack->addWidget(navigationLabel(group.label, first ? 0 : groupLabelAbove));
        first = false;
        for (const SettingsPage page : group.pages) {
            auto* item = new SettingsNavItem(page, [this, page] { setPage(page); });
            // The map serves lookup by page, the list keeps the order on screen. An item has to be
            // in the list for updateNavigation() to reach it.
            m_navItems[page] = item;
            m_navOrder.append(item);
            stack->addWidget(item);
        }
    }
    stack->addStretch(1);
    return m_navigation;
}

void SettingsView::setPage(SettingsPage page)
{
    // Shown before it is stored: when the store signals Defaults::changed, m_page already holds
    // this page and the handler's showPage() returns early.
    showPage(page);
    storeSettingsPage(m_state.environment().defaults, page);
}

// Shows a page without storing it, so the handler of Defaults::changed can call it without writing
// back.
void SettingsView::showPage(SettingsPage page)
{
    // Choosing the current page again keeps its body, with whatever was typed there, and sends no
    // signal.
    if (page == m_page)
        return;
    // Set first, because updateNavigation() and showContent() both read m_page.
    m_page = page;
    updateNavigation();
    showContent();
    // If the screen is hidden, the camera read is left to showEvent().
    if (page == SettingsPage::Camera && isVisible())
        readCamerasSoon();
    Q_EMIT pageChanged(page);
}

QString SettingsView::pageTitle() const
{
    return m_title->text();
}

SettingsNavItem* SettingsView::navItem(SettingsPage page) const
{
    const auto found = m_navItems.find(page);
    return found == m_navItems.end() ? nullptr : found->second;
}

void SettingsView::showContent()
{
    // A page is made afresh each time it is shown: its field and its list start over.
    if (m_content) {
        // The old body is deleted at once, not later, so the column never holds two. m_content is
        // a QPointer and turns null if the body was deleted elsewhere.
        m_columnLayout->removeWidget(m_content);
        delete m_content.data();
    }
    m_title->setText(title(m_page));
    m_content = makeContent(m_page);
    if (m_content)
        m_columnLayout->addWidget(m_content);
    // The scroll position belonged to the previous page.
    m_scroll->verticalScrollBar()->setValue(0);
}

// Returns a body without a parent, which the column's layout then adopts. Null means the page
// shows its title alone, as when the service it needs is absent.
QWidget* SettingsView::makeContent(SettingsPage page)
{
    SettingsEnvironment& environment = m_state.environment();
    switch (page) {
    case SettingsPage::General: return new GeneralSettings(m_state);
    case SettingsPage::Shortcuts: return new ShortcutsSettings(m_state);
    case SettingsPage::Privacy: return new PrivacySettings(m_state);
    case SettingsPage::Permissions: return new PermissionsSettings(m_state);
    case SettingsPage::Microphone: return new MicrophoneSettings(environment.coordinator);
    case SettingsPage::Camera:
        return environment.recording ? new CameraSettings(m_state, *environment.recording) : nullptr;
    case SettingsPage::Screenshot:
        return environment.capture ? new ScreenshotSettings(*environment.capture) : nullptr;
    case SettingsPage::Recording:
        return environment.recording ? new RecordingSettings(m_state, *environment.recording) : nullptr;
    case SettingsPage::Account: return new AccountSettings(m_state);
    case SettingsPage::Notetaker:
        // A notetaker that is not running yet has no preferences to show.
        return environment.notetaker ? new NotetakerSettings(m_state, *environment.notetaker) : nullptr;
    case SettingsPage::Mcp:
        return new MCPSettings(MCPSettings::Services{environment.auth, environment.clock, environment.shareBase,
                                                     environment.copyText});
    default: return nullptr;
    }
}

void SettingsView::updateNavigation()
{
    const bool missing = m_state.missingPermission();
    // as_const keeps the range loop from detaching the list, which would copy it if it were
    // shared.
    for (SettingsNavItem* item : std::as_const(m_navOrder)) {
        item->setSelected(item->page() == m_page);
        // Only the permissions page can need attention.
        item->setNeedsAttention(item->page() == SettingsPage::Permissions && missing);
    }
}

void SettingsView::refresh()
{
    // The badge follows by signal: refreshed() is connected to updateNavigation() in the
    // constructor.
    m_state.refresh();
}

void SettingsView::readCamerasSoon()
{
    // The camera backend answers on the main thread only; reading after this turn of the event loop
    // lets the page appear first.
    QTimer::singleShot(0, this, [this] {
        // Checked again, since another page may have been chosen before the timer fired. With the
        // view as context, the call is dropped if the view is destroyed first.
        if (m_page == SettingsPage::Camera)
            m_state.readCameras();
    });
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the taskbar sends spontaneous events; activation covers those.
    if (event->spontaneous())
        return;
    refresh();
    // refresh() leaves the camera list alone, so the camera page asks for it separately.
    if (m_page == SettingsPage::Camera)
        readCamerasSoon();
}

void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimizing; the screen has not been
    // left then, and a recording goes on.
    if (!event->spontaneous())
        endShortcutRecording();
}

void SettingsView::endShortcutRecording()
{
    // As the shortcut row's Cancel does: the recorder's completion gets no shortcut. On X11 the
    // recorder holds the whole keyboard, which this gives back to the desktop.
    m_state.environment().coordinator.hotkey().cancelRecording();
}

}  // namespace corvane
