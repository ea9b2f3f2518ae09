#include "settings/SettingsView.h"

#include "audio/SystemAudioSession.h"
#include "backend/SettingsSync.h"
#include "capture/CameraBackend.h"
#include "foundation/Defaults.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationCoordinator.h"
#include "notetaker/MeetingStore.h"
#include "recording/RecordingController.h"
#include "platform/ScreenSharePrivacy.h"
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
#include "speech/RecordingTranscriber.h"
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

const QString hideMainWindowKey = u"hideMainWindow"_s;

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
        const QRect area = event->rect() & rect();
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

SettingsView::SettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)), m_page(storedSettingsPage(m_environment.defaults))
{
    setObjectName(u"settings"_s);
    m_hidesFromScreenSharing = ScreenSharePrivacy::isHidden();
    m_hidesMainWindow = m_environment.defaults.boolValue(hideMainWindowKey, false);
    m_showsInDock = m_environment.defaults.boolValue(showInDockKey, false);
    m_launchesAtLogin = m_environment.launchesAtLogin && m_environment.launchesAtLogin();
    m_mediaWhileDictating = currentMediaWhileDictating(m_environment.defaults);
    readCameraAccess();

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
    m_column->setMaximumWidth(contentMaximumWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(contentHorizontalInset, contentTop, contentHorizontalInset, contentBottom);
    m_columnLayout->setSpacing(contentSpacing);
    m_title = new PageTitle(title(m_page));
    m_columnLayout->addWidget(m_title);
    sheetLayout->addWidget(m_column, 1, Qt::AlignTop);
    sheetLayout->addStretch(0);
    m_scroll->setWidget(sheet);
    sheet->setAutoFillBackground(false);  // setWidget fills it; the window's background shows through
    across->addWidget(m_scroll, 1);

    InvocationCoordinator& coordinator = m_environment.coordinator;
    for (const auto flag : {&InvocationCoordinator::accessibilityGrantedChanged,
                            &InvocationCoordinator::microphoneGrantedChanged,
                            &InvocationCoordinator::screenRecordingGrantedChanged})
        connect(&coordinator, flag, this, &SettingsView::updateNavigation);
    if (m_environment.systemAudio)
        connect(m_environment.systemAudio, &SystemAudioSession::permissionChanged, this,
                &SettingsView::updateNavigation);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible())
            refresh();
    });
    if (m_environment.recording)
        connect(m_environment.recording, &RecordingController::cameraChanged, this, &SettingsView::updateNavigation);
    if (m_environment.remoteSettings)
        connect(m_environment.remoteSettings, &SettingsSync::preferencesChangedRemotely, this, [this] {
            if (isVisible())
                refresh();
        });
    connect(&m_environment.defaults, &Defaults::changed, this, [this](const QString& key) {
        // The application opens the screen on a page by storing it (a prompt's "Notetaker settings").
        if (key == settingsPageKey && m_environment.defaults.kind(key) == Defaults::Kind::String) {
            if (const auto page = settingsPageFromRawValue(m_environment.defaults.string(key)))
                showPage(*page);
            return;
        }
        if (key == MeetingStore::summarizeKey || key == RecordingTranscriber::transcribeKey
            || key == RecordingTranscriber::summarizeKey)
            Q_EMIT stateChanged();
    });
    updateNavigation();
    showContent();
}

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
    for (const SettingsPageGroup& group : SettingsPages::groups()) {
        stack->addWidget(navigationLabel(group.label, first ? 0 : groupLabelAbove));
        first = false;
        for (const SettingsPage page : group.pages) {
            auto* item = new SettingsNavItem(page, [this, page] { setPage(page); });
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
    showPage(page);
    storeSettingsPage(m_environment.defaults, page);
}

void SettingsView::showPage(SettingsPage page)
{
    if (page == m_page)
        return;
    m_page = page;
    updateNavigation();
    showContent();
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
        m_columnLayout->removeWidget(m_content);
        delete m_content.data();
    }
    m_title->setText(title(m_page));
    m_content = makeContent(m_page);
    if (m_content)
        m_columnLayout->addWidget(m_content);
    m_scroll->verticalScrollBar()->setValue(0);
}

QWidget* SettingsView::makeContent(SettingsPage page)
{
    switch (page) {
    case SettingsPage::General: return new GeneralSettings(*this);
    case SettingsPage::Shortcuts: return new ShortcutsSettings(*this);
    case SettingsPage::Privacy: return new PrivacySettings(*this);
    case SettingsPage::Permissions: return new PermissionsSettings(*this);
    case SettingsPage::Microphone: return new MicrophoneSettings(m_environment.coordinator);
    case SettingsPage::Camera:
        return m_environment.recording ? new CameraSettings(*this, *m_environment.recording) : nullptr;
    case SettingsPage::Screenshot:
        return m_environment.capture ? new ScreenshotSettings(*m_environment.capture) : nullptr;
    case SettingsPage::Recording:
        return m_environment.recording ? new RecordingSettings(*this, *m_environment.recording) : nullptr;
    case SettingsPage::Account: return new AccountSettings(*this);
    case SettingsPage::Notetaker:
        // A notetaker that is not running yet has no preferences to show.
        return m_environment.notetaker ? new NotetakerSettings(*this, *m_environment.notetaker) : nullptr;
    case SettingsPage::Mcp:
        return new MCPSettings(MCPSettings::Services{m_environment.auth, m_environment.clock, m_environment.shareBase,
                                                     m_environment.copyText});
    default: return nullptr;
    }
}

void SettingsView::updateNavigation()
{
    const bool missing = missingPermission();
    for (SettingsNavItem* item : std::as_const(m_navOrder)) {
        item->setSelected(item->page() == m_page);
        // Only the permissions page can need attention.
        item->setNeedsAttention(item->page() == SettingsPage::Permissions && missing);
    }
}

PermissionFlags SettingsView::permissionFlags() const
{
    const InvocationCoordinator& coordinator = m_environment.coordinator;
    PermissionFlags flags;
    flags.accessibilityGranted = coordinator.accessibilityGranted();
    flags.microphoneGranted = coordinator.microphoneGranted();
    flags.screenRecordingGranted = coordinator.screenRecordingGranted();
    flags.systemAudio = m_environment.systemAudio ? m_environment.systemAudio->permission()
                                                  : SystemAudioPermission::Unknown;
    flags.recordingCamera = m_environment.recording && m_environment.recording->camera();
    flags.cameraGranted = m_cameraGranted;
    return flags;
}

bool SettingsView::missingPermission() const
{
    return corvane::missingPermission(permissionFlags());
}

void SettingsView::refresh()
{
    m_environment.coordinator.refreshPermissions();
    if (m_environment.systemAudio)
        m_environment.systemAudio->refreshPermission();
    readCameraAccess();
    setLaunchesAtLogin(m_environment.launchesAtLogin && m_environment.launchesAtLogin());
    setMediaWhileDictating(currentMediaWhileDictating(m_environment.defaults));
    setHidesFromScreenSharing(ScreenSharePrivacy::isHidden());
    setHidesMainWindow(m_environment.defaults.boolValue(hideMainWindowKey, false));
    updateNavigation();
}

void SettingsView::readCameraAccess()
{
    const CameraBackend& backend = m_environment.cameras ? *m_environment.cameras : CameraBackend::current();
    // The default camera, else the first one; with no camera there is nothing to refuse.
    std::optional<Camera> camera = backend.systemDefault();
    if (!camera) {
        const QList<Camera> all = backend.cameras();
        if (!all.isEmpty())
            camera = all.first();
    }
    const bool granted = !camera || backend.access(*camera) == CameraBackend::Access::Granted;
    const bool found = camera.has_value();
    if (granted == m_cameraGranted && found == m_cameraFound)
        return;
    m_cameraGranted = granted;
    m_cameraFound = found;
    changed();
}

void SettingsView::readCamerasSoon()
{
    // The camera backend answers on the main thread only; reading after this turn of the event loop
    // lets the page appear first.
    QTimer::singleShot(0, this, [this] {
        if (m_page != SettingsPage::Camera)
            return;
        const CameraBackend& backend = m_environment.cameras ? *m_environment.cameras : CameraBackend::current();
        ++m_cameraReads;
        QList<Camera> cameras = backend.cameras();
        std::optional<Camera> fallback = backend.systemDefault();
        if (cameras == m_cameras && fallback == m_defaultCamera)
            return;
        m_cameras = std::move(cameras);
        m_defaultCamera = std::move(fallback);
        changed();
    });
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the taskbar sends spontaneous events; activation covers those.
    if (event->spontaneous())
        return;
    refresh();
    if (m_page == SettingsPage::Camera)
        readCamerasSoon();
}

void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        endShortcutRecording();
}

void SettingsView::endShortcutRecording()
{
    // As the shortcut row's Cancel does: the recorder's completion gets no shortcut. On X11 the
    // recorder holds the whole keyboard, which this gives back to the desktop.
    m_environment.coordinator.hotkey().cancelRecording();
}

void SettingsView::changed()
{
    Q_EMIT stateChanged();
}

void SettingsView::setHidesFromScreenSharing(bool on)
{
    if (on == m_hidesFromScreenSharing)
        return;
    m_hidesFromScreenSharing = on;
    changed();
}

void SettingsView::setHidesMainWindow(bool on)
{
    if (on == m_hidesMainWindow)
        return;
    m_hidesMainWindow = on;
    changed();
}

void SettingsView::setShowsInDock(bool on)
{
    if (on == m_showsInDock)
        return;
    m_showsInDock = on;
    changed();
}

void SettingsView::setLaunchesAtLogin(bool on)
{
    if (on == m_launchesAtLogin)
        return;
    m_launchesAtLogin = on;
    changed();
}

void SettingsView::setLoginError(const std::optional<QString>& error)
{
    if (error == m_loginError)
        return;
    m_loginError = error;
    changed();
}

void SettingsView::setMediaWhileDictating(MediaWhileDictating choice)
{
    if (choice == m_mediaWhileDictating)
        return;
    m_mediaWhileDictating = choice;
    changed();
}

void SettingsView::setAccountName(const QString& name)
{
    if (name == m_accountName)
        return;
    m_accountName = name;
    changed();
}

void SettingsView::setAccountError(const std::optional<QString>& error)
{
    if (error == m_accountError)
        return;
    m_accountError = error;
    changed();
}

void SettingsView::setConfirmingSignOut(bool confirming)
{
    if (confirming == m_confirmingSignOut)
        return;
    m_confirmingSignOut = confirming;
    changed();
}

bool SettingsView::transcribesRecordings() const
{
    return RecordingTranscriber::isOn(m_environment.defaults);
}

void SettingsView::setTranscribesRecordings(bool on)
{
    m_environment.defaults.set(RecordingTranscriber::transcribeKey, on);
}

bool SettingsView::summarizesRecordings() const
{
    return RecordingTranscriber::summarizesAutomatically(m_environment.defaults);
}

void SettingsView::setSummarizesRecordings(bool on)
{
    m_environment.defaults.set(RecordingTranscriber::summarizeKey, on);
}

bool SettingsView::summarizesNotes() const
{
    return MeetingStore::summarizesAutomatically(m_environment.defaults);
}

void SettingsView::setSummarizesNotes(bool on)
{
    m_environment.defaults.set(MeetingStore::summarizeKey, on);
}

}  // namespace corvane
