#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace corvane {

class Account;
class BackendAuth;
class CameraBackend;
class CaptureController;
class Clock;
class Defaults;
class InvocationCoordinator;
class NotetakerController;
class Permissions;
class RecordingController;
class SettingsSync;
class Sync;
class SystemAudioSession;

// The application's objects the settings screen shows and changes. The references outlive the screen;
// a pointer that is null stands for a part that is not running, and the screen then reads it as
// idle, granted or absent.
struct SettingsEnvironment {
    Defaults& defaults;
    Clock& clock;
    InvocationCoordinator& coordinator;
    Account& account;
    Sync& sync;
    // The account's assistant grants are listed and revoked through it.
    BackendAuth& auth;
    // The public site; the assistant-connector server lives under it.
    QUrl shareBase;
    SystemAudioSession* systemAudio = nullptr;
    CaptureController* capture = nullptr;
    // The meeting notetaker: its preferences page, and whether signing out ends a note.
    NotetakerController* notetaker = nullptr;
    // Screen recordings: while they use the camera, camera access counts for the badge.
    RecordingController* recording = nullptr;
    // Settings that arrived from the account; the screen re-reads its state when they do.
    SettingsSync* remoteSettings = nullptr;
    // Opens the desktop's privacy panes, where it has them; null: none to open.
    Permissions* permissions = nullptr;
    // Null: the application's camera backend.
    CameraBackend* cameras = nullptr;
    // Whether the application starts at login, as the desktop says now.
    std::function<bool()> launchesAtLogin = {};
    // Starts the application at login or stops doing so; the system's text when that failed.
    std::function<std::optional<QString>(bool)> setLaunchesAtLogin = {};
    // Gives the main window a taskbar entry or takes it away, as "showInDock" says.
    std::function<void()> applyDock = {};
    // Puts plain text on the clipboard.
    std::function<void(const QString&)> copyText = {};
};

}  // namespace corvane
