// The coordinator's construction, its preferences, and the microphone and shortcut choices.
#include "invocation/InvocationCoordinator.h"

#include "audio/MediaDuringDictation.h"
#include "audio/MicCapture.h"
#include "foundation/AppPaths.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "invocation/CaptureEngine.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationSession.h"
#include "invocation/ListeningModel.h"
#include "invocation/PlatformProbe.h"
#include "invocation/RecordingEngine.h"
#include "invocation/ShortcutStore.h"
#include "invocation/TraceStore.h"
#include "platform/KeyEventTap.h"
#include "speech/DictionaryStore.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"
#include "stores/VoiceStoreServices.h"

#include <QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A value stored as another kind counts as not set instead of being converted.
std::optional<QString> stringSetting(const Defaults& defaults, const QString& key)
{
    if (defaults.kind(key) != Defaults::Kind::String)
        return std::nullopt;
    return defaults.string(key);
}

}  // namespace

QString rawValue(InvocationCoordinator::Purpose purpose)
{
    switch (purpose) {
    case InvocationCoordinator::Purpose::Dictation: return u"dictation"_s;
    case InvocationCoordinator::Purpose::Idea: return u"idea"_s;
    case InvocationCoordinator::Purpose::Task: return u"task"_s;
    }
    // Reached only by a value outside the enumeration. Without a default case the compiler can
    // warn when a new purpose is not handled.
    return {};
}

InvocationCoordinator::InvocationCoordinator(InvocationEnvironment environment, std::unique_ptr<KeyEventTap> tap,
                                             QObject* parent)
    : QObject(parent), m_env(std::move(environment)),
      m_dictationAudio(std::make_shared<Locked<std::shared_ptr<InvocationSession>>>())
{
    Defaults& defaults = m_env.defaults;
    // The members are set directly, not through the setters: nobody can be connected to the
    // signals yet.
    m_microphoneGranted = m_env.probe.microphoneStatus() == PlatformProbe::MicrophoneStatus::Authorized;
    m_screenRecordingGranted = m_env.probe.screenRecordingGranted();

    const AudioDevices devices(m_env.audio);
    m_inputDevices = devices.inputDevices();
    m_systemDefaultInput = devices.defaultInput();

    m_microphoneUID = stringSetting(defaults, u"microphone"_s);
    m_microphoneName = stringSetting(defaults, u"microphoneName"_s);

    (void)readStoredShortcuts(m_shortcuts);

    m_traces = std::make_unique<TraceStore>();

    // The three record stores share these borrowed services. The titler may be null, as it is
    // optional in the environment.
    const VoiceStoreServices services{m_env.sync, m_env.transcriber, m_env.titler, &m_env.clock};
    m_dictations = std::make_unique<DictationStore>(AppPaths::dataSubfolder(u"Dictations"_s), services);
    m_ideas = std::make_unique<IdeaStore>(AppPaths::dataSubfolder(u"Ideas"_s), services);
    m_tasks = std::make_unique<TaskStore>(AppPaths::dataSubfolder(u"Tasks"_s), services);
    m_dictionary = std::make_unique<DictionaryStore>(AppPaths::dataFolder() + u"/dictionary.json"_s, m_env.sync,
                                                     m_env.clock);

    m_media = std::make_unique<MediaDuringDictation>(m_env.audio, defaults);

    // A setting that names no known recogniser falls back to this default, and the formatter below
    // is handled the same way.
    m_dictationASR = dictationASRFromRaw(defaults.string(u"dictation.asr"_s)).value_or(DictationASR::VoxtralRealtime);
    m_dictationFormatter =
        dictationFormatterFromRaw(defaults.string(u"dictation.formatter"_s)).value_or(DictationFormatter::QwenGroq);

    // The monitor begins with its built-in push-to-talk and hands-free defaults; the shortcuts
    // read above are not handed to it here, and the tap is not started.
    m_hotkey = std::make_unique<HotkeyMonitor>(std::move(tap));
    m_mic = std::make_unique<MicCapture>(m_env.audio, m_env.clock);
    m_listeningModel = std::make_unique<ListeningModel>();

    // An orderly quit never leaves the output muted nor a cancelled invocation without its trace.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &InvocationCoordinator::prepareForQuit);
}

InvocationCoordinator::~InvocationCoordinator()
{
    // The clock outlives this object, so a timer still pending could call into a destroyed
    // coordinator.
    cancelTimer(m_showPanelTask);
    cancelTimer(m_silenceTask);
    cancelTimer(m_toastTask);
    cancelTimer(m_undoTask);
    cancelTimer(m_pollTask);
    // The microphone stops before the sessions go, so no buffer reaches a session being destroyed.
    m_mic.reset();
    // The slot is shared and may live on with another holder; emptying it lets go of the session.
    m_dictationAudio->set(nullptr);
}

std::uint64_t InvocationCoordinator::now() const
{
    return m_env.clock.uptimeNanoseconds();
}

// Settings.

void InvocationCoordinator::reloadPreferences()
{
    // Read into a separate map, so that what is in use can be compared with what is stored before
    // it is replaced.
    std::map<ShortcutAction, Shortcut> shortcuts;
    const bool refusalsChanged = readStoredShortcuts(shortcuts);
    bool changed = false;
    for (const auto& [action, shortcut] : shortcuts) {
        // Settings from the account re-apply every key; an unchanged shortcut keeps its held state,
        // so a push-to-talk key held at that moment still ends on release.
        if (m_shortcuts[action] == shortcut)
            continue;
        m_shortcuts[action] = shortcut;
        changed = true;
        applyToMonitor(action, shortcut);
    }
    // Refusals can change on their own: if a stored shortcut is newly refused and its default is
    // what the action already used, no shortcut differs but the reason to show does.
    if (changed || refusalsChanged)
        Q_EMIT shortcutsChanged();
    if (m_env.capture)
        m_env.capture->reloadPreferences();
    if (m_env.recording)
        m_env.recording->reloadPreferences();
}

bool InvocationCoordinator::readStoredShortcuts(std::map<ShortcutAction, Shortcut>& shortcuts)
{
    // All actions are read before resolving, because whether one shortcut is refused can depend on
    // the others.
    std::map<ShortcutAction, Shortcut> stored;
    for (const ShortcutAction action : allShortcutActions)
        stored[action] = ShortcutStore::read(action, m_env.defaults);
    ShortcutRules::Resolved resolved = ShortcutRules::resolve(stored);
    for (const auto& [action, refusal] : resolved.refusals) {
        // Only a new or altered refusal is logged, so repeated reloads do not repeat the same
        // lines.
        const auto known = m_shortcutRefusals.find(action);
        if (known != m_shortcutRefusals.end() && known->second == refusal)
            continue;
        const QString chord = refusal.stored.keyLabels().join(u'+');
        const QString outcome = refusal.defaultTaken ? u"it has none, its default being taken too"_s
                                                     : u"its default is used"_s;
        // usedBy is dereferenced only in the other branch, where another action holds the chord.
        if (refusal.reason == ShortcutRules::Refusal::Reason::NotRecordable)
            Log::info(u"shortcuts: the stored shortcut of %1 (%2) is not one the recorder makes; %3"_s.arg(
                rawValue(action), chord, outcome));
        else
            Log::info(u"shortcuts: the stored shortcut of %1 (%2) is already %3's; %4"_s.arg(
                rawValue(action), chord, rawValue(*refusal.usedBy), outcome));
    }
    // The caller gets the resolved shortcuts whether or not the refusals changed; the returned
    // value speaks of the refusals alone.
    shortcuts = std::move(resolved.shortcuts);
    if (resolved.refusals == m_shortcutRefusals)
        return false;
    m_shortcutRefusals = std::move(resolved.refusals);
    return true;
}

void InvocationCoordinator::applyToMonitor(ShortcutAction action, const Shortcut& shortcut)
{
    // The monitor's setAction() ignores push-to-talk and hands-free, so those two need their own
    // setters. Each of these calls also forgets held state.
    switch (action) {
    case ShortcutAction::PushToTalk: m_hotkey->setPushToTalk(shortcut); break;
    case ShortcutAction::HandsFree: m_hotkey->setHandsFree(shortcut); break;
    default: m_hotkey->setAction(action, shortcut); break;
    }
}

void InvocationCoordinator::setDictationASR(DictationASR asr)
{
    // std::exchange stores the new value and returns the old one, so the signal goes out only on a
    // real change and its receivers already read the new value. The setters below work the same
    // way.
    if (std::exchange(m_dictationASR, asr) != asr)
        Q_EMIT dictationASRChanged();
}

void InvocationCoordinator::setDictationFormatter(DictationFormatter formatter)
{
    if (std::exchange(m_dictationFormatter, formatter) != formatter)
        Q_EMIT dictationFormatterChanged();
}

void InvocationCoordinator::setAccessibilityGranted(bool granted)
{
    if (std::exchange(m_accessibilityGranted, granted) != granted)
        Q_EMIT accessibilityGrantedChanged();
}

void InvocationCoordinator::setMicrophoneGranted(bool granted)
{
    if (std::exchange(m_microphoneGranted, granted) != granted)
        Q_EMIT microphoneGrantedChanged();
}

void InvocationCoordinator::setScreenRecordingGranted(bool granted)
{
    if (std::exchange(m_screenRecordingGranted, granted) != granted)
        Q_EMIT screenRecordingGrantedChanged();
}

void InvocationCoordinator::setIsListening(bool listening)
{
    if (std::exchange(m_isListening, listening) != listening)
        Q_EMIT isListeningChanged();
}

void InvocationCoordinator::setRecordingAction(std::optional<ShortcutAction> action)
{
    if (std::exchange(m_recordingAction, action) != action)
        Q_EMIT recordingActionChanged();
}

void InvocationCoordinator::setShortcutConflict(std::optional<ShortcutAction> action)
{
    // Clearing a conflict that is already clear compares two empty optionals and signals nothing.
    if (std::exchange(m_shortcutConflict, action) != action)
        Q_EMIT shortcutConflictChanged();
}

// The chosen microphone is left alone even when its device is gone; selectedMicrophoneIsMissing()
// tells that from the new list. Receivers of inputDevicesChanged still see the previous system
// default, which is updated after it.
void InvocationCoordinator::refreshDevices()
{
    const AudioDevices devices(m_env.audio);
    const QList<AudioInputDevice> inputs = devices.inputDevices();
    if (inputs != m_inputDevices) {
        m_inputDevices = inputs;
        Q_EMIT inputDevicesChanged();
    }
    const std::optional<AudioInputDevice> fallback = devices.defaultInput();
    // Both sides are optional, so losing the last default device counts as a change too.
    if (fallback != m_systemDefaultInput) {
        m_systemDefaultInput = fallback;
        Q_EMIT systemDefaultInputChanged();
    }
}

// Microphone choice and shortcut editing.

void InvocationCoordinator::setMicrophone(const std::optional<QString>& uid)
{
    // The name comes from the device list last read. A uid not in that list is still kept as the
    // choice, but without a name, and the stored name is then removed.
    m_microphoneUID = uid;
    m_microphoneName.reset();
    if (uid) {
        for (const AudioInputDevice& device : std::as_const(m_inputDevices)) {
            if (device.uid == *uid) {
                m_microphoneName = device.name;
                break;
            }
        }
    }
    // Receivers see the new choice here, while the microphone and the stored settings still have
    // the old one.
    Q_EMIT microphoneChanged();
    m_mic->setPreferredDeviceUID(uid);
    // The key is removed rather than set to an empty string, which stringSetting() would read back
    // as a choice.
    if (uid)
        m_env.defaults.set(u"microphone"_s, *uid);
    else
        m_env.defaults.remove(u"microphone"_s);
    if (m_microphoneName)
        m_env.defaults.set(u"microphoneName"_s, *m_microphoneName);
    else
        m_env.defaults.remove(u"microphoneName"_s);
}

bool InvocationCoordinator::selectedMicrophoneIsMissing() const
{
    // No choice is never missing. With a choice made and an empty device list, none_of() is true
    // and the choice counts as missing.
    if (!m_microphoneUID)
        return false;
    return std::none_of(m_inputDevices.cbegin(), m_inputDevices.cend(),
                        [this](const AudioInputDevice& device) { return device.uid == *m_microphoneUID; });
}

QString InvocationCoordinator::missingMicrophoneLabel() const
{
    // The name was stored with the choice, so it can be shown even if the device has been absent
    // since the start: "Desk Mic (disconnected)". Without a stored name the general wording stands
    // in.
    return m_microphoneName.value_or(u"Selected mic"_s) + u" (disconnected)"_s;
}

void InvocationCoordinator::recordShortcut(ShortcutAction action)
{
    if (!m_accessibilityGranted)
        return;  // without the key listener no key can be recorded
    // Must come before record(), which forgets the held keys and then swallows their release: a
    // push-to-talk invocation still running would not hear its key go up.
    abort(AbortReason::UserCancelled);
    setShortcutConflict(std::nullopt);
    setRecordingAction(action);
    // The completion belongs to the monitor and runs later; the QPointer turns null if the
    // coordinator is destroyed first.
    const QPointer<InvocationCoordinator> self(this);
    m_hotkey->record([self, action](std::optional<Shortcut> shortcut) {
        if (!self)
            return;
        // Cleared for a cancelled recording too, which otherwise leaves the action's shortcut as
        // it was.
        self->setRecordingAction(std::nullopt);
        if (shortcut)
            self->setShortcut(*shortcut, action);
    });
}

void InvocationCoordinator::setShortcut(const Shortcut& shortcut, ShortcutAction action)
{
    // All other actions are checked before anything is changed, so a conflict leaves shortcuts,
    // monitor and settings untouched. The action itself is skipped, so recording its current
    // shortcut again is no conflict.
    for (const ShortcutAction other : allShortcutActions) {
        if (other == action)
            continue;
        // at() throws for an absent action, so m_shortcuts must hold an entry for each of them.
        if (m_shortcuts.at(other) == shortcut) {
            setShortcutConflict(other);
            return;
        }
    }
    setShortcutConflict(std::nullopt);
    m_shortcuts[action] = shortcut;
    // The stored shortcut that was refused is about to be overwritten by this one.
    m_shortcutRefusals.erase(action);
    // Another action refused for holding this very chord keeps what it has: stored as well, so the
    // next start and the account's other computers agree with what this one shows.
    for (auto refused = m_shortcutRefusals.begin(); refused != m_shortcutRefusals.end();) {
        // Say B has X stored but runs on its default Y, and A is now given X: Y is saved for B, so
        // the two no longer clash in the settings. An action left without a shortcut has nothing
        // to save and keeps its refusal.
        if (refused->second.stored == shortcut && !m_shortcuts.at(refused->first).isEmpty()) {
            ShortcutStore::save(m_shortcuts.at(refused->first), refused->first, m_env.defaults);
            // erase() returns the next entry, so the loop advances only in the other branch.
            refused = m_shortcutRefusals.erase(refused);
        } else {
            ++refused;
        }
    }
    // Receivers already find the new shortcut in shortcuts(), but the monitor and the stored
    // settings follow only after them.
    Q_EMIT shortcutsChanged();
    applyToMonitor(action, shortcut);
    ShortcutStore::save(shortcut, action, m_env.defaults);
}

QString InvocationCoordinator::shortcutLabel() const
{
    // Joined with spaces for display, whereas the log lines join the same labels with a plus sign.
    return m_shortcuts.at(ShortcutAction::PushToTalk).keyLabels().join(u' ');
}

}  // namespace corvane
