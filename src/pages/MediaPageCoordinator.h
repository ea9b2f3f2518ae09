#pragma once

#include "backend/SyncKind.h"
#include "invocation/Shortcut.h"
#include "foundation/ShortcutAction.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// What the Screenshots and Recordings pages read from and ask of the application: the capture
// shortcuts, the recorder's state and its one start/stop action, the folders that downloads go to,
// the actions that make a new version of a record, and whether the account refused a record's file
// as too large. A narrow seam, so the pages can be shown over a stand-in. Main thread only.
class MediaPageCoordinator : public QObject {
    Q_OBJECT

public:
    // The screen recorder's state as the page's button follows it.
    enum class RecordingState { Idle, Configuring, Selecting, Countdown, Starting, Recording, Paused, Saving };

    using QObject::QObject;

    // An area, window or whole-screen screenshot; nothing while a voice invocation runs.
    virtual void runCapture(ShortcutAction action) = 0;

    [[nodiscard]] virtual RecordingState recordingState() const = 0;
    // Opens the recorder when idle, stops a running or paused recording, cancels a countdown, closes
    // the recorder while it is being set up; nothing while selecting or saving.
    virtual void toggleRecording() = 0;

    // Where "Download" puts copies of screenshots and of recordings.
    [[nodiscard]] virtual QString screenshotFolder() const = 0;
    [[nodiscard]] virtual QString recordingFolder() const = 0;

    // A new current version of a record: captured (an area screenshot), recorded, or chosen from a file.
    virtual void captureVersion(const QString& id) = 0;
    virtual void recordVersion(const QString& id) = 0;
    virtual void uploadScreenshotVersion(const QString& id) = 0;
    virtual void uploadVersion(const QString& id) = 0;

    // The user's shortcut of an action; nullopt when none is stored.
    [[nodiscard]] virtual std::optional<Shortcut> shortcut(ShortcutAction action) const = 0;
    // The key caps of an action's shortcut: the stored one, else the action's default.
    [[nodiscard]] QStringList keyLabels(ShortcutAction action) const;

    // Whether the account refused a file of the record as too large since the application started.
    [[nodiscard]] virtual bool isTooLarge(SyncKind kind, const QString& id) const = 0;

    // Recording and paused: the page's button stops.
    [[nodiscard]] static bool stops(RecordingState state);

Q_SIGNALS:
    void recordingStateChanged();
    void shortcutsChanged();
    void tooLargeChanged();
};

}  // namespace corvane
