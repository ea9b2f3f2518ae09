#include "invocation/InvocationCoordinator.h"

#include "audio/MediaDuringDictation.h"
#include "audio/MicCapture.h"
#include "foundation/AppPaths.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "invocation/CaptureEngine.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationSession.h"
#include "invocation/InvocationSpeech.h"
#include "invocation/ListeningModel.h"
#include "invocation/PlatformProbe.h"
#include "invocation/RecordingEngine.h"
#include "invocation/ShortcutStore.h"
#include "invocation/TraceStore.h"
#include "platform/KeyEventTap.h"
#include "speech/DictationAudio.h"
#include "speech/DictionaryStore.h"
#include "speech/Paster.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"
#include "stores/VoiceStoreServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using Stage = InvocationTrace::Stage;

std::optional<QString> stringSetting(const Defaults& defaults, const QString& key)
{
    if (defaults.kind(key) != Defaults::Kind::String)
        return std::nullopt;
    return defaults.string(key);
}

// The first words of a text split at single spaces, empty pieces dropped.
QString firstWords(const QString& text, qsizetype count)
{
    return text.split(u' ', Qt::SkipEmptyParts).mid(0, count).join(u' ');
}

// The session's realtime socket may be the very object whose message resumed the completion: it is
// released once that call has returned, never inside it.
void releaseLater(std::shared_ptr<InvocationSession>& session)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [session = std::move(session)] {}, Qt::QueuedConnection);
}

DictationFormatter titleFormatter(DictationFormatter formatter)
{
    return formatter == DictationFormatter::Off ? DictationFormatter::QwenGroq : formatter;
}

}  // namespace

QString rawValue(InvocationCoordinator::Purpose purpose)
{
    switch (purpose) {
    case InvocationCoordinator::Purpose::Dictation: return u"dictation"_s;
    case InvocationCoordinator::Purpose::Idea: return u"idea"_s;
    case InvocationCoordinator::Purpose::Task: return u"task"_s;
    }
    return {};
}

InvocationCoordinator::InvocationCoordinator(InvocationEnvironment environment, std::unique_ptr<KeyEventTap> tap,
                                             QObject* parent)
    : QObject(parent), m_env(std::move(environment)),
      m_dictationAudio(std::make_shared<Locked<std::shared_ptr<InvocationSession>>>())
{
    Defaults& defaults = m_env.defaults;
    m_microphoneGranted = m_env.probe.microphoneStatus() == PlatformProbe::MicrophoneStatus::Authorized;
    m_screenRecordingGranted = m_env.probe.screenRecordingGranted();

    const AudioDevices devices(m_env.audio);
    m_inputDevices = devices.inputDevices();
    m_systemDefaultInput = devices.defaultInput();

    m_microphoneUID = stringSetting(defaults, u"microphone"_s);
    m_microphoneName = stringSetting(defaults, u"microphoneName"_s);

    for (const ShortcutAction action : allShortcutActions)
        m_shortcuts[action] = ShortcutStore::read(action, defaults);

    m_traces = std::make_unique<TraceStore>();

    const VoiceStoreServices services{m_env.sync, m_env.transcriber, m_env.titler, &m_env.clock};
    m_dictations = std::make_unique<DictationStore>(AppPaths::dataSubfolder(u"Dictations"_s), services);
    m_ideas = std::make_unique<IdeaStore>(AppPaths::dataSubfolder(u"Ideas"_s), services);
    m_tasks = std::make_unique<TaskStore>(AppPaths::dataSubfolder(u"Tasks"_s), services);
    m_dictionary = std::make_unique<DictionaryStore>(AppPaths::dataFolder() + u"/dictionary.json"_s, m_env.sync,
                                                     m_env.clock);

    m_media = std::make_unique<MediaDuringDictation>(m_env.audio, defaults);

    m_dictationASR = dictationASRFromRaw(defaults.string(u"dictation.asr"_s)).value_or(DictationASR::VoxtralRealtime);
    m_dictationFormatter =
        dictationFormatterFromRaw(defaults.string(u"dictation.formatter"_s)).value_or(DictationFormatter::QwenGroq);

    m_hotkey = std::make_unique<HotkeyMonitor>(std::move(tap));
    m_mic = std::make_unique<MicCapture>(m_env.audio, m_env.clock);
    m_listeningModel = std::make_unique<ListeningModel>();

    // An orderly quit never leaves the output muted nor a cancelled invocation without its trace.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &InvocationCoordinator::prepareForQuit);
}

InvocationCoordinator::~InvocationCoordinator()
{
    cancelTimer(m_showPanelTask);
    cancelTimer(m_silenceTask);
    cancelTimer(m_toastTask);
    cancelTimer(m_undoTask);
    cancelTimer(m_pollTask);
    // The microphone stops before the sessions go, so no buffer reaches a session being destroyed.
    m_mic.reset();
    m_dictationAudio->set(nullptr);
}

std::uint64_t InvocationCoordinator::now() const
{
    return m_env.clock.uptimeNanoseconds();
}

// Settings.

void InvocationCoordinator::reloadPreferences()
{
    for (const ShortcutAction action : allShortcutActions) {
        const Shortcut shortcut = ShortcutStore::read(action, m_env.defaults);
        // Settings from the account re-apply every key; an unchanged shortcut keeps its held state,
        // so a push-to-talk key held at that moment still ends on release.
        if (m_shortcuts[action] == shortcut)
            continue;
        m_shortcuts[action] = shortcut;
        Q_EMIT shortcutsChanged();
        applyToMonitor(action, shortcut);
    }
    if (m_env.capture)
        m_env.capture->reloadPreferences();
    if (m_env.recording)
        m_env.recording->reloadPreferences();
}

void InvocationCoordinator::applyToMonitor(ShortcutAction action, const Shortcut& shortcut)
{
    switch (action) {
    case ShortcutAction::PushToTalk: m_hotkey->setPushToTalk(shortcut); break;
    case ShortcutAction::HandsFree: m_hotkey->setHandsFree(shortcut); break;
    default: m_hotkey->setAction(action, shortcut); break;
    }
}

void InvocationCoordinator::setDictationASR(DictationASR asr)
{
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
    if (std::exchange(m_shortcutConflict, action) != action)
        Q_EMIT shortcutConflictChanged();
}

void InvocationCoordinator::refreshDevices()
{
    const AudioDevices devices(m_env.audio);
    const QList<AudioInputDevice> inputs = devices.inputDevices();
    if (inputs != m_inputDevices) {
        m_inputDevices = inputs;
        Q_EMIT inputDevicesChanged();
    }
    const std::optional<AudioInputDevice> fallback = devices.defaultInput();
    if (fallback != m_systemDefaultInput) {
        m_systemDefaultInput = fallback;
        Q_EMIT systemDefaultInputChanged();
    }
}

// Start-up.

void InvocationCoordinator::start()
{
    if (m_started)
        return;  // the callbacks and observers must not be installed twice
    m_started = true;
    const QPointer<InvocationCoordinator> self(this);

    m_mic->setPreferredDeviceUID(m_microphoneUID);
    AudioDevices(m_env.audio).observeChanges([self] {
        if (self)
            self->refreshDevices();
    });

    m_hotkey->setPushToTalk(m_shortcuts.at(ShortcutAction::PushToTalk));
    m_hotkey->setHandsFree(m_shortcuts.at(ShortcutAction::HandsFree));
    m_hotkey->setOnPress([self](std::uint64_t t) {
        if (self)
            self->pushPressed(t);
    });
    m_hotkey->setOnRelease([self](std::uint64_t t) {
        if (self)
            self->released(t);
    });
    m_hotkey->setOnToggle([self](std::uint64_t t) {
        if (self)
            self->handsFreeToggled(t);
    });
    m_hotkey->setOnChord([self] {
        if (self)
            self->chord();
    });
    m_hotkey->setOnEscape([self] {
        if (self)
            self->escape();
    });

    std::map<ShortcutAction, Shortcut> actions;
    for (const ShortcutAction action : allShortcutActions) {
        if (action != ShortcutAction::PushToTalk && action != ShortcutAction::HandsFree)
            actions[action] = m_shortcuts.at(action);
    }
    m_hotkey->setActions(std::move(actions));
    m_hotkey->setOnAction([self](ShortcutAction action) {
        if (self)
            self->runCapture(action);
    });
    // Only engines that can want Escape ask; it is withheld from the applications while one does.
    if (m_env.capture || m_env.recording)
        m_hotkey->setWantsEscape([self] { return self && self->wantsEscape(); });

    if (m_env.capture) {
        m_env.capture->setOnFeedback([self](const QString& text) {
            if (self)
                self->showToast(text, 2000ms);
        });
        // The media library files screenshots once it exists; until then the file is only logged.
        m_env.capture->setOnSaved([](const QString& path, const std::optional<QString>& app) {
            Log::info(u"capture: saved "_s + path + (app ? u" of "_s + *app : QString()));
        });
    }
    if (m_env.recording)
        m_env.recording->watchCameras();

    // The audio callback sees only the box: it runs on the sound server's thread.
    m_mic->onAudio = [box = m_dictationAudio](const AudioBuffer& buffer, std::uint64_t capturedAt) {
        // The server's buffer is only valid during the call.
        AudioBuffer copy = AudioBuffer::copy(buffer.bytes.constData(), buffer.frameCount, buffer.format,
                                             buffer.channelCount, buffer.sampleRate, capturedAt);
        // The append (a copy onto the session's queue) happens under the lock, so the main thread can
        // never free a session the audio thread is still appending to.
        box->withLock([&copy](const std::shared_ptr<InvocationSession>& session) {
            if (session)
                session->audio().append(std::move(copy));
        });
    };
    m_mic->onLevel = [self](float level) {
        if (self)
            self->m_listeningModel->setLevel(level);
    };
    m_mic->onFirstBuffer = [self](std::uint64_t t) {
        if (self && self->m_current)
            self->m_current->markIfAbsent(Stage::MicStarted, t);
    };
    m_mic->onFirstAudio = [self](std::uint64_t t) {
        if (!self || !self->m_current)
            return;
        self->m_current->markIfAbsent(Stage::MicFirstAudio, t);
        self->m_heardAudio = true;
        self->m_listeningModel->setMicActive(true);
        self->cancelTimer(self->m_silenceTask);
    };
    m_mic->onRestart = [self] {
        if (self && self->m_current)
            ++self->m_current->micRestarts;
    };

    m_listeningModel->setOnCancel([self] {
        if (self)
            self->cancelWithUndo();
    });
    m_listeningModel->setOnToastAction([self] {
        if (self)
            self->undoCancel();
    });
    m_listeningModel->setOnConfirm([self] {
        if (self)
            self->send(self->now());
    });

    refreshPanelVisibility();

    if (m_env.probe.microphoneStatus() == PlatformProbe::MicrophoneStatus::NotDetermined)
        askForMicrophone();
    if (!m_screenRecordingGranted)
        m_env.probe.requestScreenRecording();
    startHotkeyWhenTrusted();
}

QCoro::Task<> InvocationCoordinator::askForMicrophone()
{
    const QPointer<InvocationCoordinator> self(this);
    const bool granted = co_await m_env.probe.requestMicrophone();
    if (self)
        self->setMicrophoneGranted(granted);
}

void InvocationCoordinator::startHotkeyWhenTrusted()
{
    if (m_env.probe.accessibilityTrusted(true) && m_hotkey->start()) {
        setAccessibilityGranted(true);
        return;
    }
    pollAccessibility();
}

void InvocationCoordinator::pollAccessibility()
{
    schedule(m_pollTask, accessibilityPoll, [this] {
        if (m_env.probe.accessibilityTrusted(false) && m_hotkey->start()) {
            setAccessibilityGranted(true);
            return;
        }
        pollAccessibility();
    });
}

void InvocationCoordinator::refreshPermissions()
{
    setMicrophoneGranted(m_env.probe.microphoneStatus() == PlatformProbe::MicrophoneStatus::Authorized);
    setScreenRecordingGranted(m_env.probe.screenRecordingGranted());
    if (m_env.probe.accessibilityTrusted(false)) {
        const bool running = m_hotkey->start();
        setAccessibilityGranted(running);
        if (running)
            cancelTimer(m_pollTask);
    } else {
        setAccessibilityGranted(false);
    }
}

void InvocationCoordinator::prepareForQuit()
{
    abort(AbortReason::UserCancelled);
    commitPendingCancel();
    m_media->end();
}

// Entries.

void InvocationCoordinator::toggleSaved(Purpose purpose)
{
    if (!m_current) {
        begin(now(), InvocationMode::HandsFree, purpose, false);
        return;
    }
    if (m_purpose == purpose)
        send(now());
}

void InvocationCoordinator::toggleDictation()
{
    if (!m_current || m_purpose == Purpose::Dictation)
        handsFreeToggled(now());
}

void InvocationCoordinator::runCapture(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::Idea: toggleSaved(Purpose::Idea); return;
    case ShortcutAction::Task: toggleSaved(Purpose::Task); return;
    default: break;
    }
    if (m_current)
        return;  // a listening invocation keeps the screen engines away
    switch (action) {
    case ShortcutAction::CaptureArea:
        if (m_env.capture)
            m_env.capture->captureArea();
        break;
    case ShortcutAction::CaptureScreen:
        if (m_env.capture)
            m_env.capture->captureScreen();
        break;
    case ShortcutAction::CaptureWindow:
        if (m_env.capture)
            m_env.capture->captureWindow();
        break;
    case ShortcutAction::RecordScreen:
        if (m_env.recording)
            m_env.recording->toggle();
        break;
    case ShortcutAction::Notetaker:
        if (m_onNotetaker)
            m_onNotetaker();
        break;
    default: break;
    }
    // A picker or a recording set-up may have begun: Escape is held back from now on.
    m_hotkey->wantsEscapeChanged();
}

bool InvocationCoordinator::wantsEscape() const
{
    return (m_env.capture && m_env.capture->isPicking()) || (m_env.recording && m_env.recording->wantsEscape());
}

// Lifecycle.

void InvocationCoordinator::pushPressed(std::uint64_t at)
{
    if (!m_current || m_mode == InvocationMode::PushToTalk) {
        begin(at, InvocationMode::PushToTalk, Purpose::Dictation, false);
        return;
    }
    m_ignoresNextRelease = true;
    send(at);
}

void InvocationCoordinator::released(std::uint64_t at)
{
    if (m_ignoresNextRelease) {
        m_ignoresNextRelease = false;
        return;
    }
    if (m_current && m_mode == InvocationMode::PushToTalk)
        send(at);
}

void InvocationCoordinator::handsFreeToggled(std::uint64_t at)
{
    if (!m_current) {
        begin(at, InvocationMode::HandsFree, Purpose::Dictation, false);
        return;
    }
    if (m_mode == InvocationMode::HandsFree) {
        send(at);
        return;
    }
    // Push-to-talk turns hands-free: the held key's release must not end it.
    m_mode = InvocationMode::HandsFree;
    m_current->mode = InvocationMode::HandsFree;
    m_listeningModel->setState(PillState::listening(true));
    m_ignoresNextRelease = true;
    m_hotkey->setInterceptsEscape(true);
}

void InvocationCoordinator::chord()
{
    if (m_current && m_mode == InvocationMode::PushToTalk)
        abort(AbortReason::Chord);
}

void InvocationCoordinator::escape()
{
    if (m_env.capture && m_env.capture->isPicking()) {
        m_env.capture->cancelPicking();
        return;
    }
    if (m_env.recording && m_env.recording->wantsEscape()) {
        m_env.recording->escape();
        return;
    }
    cancelWithUndo();
}

void InvocationCoordinator::begin(std::uint64_t at, InvocationMode mode, Purpose purpose, bool synthetic)
{
    if (m_current)
        return;
    m_purpose = purpose;

    InvocationTrace trace(at, m_env.clock.now());
    trace.purpose = rawValue(purpose);
    trace.marks[Stage::KeyDownHandled] = now();
    trace.mode = mode;
    trace.synthetic = synthetic;
    if (const std::optional<AudioInputDevice> device = m_mic->activeDevice())
        trace.inputDevice = device->name;
    if (!m_hotkey->lastTrigger().isEmpty())
        trace.trigger = m_hotkey->lastTrigger();

    m_current = std::move(trace);
    m_mode = mode;
    setIsListening(true);
    m_hotkey->setInterceptsEscape(mode == InvocationMode::HandsFree);
    m_heardAudio = false;
    m_listeningModel->setStartedAt(m_env.clock.now());

    commitPendingCancel();

    m_dictation = m_env.speech.makeSession(m_dictationASR, m_dictationFormatter);
    setAudioSink(m_dictation);

    if (purpose == Purpose::Dictation) {
        startCapture(dictationPanelDelay);
        return;
    }
    startCapture(0ns);
    const ShortcutAction action = purpose == Purpose::Idea ? ShortcutAction::Idea : ShortcutAction::Task;
    const QString keys = m_shortcuts.at(action).keyLabels().join(QString());
    showToast((purpose == Purpose::Idea ? u"New idea. Press "_s : u"New task. Press "_s) + keys + u" again to save"_s,
              3000ms);
}

void InvocationCoordinator::setAudioSink(std::shared_ptr<InvocationSession> session)
{
    m_dictationAudio->set(std::move(session));
}

void InvocationCoordinator::startCapture(std::chrono::nanoseconds panelDelay)
{
    clearToast();
    m_listeningModel->setMicActive(false);
    m_mic->start();
    schedule(m_silenceTask, silenceDelay, [this] {
        if (!m_isListening || m_heardAudio)
            return;
        cancelTimer(m_toastTask);
        m_listeningModel->setToast(PillToast(silenceMessage()));
        refreshPanelVisibility();
    });
    schedule(m_showPanelTask, panelDelay, [this] {
        if (!m_isListening)
            return;
        showPanel();
        if (!(m_noteIsRecording && m_noteIsRecording()))
            m_media->begin();
    });
}

void InvocationCoordinator::showPanel()
{
    if (m_current && m_current->inputDevice && m_lastDeviceShown != m_current->inputDevice) {
        m_lastDeviceShown = m_current->inputDevice;
        showToast(u"Using "_s + *m_current->inputDevice, 2000ms);
    }
    m_listeningModel->setState(PillState::listening(m_mode == InvocationMode::HandsFree));
    refreshPanelVisibility();
}

QString InvocationCoordinator::silenceMessage() const
{
    const std::optional<QString> device = m_current ? m_current->inputDevice : std::nullopt;
    return u"Can't hear anything from "_s + device.value_or(u"your microphone"_s);
}

void InvocationCoordinator::send(std::uint64_t at)
{
    if (!m_current)
        return;
    m_current->marks[Stage::Release] = at;
    m_current->marks[Stage::ReleaseHandled] = now();

    const std::optional<double> held = m_current->holdDurationMs();
    if (m_mode == InvocationMode::PushToTalk && held && *held < tooShortMs) {
        abort(AbortReason::TooShort);
        return;
    }
    if (m_heardAudio) {
        finish(InvocationOutcome::Completed);
        return;
    }
    const std::optional<double> sinceKeyDown = m_current->ms(Stage::KeyDown, Stage::Release);
    const QString message = !sinceKeyDown || *sinceKeyDown < stillStartingMs
                                ? u"Microphone was still starting. Hold a little longer."_s
                                : silenceMessage();
    abort(AbortReason::NoAudio);
    showToast(message, 2500ms);
}

void InvocationCoordinator::abort(AbortReason reason)
{
    if (!m_current)
        return;
    m_current->marks[Stage::Aborted] = now();
    m_current->abortReason = reason;
    finish(InvocationOutcome::Aborted);
}

void InvocationCoordinator::finish(InvocationOutcome outcome)
{
    if (!m_current)
        return;
    InvocationTrace trace = *m_current;
    stopListening();
    trace.outcome = outcome;

    std::shared_ptr<InvocationSession> session = std::exchange(m_dictation, nullptr);
    setAudioSink(nullptr);

    if (session && outcome == InvocationOutcome::Completed) {
        completeDictation(std::move(session), std::move(trace), m_purpose);
        return;
    }
    if (session)
        session->cancelRealtime();
    m_traces->append(trace);
}

void InvocationCoordinator::stopListening()
{
    cancelTimer(m_showPanelTask);
    cancelTimer(m_silenceTask);
    m_mic->stop();
    m_media->end();
    // An earlier completion still on its way keeps the processing pill.
    m_listeningModel->setState(m_completionsInFlight > 0 ? PillState::processing() : PillState::idle());
    m_listeningModel->reset();
    setIsListening(false);
    m_hotkey->setInterceptsEscape(false);
    m_current.reset();
    refreshPanelVisibility();
}

void InvocationCoordinator::cancelWithUndo()
{
    if (!m_current)
        return;
    InvocationTrace trace = *m_current;
    trace.marks[Stage::Aborted] = now();
    trace.abortReason = AbortReason::UserCancelled;
    trace.outcome = InvocationOutcome::Aborted;

    stopListening();
    commitPendingCancel();

    m_pendingCancel = std::move(trace);
    m_pendingDictation = std::exchange(m_dictation, nullptr);
    setAudioSink(nullptr);

    cancelTimer(m_toastTask);
    const QString message = m_purpose == Purpose::Dictation ? u"Dictation cancelled"_s
                            : m_purpose == Purpose::Idea    ? u"Idea cancelled"_s
                                                            : u"Task cancelled"_s;
    m_listeningModel->setToast(PillToast(message, u"Undo"_s, 4.0));
    refreshPanelVisibility();

    schedule(m_undoTask, undoWindow, [this] {
        commitPendingCancel();
        clearToast();
        refreshPanelVisibility();
    });
}

void InvocationCoordinator::commitPendingCancel()
{
    cancelTimer(m_undoTask);
    if (std::shared_ptr<InvocationSession> pending = std::exchange(m_pendingDictation, nullptr))
        pending->cancelRealtime();
    if (std::optional<InvocationTrace> trace = std::exchange(m_pendingCancel, std::nullopt))
        m_traces->append(*trace);
}

void InvocationCoordinator::undoCancel()
{
    if (!m_pendingCancel || m_current)
        return;
    cancelTimer(m_undoTask);
    InvocationTrace trace = *std::exchange(m_pendingCancel, std::nullopt);

    m_dictation = std::exchange(m_pendingDictation, nullptr);
    if (m_dictation)
        setAudioSink(m_dictation);

    trace.resume();
    m_heardAudio = trace.ms(Stage::KeyDown, Stage::MicFirstAudio).has_value();
    m_current = std::move(trace);
    m_mode = InvocationMode::HandsFree;
    setIsListening(true);
    m_hotkey->setInterceptsEscape(true);
    startCapture(0ns);
}

void InvocationCoordinator::showToast(const QString& message, std::optional<std::chrono::milliseconds> lifetime)
{
    cancelTimer(m_toastTask);
    m_listeningModel->setToast(PillToast(message));
    refreshPanelVisibility();
    if (!lifetime)
        return;
    schedule(m_toastTask, *lifetime, [this] {
        m_listeningModel->setToast(std::nullopt);
        refreshPanelVisibility();
    });
}

void InvocationCoordinator::clearToast()
{
    cancelTimer(m_toastTask);
    m_listeningModel->setToast(std::nullopt);
}

void InvocationCoordinator::refreshPanelVisibility()
{
    const bool presented =
        m_isListening || m_listeningModel->toast() || m_listeningModel->state() != PillState::idle();
    if (!m_panel && m_makePanel)
        m_panel = m_makePanel(*m_listeningModel);
    // Presented on every call, even when already in front: each call re-places the pill.
    if (m_panel) {
        if (presented)
            m_panel->present();
        else
            m_panel->orderOut();
    }
    if (std::exchange(m_panelPresented, presented) != presented)
        Q_EMIT panelPresentedChanged();
}

void InvocationCoordinator::schedule(TimerSlot& slot, std::chrono::nanoseconds delay, std::function<void()> fn)
{
    cancelTimer(slot);
    // The slot is cleared before the timer acts, so the action may schedule the same slot again.
    slot = m_env.clock.schedule(delay, this, [&slot, fn = std::move(fn)] {
        slot.reset();
        fn();
    });
}

void InvocationCoordinator::cancelTimer(TimerSlot& slot)
{
    if (slot)
        m_env.clock.cancel(*std::exchange(slot, std::nullopt));
}

// Completion.

void InvocationCoordinator::completeDictation(std::shared_ptr<InvocationSession> session, InvocationTrace trace,
                                              Purpose purpose)
{
    ++m_completionsInFlight;
    m_listeningModel->setState(PillState::processing());
    refreshPanelVisibility();
    runCompletion(QPointer(this), std::move(session), std::move(trace), purpose);
}

QCoro::Task<> InvocationCoordinator::runCompletion(QPointer<InvocationCoordinator> self,
                                                   std::shared_ptr<InvocationSession> session, InvocationTrace trace,
                                                   Purpose purpose)
{
    const DictationSession::Outcome outcome = co_await session->complete();
    if (!self) {
        releaseLater(session);
        co_return;
    }

    trace.asr = rawValue(session->asr());
    trace.formatter = rawValue(session->formatter());
    if (outcome.asrDoneAt)
        trace.marks[Stage::AsrFinal] = *outcome.asrDoneAt;
    if (outcome.formattedAt)
        trace.marks[Stage::Formatted] = *outcome.formattedAt;
    if (session->formatter() == DictationFormatter::Off)
        trace.formatFellBack.reset();
    else
        trace.formatFellBack = outcome.formatFellBack;
    trace.textChars = static_cast<int>(outcome.text.size());
    trace.dictationError = outcome.error;
    trace.streamingError = outcome.streamingError;

    self->completionEnded();

    if (outcome.error) {
        Log::error(u"dictation: "_s + *outcome.error);
        self->showToast(u"Couldn't transcribe. Try again."_s, 3000ms);
    } else if (outcome.text.isEmpty()) {
        self->showToast(u"Didn't catch that"_s, 2000ms);
    } else {
        switch (purpose) {
        case Purpose::Dictation: self->deliverDictation(outcome.text, *session, trace); break;
        case Purpose::Idea: co_await self->deliverIdea(outcome.text, *session, trace); break;
        case Purpose::Task: co_await self->deliverTasks(outcome.text, *session, trace); break;
        }
        if (!self) {
            releaseLater(session);
            co_return;
        }
    }
    self->m_traces->append(trace);
    Q_EMIT self->completionFinished();
    releaseLater(session);
}

void InvocationCoordinator::completionEnded()
{
    --m_completionsInFlight;
    // Only the last completion in flight returns the pill to idle, and never over a listening pill.
    if (m_completionsInFlight == 0 && !m_isListening && m_listeningModel->state() == PillState::processing())
        m_listeningModel->setState(PillState::idle());
    refreshPanelVisibility();
}

void InvocationCoordinator::deliverDictation(const QString& text, InvocationSession& session, InvocationTrace& trace)
{
    const Paster::Result result = m_env.paster.deliver(text);
    trace.marks[Stage::Delivered] = now();
    trace.delivery = Paster::name(result);
    if (result == Paster::Result::Copied)
        showToast(u"Copied. Paste it with Ctrl+V"_s, 2500ms);

    DictationStore::Record record;
    record.id = trace.id;
    record.date = m_env.clock.now();
    record.text = text;
    record.asr = rawValue(session.asr());
    record.formatter = rawValue(session.formatter());
    record.seconds = session.audio().seconds();
    if (m_env.frontApplication)
        record.app = m_env.frontApplication();
    record.latencyMs = trace.ms(Stage::Release, Stage::Delivered);
    m_dictations->add(std::move(record), session.audio().drain());
}

QCoro::Task<> InvocationCoordinator::deliverIdea(const QString& text, InvocationSession& session,
                                                 InvocationTrace& trace)
{
    const QPointer<InvocationCoordinator> self(this);
    const QString fallback = firstWords(text, 6);
    const std::optional<QString> generated = co_await m_env.speech.title(
        text, titleFormatter(session.formatter()), languageModelDeadline, IdeaStore::titlePrompt);
    if (!self)
        co_return;
    const QString title = generated && !generated->isEmpty() ? *generated : fallback;

    IdeaStore::Record record;
    record.id = json::newIdentifier();
    record.date = m_env.clock.now();
    record.updatedAt = record.date;
    record.title = title;
    record.text = text;
    record.seconds = session.audio().seconds();
    m_ideas->add(std::move(record), session.audio().drain());

    trace.marks[Stage::Delivered] = now();
    trace.delivery = u"idea"_s;
    showToast(u"Idea saved: "_s + title, 2500ms);
}

QCoro::Task<> InvocationCoordinator::deliverTasks(const QString& text, InvocationSession& session,
                                                  InvocationTrace& trace)
{
    const QPointer<InvocationCoordinator> self(this);
    const QString fallback = firstWords(text, 8);
    const std::optional<QList<TextFormatter::SpokenTask>> extracted =
        co_await m_env.speech.spokenTasks(text, titleFormatter(session.formatter()), languageModelDeadline);
    if (!self)
        co_return;

    QList<TaskStore::SpokenTask> tasks;
    if (extracted) {
        for (const TextFormatter::SpokenTask& task : *extracted)
            tasks.append(TaskStore::SpokenTask{task.title, task.status, task.details});
    }
    if (tasks.isEmpty())
        tasks.append(TaskStore::SpokenTask{fallback, std::nullopt, text});
    else if (tasks.size() == 1 && tasks.first().details.value_or(QString()).isEmpty())
        tasks.first().details = text;

    const double seconds = session.audio().seconds();
    m_tasks->addSpoken(tasks, seconds, session.audio().drain());

    trace.marks[Stage::Delivered] = now();
    trace.delivery = u"task"_s;
    showToast(tasks.size() == 1 ? u"Task saved: "_s + tasks.first().title
                                : QString::number(tasks.size()) + u" tasks saved"_s,
              2500ms);
}

// Microphone choice and shortcut editing.

void InvocationCoordinator::setMicrophone(const std::optional<QString>& uid)
{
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
    Q_EMIT microphoneChanged();
    m_mic->setPreferredDeviceUID(uid);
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
    if (!m_microphoneUID)
        return false;
    return std::none_of(m_inputDevices.cbegin(), m_inputDevices.cend(),
                        [this](const AudioInputDevice& device) { return device.uid == *m_microphoneUID; });
}

QString InvocationCoordinator::missingMicrophoneLabel() const
{
    return m_microphoneName.value_or(u"Selected mic"_s) + u" (disconnected)"_s;
}

void InvocationCoordinator::recordShortcut(ShortcutAction action)
{
    if (!m_accessibilityGranted)
        return;  // without the key listener no key can be recorded
    abort(AbortReason::UserCancelled);
    setShortcutConflict(std::nullopt);
    setRecordingAction(action);
    const QPointer<InvocationCoordinator> self(this);
    m_hotkey->record([self, action](std::optional<Shortcut> shortcut) {
        if (!self)
            return;
        self->setRecordingAction(std::nullopt);
        if (shortcut)
            self->setShortcut(*shortcut, action);
    });
}

void InvocationCoordinator::setShortcut(const Shortcut& shortcut, ShortcutAction action)
{
    for (const ShortcutAction other : allShortcutActions) {
        if (other == action)
            continue;
        if (m_shortcuts.at(other) == shortcut) {
            setShortcutConflict(other);
            return;
        }
    }
    setShortcutConflict(std::nullopt);
    m_shortcuts[action] = shortcut;
    Q_EMIT shortcutsChanged();
    applyToMonitor(action, shortcut);
    ShortcutStore::save(shortcut, action, m_env.defaults);
}

QString InvocationCoordinator::shortcutLabel() const
{
    return m_shortcuts.at(ShortcutAction::PushToTalk).keyLabels().join(u' ');
}

}  // namespace corvane
