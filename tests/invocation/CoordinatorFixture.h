/*
 * Lets tests drive an invocation coordinator with key events, microphone buffers and clock steps,
 * then read back its sessions, toasts, panel calls and traces. coordinator() builds it on first
 * use from the fakes held as fixture members, so settings, engine pointers and
 * configureEnvironment have to be in place before that. The speech fake makes the sessions and
 * keeps them, and a test either scripts their outcome beforehand or releases it later through the
 * gate. advance(), speak() and silence() also run the event loop, while the key helpers do not, so
 * work queued by a key press may need one of them.
 */
#pragma once

#include "audio/MicCapture.h"
#include "foundation/Async.h"
#include "foundation/Defaults.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/InvocationSession.h"
#include "invocation/InvocationSpeech.h"
#include "invocation/ListeningModel.h"
#include "invocation/PlatformProbe.h"
#include "invocation/TraceStore.h"
#include "platform/FocusInspector.h"
#include "platform/PasterKeystroke.h"
#include "speech/DictationAudio.h"
#include "speech/Paster.h"
#include "stores/ClipTranscriber.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeKeyEventTap.h"
#include "support/FakeSyncEngine.h"
#include "support/TemporaryRoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {

inline constexpr std::int64_t fnKeyCode = 63;
inline constexpr std::int64_t escapeKeyCode = 53;
inline constexpr std::int64_t kKeyCode = 40;
inline constexpr std::int64_t spaceKeyCode = 49;

// A recognition session whose outcome the test decides: at once when the speech script holds one,
// otherwise when the test releases it.
class FakeSession final : public InvocationSession {
public:
    FakeSession(DictationASR asr, DictationFormatter formatter) : m_asr(asr), m_formatter(formatter) {}

    // Copied from FakeSpeech::outcome when the session is made; changing the script later affects
    // only later sessions. When empty, complete() waits on gate instead.
    std::optional<DictationSession::Outcome> immediate;
    OneShot<DictationSession::Outcome> gate;
    int realtimeCancels = 0;
    bool completed = false;
    // The audio thread's calls while the test holds the session out of the hand-off.
    static inline std::atomic<std::thread::id> feeder{};
    // Atomic because the test's main thread writes it while the feeding thread reads it in
    // audio().
    std::atomic<bool> detached{false};
    std::atomic<int> lateFeeds{0};

    DictationASR asr() const override { return m_asr; }
    DictationFormatter formatter() const override { return m_formatter; }
    DictationAudio& audio() override
    {
        // Only the thread named in feeder counts, so the main thread may still use the audio of a
        // detached session. Until a test sets feeder it holds the default id, which matches no
        // running thread.
        if (detached && std::this_thread::get_id() == feeder.load())
            ++lateFeeds;
        return m_audio;
    }
    QCoro::Task<DictationSession::Outcome> complete() override
    {
        // Set before any waiting, so it means that the result was asked for, not that it has
        // arrived.
        completed = true;
        if (immediate)
            co_return *immediate;
        co_return co_await gate.wait();
    }
    void cancelRealtime() override { ++realtimeCancels; }

private:
    DictationASR m_asr;
    DictationFormatter m_formatter;
    DictationAudio m_audio;
};

inline DictationSession::Outcome spokenText(const QString& value)
{
    // Both texts are the same, as if formatting had changed nothing.
    DictationSession::Outcome outcome;
    outcome.text = value;
    outcome.rawText = value;
    return outcome;
}

class FakeSpeech final : public InvocationSpeech {
public:
    // In order of creation, so back() is the newest. The pointers stay valid as long as this
    // object, because m_owned shares ownership.
    std::vector<FakeSession*> sessions;
    // The outcome sessions give at once; nullopt: they wait for release().
    std::optional<DictationSession::Outcome> outcome = spokenText(u"hello world"_s);
    std::optional<QString> titleAnswer;
    std::optional<QList<TextFormatter::SpokenTask>> tasksAnswer;
    std::vector<DictationFormatter> titleFormatters;
    std::vector<DictationFormatter> taskFormatters;
    std::vector<QString> prompts;

    std::unique_ptr<InvocationSession> makeSession(DictationASR asr, DictationFormatter formatter) override
    {
        // Shared between m_owned and the returned Handle: when the coordinator destroys its
        // Handle, the session and its counters survive for the test to read.
        auto session = std::make_shared<FakeSession>(asr, formatter);
        session->immediate = outcome;
        sessions.push_back(session.get());
        m_owned.push_back(session);
        return std::make_unique<Handle>(session);
    }
    QCoro::Task<std::optional<QString>> title(QString, DictationFormatter formatter, std::chrono::milliseconds,
                                              QString prompt) override
    {
        // Formatter and prompt are stored together, so the same index in both lists belongs to one
        // call. The text and the time limit are ignored.
        titleFormatters.push_back(formatter);
        prompts.push_back(prompt);
        co_return titleAnswer;
    }
    QCoro::Task<std::optional<QList<TextFormatter::SpokenTask>>> spokenTasks(QString, DictationFormatter formatter,
                                                                            std::chrono::milliseconds) override
    {
        taskFormatters.push_back(formatter);
        co_return tasksAnswer;
    }

private:
    // What the coordinator holds: the sessions themselves stay here, so a test can look at one after
    // the coordinator let go of it.
    class Handle final : public InvocationSession {
    public:
        explicit Handle(std::shared_ptr<FakeSession> session) : m_session(std::move(session)) {}
        DictationASR asr() const override { return m_session->asr(); }
        DictationFormatter formatter() const override { return m_session->formatter(); }
        DictationAudio& audio() override { return m_session->audio(); }
        QCoro::Task<DictationSession::Outcome> complete() override { return m_session->complete(); }
        void cancelRealtime() override { m_session->cancelRealtime(); }

    private:
        std::shared_ptr<FakeSession> m_session;
    };

    std::vector<std::shared_ptr<FakeSession>> m_owned;
};

class FakeProbe final : public PlatformProbe {
public:
    bool trusted = true;
    MicrophoneStatus microphone = MicrophoneStatus::Authorized;
    bool screen = true;
    bool microphoneAnswer = true;
    int prompts = 0;
    int silentChecks = 0;
    int microphoneRequests = 0;
    int screenRequests = 0;

    bool accessibilityTrusted(bool prompt) override
    {
        // The conditional picks which counter to raise; the answer is the same whether or not a
        // prompt was allowed.
        ++(prompt ? prompts : silentChecks);
        return trusted;
    }
    MicrophoneStatus microphoneStatus() const override { return microphone; }
    QCoro::Task<bool> requestMicrophone() override
    {
        // Only counts and answers. The microphone field stays as it was, so a test that wants the
        // status to follow the answer sets it too.
        ++microphoneRequests;
        co_return microphoneAnswer;
    }
    bool screenRecordingGranted() const override { return screen; }
    void requestScreenRecording() override { ++screenRequests; }
};

class FakeKeystroke final : public PasterKeystroke {
public:
    bool answer = true;
    int pastes = 0;
    int spacesFirst = 0;
    bool sendPaste(PasteChord, bool spaceFirst) override
    {
        // Counted even when answer is false, so pastes is the number of attempts, not of
        // successes.
        ++pastes;
        spacesFirst += spaceFirst ? 1 : 0;
        return answer;
    }
};

class FakeFocus final : public FocusInspector {
public:
    std::optional<bool> editable = true;
    std::optional<bool> focusedElementIsEditable() override { return editable; }
};

class NoTranscriber final : public ClipTranscriber {
public:
    QCoro::Task<std::optional<QString>> transcribe(QByteArray, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> format(QString, QString, std::chrono::milliseconds) override
    {
        co_return std::nullopt;
    }
    QString applyVocabulary(const QString& text) const override { return text; }
};

// A coordinator over fakes: one microphone "Desk Mic", a manual clock, a fake key tap, scripted speech.
// Nothing is started; tests call start() (or startCoordinator()) themselves.
// The pill's window as the coordinator drives it: true for each present(), false for each orderOut().
class RecordingPanel final : public PillPanel {
public:
    // Writes into the fixture's list, so the calls can still be read after the panel is gone.
    explicit RecordingPanel(std::vector<bool>& calls) : m_calls(calls) {}
    void present() override { m_calls.push_back(true); }
    void orderOut() override { m_calls.push_back(false); }

private:
    std::vector<bool>& m_calls;
};

class CoordinatorFixture : public ::testing::Test {
protected:
    std::vector<bool> panelCalls;
    int panelsBuilt = 0;

    CoordinatorFixture() : defaults(root.path() + u"/defaults.json"_s) {}

    void SetUp() override { audio.setInputs({deskMic}, deskMic.uid); }

    // Settings are read at construction, so tests write them before the first use.
    InvocationCoordinator& coordinator()
    {
        // Built once and then reused. After destroyCoordinator() the next call builds a new one
        // over the same fakes and settings file.
        if (!m_coordinator) {
            auto fake = std::make_unique<FakeKeyEventTap>();
            // Taken before the move below, which leaves the unique_ptr empty.
            tap = fake.get();
            // Filled by position, so the order must match the fields of InvocationEnvironment. The
            // lambda reads frontApplication at each call, so a test can change it at any time.
            InvocationEnvironment environment{defaults,      clock,        audio,           speech,
                                              paster,        probe,        sync,            transcriber,
                                              nullptr,       captureEngine, recordingEngine, [this] { return frontApplication; }};
            if (configureEnvironment)
                configureEnvironment(environment);
            m_coordinator = std::make_unique<InvocationCoordinator>(std::move(environment), std::move(fake));
            // Set before start(), which is when the panel gets built.
            m_coordinator->setPillPanelFactory([this](ListeningModel&) {
                ++panelsBuilt;
                return std::make_unique<RecordingPanel>(panelCalls);
            });
        }
        return *m_coordinator;
    }
    // Runs start() on each call, so call it once and keep the reference.
    InvocationCoordinator& started()
    {
        coordinator().start();
        return *m_coordinator;
    }
    void destroyCoordinator() { m_coordinator.reset(); }

    [[nodiscard]] std::uint64_t now() const { return clock.uptimeNanoseconds(); }
    void advance(std::chrono::nanoseconds delta)
    {
        // The clock moves first, so that events processed next already see the new time.
        clock.advance(delta);
        QCoreApplication::processEvents();
    }

    // The default push-to-talk key (fn alone) goes down or up at the clock's time.
    void pressFn() { tap->send({TapEvent::Type::FlagsChanged, fnKeyCode, eventFlags({ModifierKey::Fn}), now()}); }
    // Both directions arrive as FlagsChanged; only the flags tell them apart, Fn set for down and
    // 0 for up.
    void releaseFn() { tap->send({TapEvent::Type::FlagsChanged, fnKeyCode, 0, now()}); }
    // Another key while fn is held.
    void chordKey() { tap->send({TapEvent::Type::KeyDown, kKeyCode, eventFlags({ModifierKey::Fn}), now()}); }
    bool pressEscape()
    {
        // While push-to-talk is held, Escape carries the Fn flag, as it would from a real
        // keyboard. The coordinator must already exist.
        const std::uint64_t flags = m_coordinator->hotkey().pushHeld() ? eventFlags({ModifierKey::Fn}) : 0;
        return tap->send({TapEvent::Type::KeyDown, escapeKeyCode, flags, now()});
    }

    // A loud buffer from the microphone, as the sound server's thread would hand it over.
    void speak(std::int64_t frames = 1600)
    {
        // The default 1600 frames at 16000 Hz are 0.1 s of sound. The clock does not move, so
        // buffers sent back to back carry the same time.
        std::vector<float> samples(static_cast<std::size_t>(frames), 0.25f);
        audio.deliver(AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, 1, 16000, now()));
        QCoreApplication::processEvents();
    }
    void silence(std::int64_t frames = 1600)
    {
        // Zero samples, but otherwise delivered just as speak() does.
        std::vector<float> samples(static_cast<std::size_t>(frames), 0.0f);
        audio.deliver(AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, 1, 16000, now()));
        QCoreApplication::processEvents();
    }

    [[nodiscard]] QString toastText()
    {
        // No toast and a toast with an empty message both read as an empty string.
        const std::optional<PillToast>& toast = m_coordinator->listeningModel().toast();
        return toast ? toast->message : QString();
    }

    // The lines of traces.jsonl, decoded.
    [[nodiscard]] std::vector<QJsonObject> traceLines()
    {
        std::vector<QJsonObject> lines;
        // A file that cannot be opened, such as one not yet written, counts as no traces rather
        // than a failure.
        QFile file(coordinator().traces().filePath());
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Splitting after a final line break leaves an empty last piece: "a\nb\n" gives three.
            // A line that is not valid JSON still counts, as an empty object.
            if (!line.isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }

    static DictationSession::Outcome text(const QString& value) { return spokenText(value); }

    // Must stay ahead of defaults, whose file path is built from it.
    TemporaryRoot root;
    Defaults defaults;
    ManualClock clock;
    FakeAudioSystem audio;
    FakeSpeech speech;
    FakeKeystroke keystroke;
    FakeFocus focus;
    // Needs keystroke and focus declared above it, as members are built in order of declaration.
    Paster paster{keystroke, focus};
    FakeProbe probe;
    FakeSyncEngine sync;
    NoTranscriber transcriber;
    std::optional<QString> frontApplication = u"Editor"_s;
    // Owned by the coordinator: null before the first coordinator() and not to be used after
    // destroyCoordinator() until the next one is built.
    FakeKeyEventTap* tap = nullptr;
    CaptureEngine* captureEngine = nullptr;  // set before the first coordinator()
    RecordingEngine* recordingEngine = nullptr;
    // Adds what a test's coordinator borrows besides (libraries, compressor, dialogs).
    std::function<void(InvocationEnvironment&)> configureEnvironment;
    const AudioInputDevice deskMic{7, u"alsa_input.desk"_s, u"Desk Mic"_s};

private:
    // Declared last, so it is destroyed before the fixture's fakes that it works with.
    std::unique_ptr<InvocationCoordinator> m_coordinator;
};

}  // namespace corvane::test
