/*
 * Keeps the values the settings pages show and tells them when one changes. Some are copies, read
 * at construction and set through setters that signal only on a real change; the recording and
 * note preferences are not copied but read from the defaults each time. refresh() reads
 * permissions and most of the copies again and ends with refreshed(). Camera access and the camera
 * list are read separately, and both reads update whether a camera was found.
 */
#include "settings/SettingsState.h"

#include "audio/SystemAudioSession.h"
#include "capture/CameraBackend.h"
#include "foundation/Defaults.h"
#include "invocation/InvocationCoordinator.h"
#include "notetaker/MeetingStore.h"
#include "platform/ScreenSharePrivacy.h"
#include "recording/RecordingController.h"
#include "speech/RecordingTranscriber.h"

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const QString hideMainWindowKey = u"hideMainWindow"_s;

}  // namespace

SettingsState::SettingsState(SettingsEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
    // The members are set directly here rather than through their setters: nothing can be
    // connected to this object yet, so there is nobody to tell.
    m_hidesFromScreenSharing = ScreenSharePrivacy::isHidden();
    m_hidesMainWindow = m_environment.defaults.boolValue(hideMainWindowKey, false);
    m_showsInDock = m_environment.defaults.boolValue(showInDockKey, false);
    // The function may be empty, so it is tested before it is called; without one the setting
    // reads as off.
    m_launchesAtLogin = m_environment.launchesAtLogin && m_environment.launchesAtLogin();
    m_mediaWhileDictating = currentMediaWhileDictating(m_environment.defaults);
    readCameraAccess();

    // These three preferences have no member whose setter could signal, so the change of their key
    // is passed on instead. Other keys are ignored here.
    connect(&m_environment.defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == MeetingStore::summarizeKey || key == RecordingTranscriber::transcribeKey
            || key == RecordingTranscriber::summarizeKey)
            Q_EMIT stateChanged();
    });
}

PermissionFlags SettingsState::permissionFlags() const
{
    const InvocationCoordinator& coordinator = m_environment.coordinator;
    PermissionFlags flags;
    flags.accessibilityGranted = coordinator.accessibilityGranted();
    flags.microphoneGranted = coordinator.microphoneGranted();
    flags.screenRecordingGranted = coordinator.screenRecordingGranted();
    flags.systemAudio = m_environment.systemAudio ? m_environment.systemAudio->permission()
                                                  : SystemAudioPermission::Unknown;
    // Without a recording controller no recording uses the camera, so this stays false.
    flags.recordingCamera = m_environment.recording && m_environment.recording->camera();
    flags.cameraGranted = m_cameraGranted;
    return flags;
}

bool SettingsState::missingPermission() const
{
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // free function that takes the flags.
    return corvane::missingPermission(permissionFlags());
}

void SettingsState::refresh()
{
    // The coordinator and the audio session renew their own permissions, which permissionFlags()
    // then reads from them.
    m_environment.coordinator.refreshPermissions();
    if (m_environment.systemAudio)
        m_environment.systemAudio->refreshPermission();
    readCameraAccess();
    // This only updates the value shown; the environment's function that changes the login entry
    // is not called. The same setter serves a re-read because an equal value passes without a
    // signal.
    setLaunchesAtLogin(m_environment.launchesAtLogin && m_environment.launchesAtLogin());
    setMediaWhileDictating(currentMediaWhileDictating(m_environment.defaults));
    setHidesFromScreenSharing(ScreenSharePrivacy::isHidden());
    setHidesMainWindow(m_environment.defaults.boolValue(hideMainWindowKey, false));
    // Sent on every refresh, also when no value differed, whereas stateChanged() comes once for
    // each value that did.
    Q_EMIT refreshed();
}

void SettingsState::readCameraAccess()
{
    const CameraBackend& backend = m_environment.cameras ? *m_environment.cameras : CameraBackend::current();
    // The default camera, else the first one; with no camera there is nothing to refuse.
    std::optional<Camera> camera = backend.systemDefault();
    if (!camera) {
        const QList<Camera> all = backend.cameras();
        if (!all.isEmpty())
            camera = all.first();
    }
    // The test for no camera comes first, as the optional may only be dereferenced when it holds
    // one. With no camera, granted is true and found is false.
    const bool granted = !camera || backend.access(*camera) == CameraBackend::Access::Granted;
    const bool found = camera.has_value();
    // Both flags are compared, since one can change alone: plugging in a first camera that is
    // already allowed leaves granted true and turns found from false to true.
    if (granted == m_cameraGranted && found == m_cameraFound)
        return;
    m_cameraGranted = granted;
    m_cameraFound = found;
    changed();
}

void SettingsState::readCameras()
{
    const CameraBackend& backend = m_environment.cameras ? *m_environment.cameras : CameraBackend::current();
    // Counted before the comparison below, so a read that finds nothing new counts too.
    ++m_cameraReads;
    QList<Camera> cameras = backend.cameras();
    std::optional<Camera> fallback = backend.systemDefault();
    // The list read now also says whether there is a camera at all, for every page that shows it.
    const bool found = fallback.has_value() || !cameras.isEmpty();
    // Compared before the moves below, and signalled once after all three members are set, so a
    // listener never sees a new list beside an old default.
    if (cameras == m_cameras && fallback == m_defaultCamera && found == m_cameraFound)
        return;
    m_cameras = std::move(cameras);
    m_defaultCamera = std::move(fallback);
    m_cameraFound = found;
    changed();
}

void SettingsState::changed()
{
    Q_EMIT stateChanged();
}

void SettingsState::setHidesFromScreenSharing(bool on)
{
    if (on == m_hidesFromScreenSharing)
        return;
    m_hidesFromScreenSharing = on;
    changed();
}

void SettingsState::setHidesMainWindow(bool on)
{
    if (on == m_hidesMainWindow)
        return;
    m_hidesMainWindow = on;
    changed();
}

void SettingsState::setShowsInDock(bool on)
{
    if (on == m_showsInDock)
        return;
    m_showsInDock = on;
    changed();
}

void SettingsState::setLaunchesAtLogin(bool on)
{
    if (on == m_launchesAtLogin)
        return;
    m_launchesAtLogin = on;
    changed();
}

// An empty optional clears the error, and clearing it twice signals once.
void SettingsState::setLoginError(const std::optional<QString>& error)
{
    if (error == m_loginError)
        return;
    m_loginError = error;
    changed();
}

void SettingsState::setMediaWhileDictating(MediaWhileDictating choice)
{
    if (choice == m_mediaWhileDictating)
        return;
    m_mediaWhileDictating = choice;
    changed();
}

void SettingsState::setAccountName(const QString& name)
{
    if (name == m_accountName)
        return;
    m_accountName = name;
    changed();
}

void SettingsState::setAccountError(const std::optional<QString>& error)
{
    if (error == m_accountError)
        return;
    m_accountError = error;
    changed();
}

void SettingsState::setConfirmingSignOut(bool confirming)
{
    if (confirming == m_confirmingSignOut)
        return;
    m_confirmingSignOut = confirming;
    changed();
}

bool SettingsState::transcribesRecordings() const
{
    return RecordingTranscriber::isOn(m_environment.defaults);
}

void SettingsState::setTranscribesRecordings(bool on)
{
    // Nothing is signalled here: the handler set up in the constructor sends stateChanged() when
    // the defaults report this key as changed, whoever wrote it.
    m_environment.defaults.set(RecordingTranscriber::transcribeKey, on);
}

bool SettingsState::summarizesRecordings() const
{
    return RecordingTranscriber::summarizesAutomatically(m_environment.defaults);
}

void SettingsState::setSummarizesRecordings(bool on)
{
    m_environment.defaults.set(RecordingTranscriber::summarizeKey, on);
}

bool SettingsState::summarizesNotes() const
{
    // Read anew on each call, so a value written elsewhere needs no refresh().
    return MeetingStore::summarizesAutomatically(m_environment.defaults);
}

void SettingsState::setSummarizesNotes(bool on)
{
    m_environment.defaults.set(MeetingStore::summarizeKey, on);
}

}  // namespace corvane
