// The controller's side of what the live panel reads beyond the note itself: the microphone list,
// the call's audio session and the permission panes.
#include "notetaker/NotetakerController.h"

#include "audio/SystemAudioSession.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "notetaker/NoteCapture.h"

using namespace Qt::StringLiterals;

namespace corvane {

NotetakerController::MicrophoneChoice NotetakerController::preferredMicrophone() const
{
    // The provider is asked again on each call and its answer is not stored here; with no provider
    // set, the choice is empty.
    if (!m_preferredMicrophone)
        return std::nullopt;
    return MicrophoneChoice(m_preferredMicrophone());
}

QList<AudioInputDevice> NotetakerController::inputDevices() const
{
    return m_audioDevices ? m_audioDevices->inputDevices() : QList<AudioInputDevice>{};
}

QString NotetakerController::systemDefaultLabel() const
{
    return m_audioDevices ? m_audioDevices->systemDefaultLabel() : u"System default"_s;
}

bool NotetakerController::canOpenPermissions(Permissions::Pane pane) const
{
    return m_permissions && m_permissions->canOpen(pane);
}

void NotetakerController::openPermissions(Permissions::Pane pane)
{
    // canOpenPermissions also covers a missing m_permissions, so the pointer is only followed once
    // it is known to be set.
    if (canOpenPermissions(pane))
        m_permissions->open(pane);
}

void NotetakerController::setSystemAudioSession(SystemAudioSession* session)
{
    // The previous session is cut off first; otherwise its signals would keep triggering reads,
    // and setting the same session twice would connect it twice.
    if (m_systemAudio)
        m_systemAudio->disconnect(this);
    m_systemAudio = session;
    // Reads through the member rather than the argument, so one lambda serves every signal and a
    // missing session gives level 0, no error and Unknown permission.
    const auto read = [this] {
        assign(m_systemAudioLevel, m_systemAudio ? m_systemAudio->level() : 0.0f,
               &NotetakerController::systemAudioLevelChanged);
        assign(m_systemAudioError, m_systemAudio ? m_systemAudio->error() : std::nullopt,
               &NotetakerController::systemAudioErrorChanged);
        assign(m_systemAudioPermission, m_systemAudio ? m_systemAudio->permission() : SystemAudioPermission::Unknown,
               &NotetakerController::systemAudioPermissionChanged);
    };
    // Comes before the null check so that passing null also resets the three values.
    read();
    if (!session)
        return;
    connect(session, &SystemAudioSession::levelChanged, this, read);
    connect(session, &SystemAudioSession::errorChanged, this, read);
    connect(session, &SystemAudioSession::permissionChanged, this, read);
    // A session being destroyed can't be queried any more, so this read counts on m_systemAudio
    // being null by then.
    connect(session, &QObject::destroyed, this, read);
}

void NotetakerController::setAudioDevices(const AudioDevices* devices)
{
    m_audioDevices = devices;
    if (devices) {
        // The callback may fire after the controller is gone; the guard turns that into a no-op.
        QPointer guard(this);
        devices->observeChanges([guard] {
            if (guard)
                Q_EMIT guard->inputDevicesChanged();
        });
    }
    // Emitted for null too, since the list then becomes empty and the default label falls back to
    // its fixed text.
    Q_EMIT inputDevicesChanged();
}

void NotetakerController::setPermissions(Permissions* permissions)
{
    m_permissions = permissions;
}

}  // namespace corvane
