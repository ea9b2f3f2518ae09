// The "Can't hear anything" notice against the real sound server: the coordinator captures the private
// server's virtual microphone, which delivers true silence until a tone is played into the sink that
// feeds it. The coordinator's timers run on a stepped clock; only the sound server is waited for.
// Needs what scripts/test starts: PulseAudio with the "micfeed" sink and the "vmic" source.
#include "audio/PulseTestSupport.h"
#include "invocation/CoordinatorFixture.h"
#include "platform/linux/PulseAudioSystem.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

namespace corvane::test {
namespace {

struct SilenceRoad {
    const char* name;
    bool button;       // the page's New dictation button; otherwise the push-to-talk key
    bool speaksLater;  // sound arrives while the notice is up; otherwise silence to the end
};

class SilenceNoticeEnds : public ::testing::TestWithParam<SilenceRoad> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([this] { return system.isReachable() && system.defaultInput().has_value(); }))
            << "no sound server: run through scripts/test";
        auto fake = std::make_unique<FakeKeyEventTap>();
        tap = fake.get();
        InvocationEnvironment environment{defaults, clock, system, speech, paster, probe, sync, transcriber,
                                          nullptr, nullptr, nullptr, [] { return std::optional<QString>(u"Editor"_s); }};
        coordinator = std::make_unique<InvocationCoordinator>(std::move(environment), std::move(fake));
        coordinator->setPillPanelFactory([this](ListeningModel&) { return std::make_unique<RecordingPanel>(panelCalls); });
        coordinator->start();
    }

    void TearDown() override
    {
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished(5000);
        }
        coordinator.reset();
    }

    [[nodiscard]] QString toastText() const
    {
        const std::optional<PillToast>& toast = coordinator->listeningModel().toast();
        return toast ? toast->message : QString();
    }

    // Our own recording streams, as the server lists them.
    [[nodiscard]] static int ownStreams()
    {
        const QJsonDocument document = QJsonDocument::fromJson(
            run(u"pactl"_s, {u"--format=json"_s, u"list"_s, u"source-outputs"_s}).toUtf8());
        int count = 0;
        for (const QJsonValue& entry : document.array()) {
            const QString pid = entry.toObject()[u"properties"_s].toObject()[u"application.process.id"_s].toString();
            count += pid.toLongLong() == QCoreApplication::applicationPid();
        }
        return count;
    }

    // A loud tone into the sink behind the virtual microphone.
    void playTone()
    {
        const QString path = folder.filePath(u"tone.wav"_s);
        ASSERT_EQ(QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"1"_s, path, u"synth"_s,
                                               u"3"_s, u"sine"_s, u"440"_s, u"vol"_s, u"0.3"_s}),
                  0);
        player.start(u"paplay"_s, {u"-d"_s, u"micfeed"_s, path});
        ASSERT_TRUE(player.waitForStarted());
    }

    void begin()
    {
        if (GetParam().button)
            coordinator->toggleDictation();
        else
            tap->send({TapEvent::Type::FlagsChanged, fnKeyCode, eventFlags({ModifierKey::Fn}), clock.uptimeNanoseconds()});
    }
    void end()
    {
        if (GetParam().button)
            coordinator->toggleDictation();
        else
            tap->send({TapEvent::Type::FlagsChanged, fnKeyCode, 0, clock.uptimeNanoseconds()});
    }

    PulseAudioSystem system;
    SteppedClock clock;
    TemporaryRoot root;
    Defaults defaults{root.path() + u"/defaults.json"_s};
    FakeSpeech speech;
    FakeKeystroke keystroke;
    FakeFocus focus;
    Paster paster{keystroke, focus};
    FakeProbe probe;
    FakeSyncEngine sync;
    NoTranscriber transcriber;
    std::vector<bool> panelCalls;
    FakeKeyEventTap* tap = nullptr;
    std::unique_ptr<InvocationCoordinator> coordinator;
    QTemporaryDir folder;
    QProcess player;
};

TEST_P(SilenceNoticeEnds, TheNoticeGoesWhenItsCauseDoes)
{
    const SilenceRoad road = GetParam();
    begin();
    ASSERT_TRUE(coordinator->isListening());
    ASSERT_TRUE(waitUntil([] { return ownStreams() == 1; })) << "the microphone never opened";

    // About 7 s of silence from the real microphone: the notice comes and the pill shows it.
    for (int step = 0; step < 28; ++step) {
        clock.advance(std::chrono::milliseconds(250));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(toastText().startsWith(u"Can't hear anything from "_s)) << toastText().toStdString();
    EXPECT_FALSE(coordinator->listeningModel().micActive());
    EXPECT_TRUE(coordinator->panelPresented());

    if (road.speaksLater) {
        playTone();
        ASSERT_TRUE(waitUntil([this] { return coordinator->listeningModel().micActive(); }, std::chrono::seconds(30)))
            << "the tone never reached the microphone";
        EXPECT_EQ(toastText(), QString()) << "sound arrived: nothing is unheard any more";
        EXPECT_TRUE(coordinator->isListening());
    }

    end();
    EXPECT_FALSE(coordinator->isListening());
    if (road.speaksLater) {
        ASSERT_TRUE(waitUntil([this] { return keystroke.pastes == 1; }));
        EXPECT_EQ(toastText(), QString());
    } else {
        // Released without sound: the short-lived notice of its own, then nothing.
        EXPECT_TRUE(toastText().startsWith(u"Can't hear anything from "_s)) << toastText().toStdString();
        clock.advance(std::chrono::milliseconds(2500));
        QCoreApplication::processEvents();
        EXPECT_EQ(toastText(), QString());
    }
    EXPECT_TRUE(waitUntil([] { return ownStreams() == 0; })) << "the microphone stayed open";

    // Long after, nothing is left on screen.
    clock.advance(std::chrono::seconds(97));
    QCoreApplication::processEvents();
    EXPECT_EQ(toastText(), QString());
    EXPECT_FALSE(coordinator->panelPresented());
    ASSERT_FALSE(panelCalls.empty());
    EXPECT_FALSE(panelCalls.back());
}

INSTANTIATE_TEST_SUITE_P(Roads, SilenceNoticeEnds,
                         ::testing::Values(SilenceRoad{"ButtonSpeaksLate", true, true},
                                           SilenceRoad{"ButtonSilentToTheEnd", true, false},
                                           SilenceRoad{"HotkeySpeaksLate", false, true},
                                           SilenceRoad{"HotkeySilentToTheEnd", false, false}),
                         [](const ::testing::TestParamInfo<SilenceRoad>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
