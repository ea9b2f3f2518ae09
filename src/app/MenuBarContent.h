#pragma once

#include "app/AppSection.h"
#include "app/NotetakerControl.h"
#include "backend/Account.h"
#include "foundation/ShortcutAction.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/Shortcut.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QAction;
class QMenu;

namespace corvane {

class Clock;
class KeyboardLayout;

// Everything the tray menu shows, read from its owners when the menu is rebuilt.
struct MenuState {
    // Unavailable: no screen recorder is wired to the menu.
    enum class Recording { Idle, Countdown, Recording, Paused, Other, Unavailable };
    struct Device {
        QString uid;
        QString name;
    };

    Account::Status account = Account::Status::Loading;
    bool isListening = false;
    InvocationCoordinator::Purpose purpose = InvocationCoordinator::Purpose::Dictation;
    std::map<ShortcutAction, Shortcut> shortcuts;  // an action missing here uses its default
    bool accessibilityGranted = true;
    Recording recording = Recording::Idle;
    NotetakerControl::State notetaker = NotetakerControl::State::Idle;
    QList<Device> microphones;
    std::optional<QString> systemDefaultMicrophone;  // the name of the system's default input
    std::optional<QString> microphoneUID;
    bool microphoneMissing = false;
    QString missingMicrophoneLabel;
    QList<Device> cameras;  // uid is the camera's id
    std::optional<QString> defaultCamera;  // its name
    std::optional<QString> cameraID;
    bool hasUpdater = false;
};

// What the menu's items do.
struct MenuCommands {
    std::function<void(AppSection)> open;
    std::function<void()> toggleDictation;
    std::function<void(ShortcutAction)> runCapture;
    std::function<void()> stopRecording;
    std::function<void()> pauseRecording;
    std::function<void()> resumeRecording;
    std::function<void()> showNotes;
    std::function<void()> startNote;
    std::function<void()> openAccessibility;
    std::function<void(std::optional<QString>)> setMicrophone;
    std::function<void(std::optional<QString>)> setCamera;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
};

// The notetaker item's two commands over the shell's notetaker: a running note's panel in front, else
// the prompt hidden and a note begun without a meeting.
void useNotetaker(MenuCommands& commands, NotetakerControl& notetaker);

// The tray icon's menu: a second way into the shortcut actions, the devices, the window and quitting.
// Before sign-in it offers only signing in, updates and quitting. Main thread only.
class MenuBarContent final : public QObject {
    Q_OBJECT

public:
    // What the items do; a change shows from the next update.
    [[nodiscard]] MenuCommands& commands() { return m_commands; }
    // The wait that lets the menu close before a capture starts.
    static constexpr std::chrono::milliseconds captureDelay{250};

    MenuBarContent(MenuCommands commands, Clock& clock, const KeyboardLayout& layout, QObject* parent = nullptr);
    ~MenuBarContent() override;

    [[nodiscard]] QMenu* menu() const { return m_menu; }
    // Builds the items for this state anew.
    void update(const MenuState& state);

    // The title and key equivalent of a shortcut item: the key equivalent when the menu can carry it,
    // else the key caps after a tab in the title, which the menu right-aligns as it does key equivalents.
    [[nodiscard]] static std::pair<QString, std::optional<QKeySequence>>
    shortcutItem(const QString& title, const Shortcut& shortcut, const KeyboardLayout& layout);

private:
    QAction* addItem(QMenu* menu, const QString& title, std::function<void()> run);
    QAction* addShortcutItem(const QString& title, ShortcutAction action, std::function<void()> run);
    void addSignedInItems();
    void addMicrophoneMenu();
    void addCameraMenu();
    void afterMenuCloses(ShortcutAction action);
    void addUpdatesItem(QMenu* menu);
    void addQuitItem(QMenu* menu);

    MenuCommands m_commands;
    Clock& m_clock;
    const KeyboardLayout& m_layout;
    MenuState m_state;
    QMenu* m_menu;
};

}  // namespace corvane
