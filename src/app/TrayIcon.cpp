/*
 * Shows the tray icon and keeps its menu in line with the rest of the application. The constructor
 * fills a set of commands, which act on the coordinator, router and application, and hands them to
 * the menu content. In the other direction, change signals lead to scheduleUpdate, which queues
 * one update with a fresh snapshot from currentState. Recording joins later through
 * followRecording, which replaces commands in place and adds its own signals. The objects captured
 * by reference must outlive the menu.
 */
#include "app/TrayIcon.h"

#include "app/AppRouter.h"
#include "app/MenuBarContent.h"
#include "app/NotetakerControl.h"
#include "app/Updater.h"
#include "backend/Account.h"
#include "foundation/Clock.h"
#include "invocation/InvocationCoordinator.h"
#include "platform/KeyboardLayout.h"
#include "recording/RecordingController.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The bolt of the menu-bar item, drawn rather than shipped as a file.
QIcon boltIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The outline is laid out on a 24-unit square and scaled: at size 48 s is 2, so the tip at
        // (13.5, 2) lands on (27, 4). The pen is s wide, so the border scales along with it.
        const qreal s = size / 24.0;
        QPainterPath bolt;
        bolt.moveTo(13.5 * s, 2 * s);
        bolt.lineTo(4.5 * s, 13.5 * s);
        bolt.lineTo(11 * s, 13.5 * s);
        bolt.lineTo(9.5 * s, 22 * s);
        bolt.lineTo(19.5 * s, 9.5 * s);
        bolt.lineTo(12.5 * s, 9.5 * s);
        bolt.closeSubpath();
        painter.fillPath(bolt, QColor(u"#f5f5f5"_s));
        painter.setPen(QPen(QColor(u"#202020"_s), s));
        painter.drawPath(bolt);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

TrayIcon::TrayIcon(Account& account, InvocationCoordinator& coordinator, AppRouter& router,
                   std::function<void()> showMainWindow, NotetakerControl* notetaker, QObject* parent)
    : QObject(parent), m_account(account), m_coordinator(coordinator), m_notetaker(notetaker)
{
    // The section is chosen before the window is shown, so it comes up on the right one. The
    // router is captured by reference, the callback by copy.
    auto open = [&router, showMainWindow](AppSection section) {
        router.setSection(section);
        showMainWindow();
    };
    MenuCommands commands;
    commands.open = open;
    commands.toggleDictation = [&coordinator] { coordinator.toggleDictation(); };
    commands.runCapture = [&coordinator](ShortcutAction action) { coordinator.runCapture(action); };
    commands.setMicrophone = [&coordinator](std::optional<QString> uid) { coordinator.setMicrophone(uid); };
    commands.setCamera = [](std::optional<QString>) {};
    commands.checkForUpdates = [] {
        // Looked up at the time of the click; without a controller the command does nothing.
        if (UpdateController* controller = Updater::shared().controller())
            controller->checkForUpdates();
    };
    commands.quit = [] { QCoreApplication::quit(); };
    // Has to come before the commands are moved into the menu content below.
    if (notetaker)
        useNotetaker(commands, *notetaker);
    // The screen recorder's items follow it once followRecording is called; until then they are disabled.
    m_content = new MenuBarContent(std::move(commands), Clock::system(), KeyboardLayout::current(), this);

    m_icon = new QSystemTrayIcon(boltIcon(), this);
    m_icon->setToolTip(u"Corvane"_s);
    m_icon->setContextMenu(m_content->menu());
    connect(m_content->menu(), &QMenu::aboutToShow, this, [this] {
        // The devices as they are now, whatever the sound server has reported so far.
        m_coordinator.refreshDevices();
        // Updated directly rather than through scheduleUpdate, so the menu is filled before it
        // appears.
        m_content->update(currentState());
    });
    connect(m_icon, &QSystemTrayIcon::activated, this, [open](QSystemTrayIcon::ActivationReason reason) {
        // A right click arrives as Context and is left to the context menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            open(AppSection::Dictation);
    });

    connect(&account, &Account::statusChanged, this, &TrayIcon::scheduleUpdate);
    // These signals share one signature, which lets a single loop connect them.
    for (const auto signal : {&InvocationCoordinator::isListeningChanged, &InvocationCoordinator::shortcutsChanged,
                              &InvocationCoordinator::accessibilityGrantedChanged,
                              &InvocationCoordinator::inputDevicesChanged,
                              &InvocationCoordinator::systemDefaultInputChanged,
                              &InvocationCoordinator::microphoneChanged})
        connect(&coordinator, signal, this, &TrayIcon::scheduleUpdate);
    // Filled once before the icon shows, since no change signal need have fired yet.
    m_content->update(currentState());
    m_icon->show();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::followRecording(RecordingController& recording)
{
    // currentState reports recording as unavailable until this pointer is set.
    m_recording = &recording;
    // Works on the menu's own commands, so items built earlier act on the controller from now on.
    connectRecording(m_content->commands(), recording);
    for (const auto signal : {&RecordingController::stateChanged, &RecordingController::camerasChanged,
                              &RecordingController::defaultCameraChanged, &RecordingController::cameraIDChanged})
        connect(&recording, signal, this, &TrayIcon::scheduleUpdate);
    scheduleUpdate();
}

void connectRecording(MenuCommands& commands, RecordingController& recording)
{
    // Each command keeps a reference to the controller, which therefore has to live as long as the
    // commands can be called.
    commands.stopRecording = [&recording] { recording.stop(); };
    commands.pauseRecording = [&recording] { recording.pause(); };
    commands.resumeRecording = [&recording] { recording.resume(); };
    // Stored for the next recording; the camera itself is turned on in the toolbar.
    commands.setCamera = [&recording](std::optional<QString> id) { recording.setCameraID(std::move(id)); };
}

void useSettings(MenuCommands& commands, std::function<void(SettingsPage)> openSettings)
{
    // Linux has no privacy pane to send the user to: the Permissions page says what the key listener needs.
    commands.openAccessibility = [open = std::move(openSettings)] { open(SettingsPage::Permissions); };
}

void fillRecording(MenuState& state, const RecordingController& recording)
{
    using Kind = RecordingState::Kind;
    switch (recording.state().kind) {
    case Kind::Idle: state.recording = MenuState::Recording::Idle; break;
    case Kind::Countdown: state.recording = MenuState::Recording::Countdown; break;
    case Kind::Recording: state.recording = MenuState::Recording::Recording; break;
    case Kind::Paused: state.recording = MenuState::Recording::Paused; break;
    // Kinds without a case of their own are reported as Other.
    default: state.recording = MenuState::Recording::Other; break;
    }
    // Emptied first, so filling the same state twice does not list each camera twice.
    state.cameras.clear();
    for (const Camera& camera : recording.cameras())
        state.cameras.append({camera.id, camera.name});
    // Without a default camera the name is left unset, not empty.
    state.defaultCamera = recording.defaultCamera() ? std::optional(recording.defaultCamera()->name) : std::nullopt;
    state.cameraID = recording.cameraID();
}

void TrayIcon::scheduleUpdate()
{
    // Rebuilt from the event loop: a menu item's own action may be what changed the state.
    if (m_updateScheduled)
        return;
    // Merges a burst: three signals in one pass of the event loop start one timer and cause one
    // update. The flag drops before the update runs, so a change made during it schedules another.
    m_updateScheduled = true;
    // With this as the context object, the timer's call is dropped if the tray icon is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        m_updateScheduled = false;
        m_content->update(currentState());
    });
}

MenuState TrayIcon::currentState() const
{
    // A full snapshot built from the live objects each time, so nothing here can go stale between
    // updates.
    MenuState state;
    state.account = m_account.status();
    state.isListening = m_coordinator.isListening();
    state.purpose = m_coordinator.purpose();
    state.shortcuts = m_coordinator.shortcuts();
    state.accessibilityGranted = m_coordinator.accessibilityGranted();
    for (const AudioInputDevice& device : m_coordinator.inputDevices())
        state.microphones.append({device.uid, device.name});
    // Stays unset when the system has no default input.
    if (m_coordinator.systemDefaultInput())
        state.systemDefaultMicrophone = m_coordinator.systemDefaultInput()->name;
    state.microphoneUID = m_coordinator.microphoneUID();
    state.microphoneMissing = m_coordinator.selectedMicrophoneIsMissing();
    state.missingMicrophoneLabel = m_coordinator.missingMicrophoneLabel();
    state.hasUpdater = Updater::shared().controller() != nullptr;
    // The starting value, which fillRecording overwrites once a controller is followed.
    state.recording = MenuState::Recording::Unavailable;
    if (m_notetaker)
        state.notetaker = m_notetaker->state();
    if (m_recording)
        fillRecording(state, *m_recording);
    return state;
}

}  // namespace corvane
