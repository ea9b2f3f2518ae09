#pragma once

#include "settings/SettingsPage.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace corvane {

class NotetakerControl;
class SyncSource;

// The long-lived objects and desktop facilities that the start-up drives, one operation each. The
// application's own set is DesktopAppParts. Main thread only.
class AppParts {
public:
    virtual ~AppParts() = default;

    // Launch.
    virtual void startUpdater() = 0;
    virtual void startScreenSharePrivacy() = 0;
    virtual void reapplyScreenSharePrivacy() = 0;
    // Calls quit on the main thread when the process is asked to terminate.
    virtual void installTerminationSignal(std::function<void()> quit) = 0;
    [[nodiscard]] virtual bool showInDock() const = 0;
    virtual void applyDock() = 0;
    virtual void activate() = 0;
    // The stores to synchronise in the order they are registered: dictations, ideas, tasks, dictionary,
    // screenshots, recordings, meeting notes.
    [[nodiscard]] virtual QList<SyncSource*> syncSources() = 0;
    virtual void registerSyncSource(SyncSource& source) = 0;
    virtual void observeRemoteSettings(std::function<void()> changed) = 0;

    // Account and sync.
    virtual void setSignedInHook(std::function<void()> hook) = 0;
    virtual void startAccount() = 0;
    [[nodiscard]] virtual std::optional<QUuid> signedInUser() const = 0;
    virtual void startSync(QUuid user) = 0;
    // Completes a sign-in link; nothing on success, else the sentence for the sign-in screens.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> handleLink(QUrl url) = 0;
    // Starts the application afresh and ends this process.
    virtual void relaunch() = 0;

    // Services.
    virtual void startCoordinator() = 0;
    virtual void reloadCoordinatorPreferences() = 0;
    [[nodiscard]] virtual std::optional<QString> microphoneUID() const = 0;
    virtual void setNoteIsRecording(std::function<bool()> isRecording) = 0;
    virtual void setOnNotetaker(std::function<void()> onNotetaker) = 0;
    virtual void setRecordingDefaultMicrophone(std::function<std::optional<QString>()> microphone) = 0;
    virtual void setRecordingOpenSettings(std::function<void()> openSettings) = 0;
    virtual void startMeetings() = 0;
    // Created on the first call and kept; null while the notetaker is not part of the build.
    [[nodiscard]] virtual NotetakerControl* notetaker() = 0;
    // Shows the main window (again, after it was closed), raises and activates it.
    virtual void showMainWindow() = 0;
    // The page the settings screen shows when it opens (and at once, when it is open).
    virtual void setSettingsPage(SettingsPage page) = 0;

    // Quit.
    // Saves a running or paused recording (waiting a bounded time) before anything else is written.
    virtual void saveRecordingForQuit() = 0;
    // Writes the idea and task edits still waiting for their delayed save.
    virtual void flushPendingEdits() = 0;
    // Aborts a running invocation so that muted output is unmuted.
    virtual void prepareCoordinatorForQuit() = 0;
};

}  // namespace corvane
