/*
 * Answers the media pages by passing each request to the invocation coordinator, the capture
 * engine, the sync engine or the recorder, and re-emits their change signals as the pages' own. It
 * caches nothing, so each answer is read at the time of the call. The recorder may be null: the
 * state then reads Idle and the recording folder falls back to the screenshots' folder.
 */
#include "app/AppMediaPageCoordinator.h"

#include "backend/Sync.h"
#include "invocation/CaptureEngine.h"
#include "invocation/InvocationCoordinator.h"
#include "recording/RecordingController.h"

namespace corvane {

AppMediaPageCoordinator::AppMediaPageCoordinator(InvocationCoordinator& coordinator, CaptureEngine& capture,
                                                 Sync& sync, RecordingController* recording, QObject* parent)
    : MediaPageCoordinator(parent), m_coordinator(coordinator), m_capture(capture), m_sync(sync), m_recording(recording)
{
    if (recording)
        connect(recording, &RecordingController::stateChanged, this, &MediaPageCoordinator::recordingStateChanged);
    connect(&coordinator, &InvocationCoordinator::shortcutsChanged, this, &MediaPageCoordinator::shortcutsChanged);
    connect(&sync, &Sync::tooLargeChanged, this, &MediaPageCoordinator::tooLargeChanged);
}

void AppMediaPageCoordinator::runCapture(ShortcutAction action)
{
    m_coordinator.runCapture(action);
}

MediaPageCoordinator::RecordingState AppMediaPageCoordinator::recordingState() const
{
    if (!m_recording)
        return RecordingState::Idle;
    using Kind = corvane::RecordingState::Kind;
    // Inside this class the plain name RecordingState means the pages' enum, hence the namespace
    // on the controller's type above. Mapping by name keeps the two enums independent of each
    // other's order and values. With no default case, a compiler that checks enum switches can
    // point out a new kind; until it is mapped, it reads as Idle.
    switch (m_recording->state().kind) {
    case Kind::Idle: return RecordingState::Idle;
    case Kind::Configuring: return RecordingState::Configuring;
    case Kind::Selecting: return RecordingState::Selecting;
    case Kind::Countdown: return RecordingState::Countdown;
    case Kind::Starting: return RecordingState::Starting;
    case Kind::Recording: return RecordingState::Recording;
    case Kind::Paused: return RecordingState::Paused;
    case Kind::Saving: return RecordingState::Saving;
    }
    return RecordingState::Idle;
}

void AppMediaPageCoordinator::toggleRecording()
{
    // Same path as runCapture() with RecordScreen, so the recorder pointer is not touched and may
    // be null.
    m_coordinator.runCapture(ShortcutAction::RecordScreen);
}

QString AppMediaPageCoordinator::screenshotFolder() const
{
    return m_capture.folder();
}

QString AppMediaPageCoordinator::recordingFolder() const
{
    // Without a recorder there is no recording preference: the screenshots' folder is still the user's.
    return m_recording ? m_recording->folder() : m_capture.folder();
}

void AppMediaPageCoordinator::captureVersion(const QString& id)
{
    m_coordinator.captureVersion(id);
}

void AppMediaPageCoordinator::recordVersion(const QString& id)
{
    m_coordinator.recordVersion(id);
}

void AppMediaPageCoordinator::uploadScreenshotVersion(const QString& id)
{
    m_coordinator.uploadScreenshotVersion(id);
}

void AppMediaPageCoordinator::uploadVersion(const QString& id)
{
    m_coordinator.uploadVersion(id);
}

std::optional<Shortcut> AppMediaPageCoordinator::shortcut(ShortcutAction action) const
{
    const auto& shortcuts = m_coordinator.shortcuts();
    const auto found = shortcuts.find(action);
    // An action without an entry gives nullopt, and looking it up with find() adds nothing to the
    // map.
    if (found == shortcuts.end())
        return std::nullopt;
    return found->second;
}

bool AppMediaPageCoordinator::isTooLarge(SyncKind kind, const QString& id) const
{
    return m_sync.isTooLarge(kind, id);
}

}  // namespace corvane
