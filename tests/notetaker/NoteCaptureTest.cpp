// The controller's capture members over the desktop's own note capture on the fake sound server: the
// source preferences, which microphone a note records and how its label names the call's own input.

#include "notetaker/NoteCaptureHarness.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

enum class NoteState { Recording, Paused, Idle };

NotetakerController::State controllerState(NoteState state)
{
    switch (state) {
    case NoteState::Recording: return NotetakerController::State::Recording;
    case NoteState::Paused: return NotetakerController::State::Paused;
    case NoteState::Idle: break;
    }
    return NotetakerController::State::Idle;
}

void bring(NotetakerController& controller, NoteState state)
{
    if (state == NoteState::Idle)
        return;
    controller.begin(std::nullopt);
    if (state == NoteState::Paused)
        controller.pause(u"Pause"_s);
}

// Every source setter in every state, with the other source on or off: what is stored, which streams
// are open afterwards and what the log says.
TEST(NoteCapture, SourceSettersStoreAndActOnlyWhileRecording)
{
    const struct {
        bool microphone;  // else the call's sound
        const char* key;
        const char* logName;
    } sources[] = {{true, "notetaker.microphone", "notetaker: mic "},
                   {false, "notetaker.systemAudio", "notetaker: Áudio do Sistema "}};
    for (const auto& source : sources) {
        for (const bool on : {true, false}) {
            for (const NoteState state : {NoteState::Recording, NoteState::Paused, NoteState::Idle}) {
                for (const bool otherOn : {true, false}) {
                    const QString key = QLatin1String(source.key);
                    const QString otherKey =
                        source.microphone ? u"notetaker.systemAudio"_s : u"notetaker.microphone"_s;
                    SCOPED_TRACE(QStringLiteral("%1 %2, state %3, other %4")
                                     .arg(key, on ? u"on"_s : u"off"_s)
                                     .arg(int(state))
                                     .arg(otherOn ? u"on"_s : u"off"_s)
                                     .toStdString());
                    // Turning on a source that is off while the other is off too: both off is no
                    // state the controller can be in. Turning the last one off is the refused row.
                    if (on && !otherOn)
                        continue;
                    NoteCaptureHarness h(nullptr, [&](Defaults& d) {
                        d.set(key, !on);
                        d.set(otherKey, otherOn);
                    });
                    bring(*h.controller, state);
                    h.settle();
                    const int inputsBefore = h.openInputs();
                    const int capturesBefore = h.openOutputCaptures();
                    const int logsBefore = h.notetakerLogs().size();

                    if (source.microphone)
                        h.controller->setRecordsMicrophone(on);
                    else
                        h.controller->setRecordsSystemAudio(on);
                    h.settle();

                    ASSERT_EQ(h.controller->state(), controllerState(state));
                    const bool refused = !on && !otherOn;
                    const bool value = source.microphone ? h.controller->recordsMicrophone()
                                                         : h.controller->recordsSystemAudio();
                    EXPECT_EQ(value, refused ? !on : on);
                    EXPECT_EQ(h.defaults.boolValue(key, on), refused ? !on : on);
                    const bool acts = !refused && state == NoteState::Recording;
                    const int expectedInputs = source.microphone && acts ? (on ? 1 : 0) : inputsBefore;
                    const int expectedCaptures = !source.microphone && acts ? (on ? 1 : 0) : capturesBefore;
                    EXPECT_EQ(h.openInputs(), expectedInputs);
                    EXPECT_EQ(h.openOutputCaptures(), expectedCaptures);
                    const QStringList added = h.notetakerLogs().mid(logsBefore);
                    if (source.microphone && acts && on) {
                        // Starting the microphone names it first.
                        EXPECT_EQ(added, (QStringList{u"notetaker: mic Built-in Mic"_s, u"notetaker: mic ligado"_s}));
                    } else if (acts) {
                        EXPECT_EQ(added, QStringList{QString::fromUtf8(source.logName) + (on ? u"ligado"_s : u"desligado"_s)});
                    } else {
                        EXPECT_EQ(added, QStringList{});
                    }
                    // While paused or idle a source turned on starts with the next resume or note.
                    if (!refused && on && state != NoteState::Recording) {
                        if (state == NoteState::Paused)
                            h.controller->resume();
                        else
                            h.controller->begin(std::nullopt);
                        h.settle();
                        EXPECT_EQ(source.microphone ? h.openInputs() : h.openOutputCaptures(), 1);
                    }
                }
            }
        }
    }
}

// A value equal to the one held stores nothing, except live transcription, which always stores.
TEST(NoteCapture, AnUnchangedSourceStoresNothingButLiveTranscriptionAlwaysStores)
{
    NoteCaptureHarness h;
    h.controller->setRecordsMicrophone(true);
    h.controller->setRecordsSystemAudio(true);
    EXPECT_FALSE(h.defaults.contains(u"notetaker.microphone"_s));
    EXPECT_FALSE(h.defaults.contains(u"notetaker.systemAudio"_s));

    h.controller->setTranscribesLive(true);
    EXPECT_EQ(h.defaults.kind(u"notetaker.transcribeLive"_s), Defaults::Kind::Bool);
    EXPECT_TRUE(h.defaults.boolValue(u"notetaker.transcribeLive"_s, false));

    // Turning live transcription off during a note leaves the note as it began.
    h.controller->begin(std::nullopt);
    h.controller->setTranscribesLive(false);
    EXPECT_FALSE(h.defaults.boolValue(u"notetaker.transcribeLive"_s, true));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
}

// Which input a note records: its own choice when it has one (none is the system default, not "no
// choice"), else the application's, else the default; an absent device falls back to the default.
TEST(NoteCapture, TheWantedMicrophoneIsTheNotesChoiceThenTheApplicationsThenTheDefault)
{
    using Choice = NotetakerController::MicrophoneChoice;
    const AudioInputDevice& builtIn = NoteCaptureHarness::builtIn;
    const struct {
        const char* name;
        std::optional<Choice> note;  // none: left unset
        bool applicationNamesUsb;
        AudioInputDevice recorded;
    } rows[] = {
        {"unset, application names a device", std::nullopt, true, NoteCaptureHarness::usb},
        {"unset, application has none", std::nullopt, false, builtIn},
        {"set to none, application names a device", Choice(std::in_place), true, builtIn},
        {"set to none, application has none", Choice(std::in_place), false, builtIn},
        {"set to a device, application names another", Choice(u"headset"_s), true, NoteCaptureHarness::headset},
        {"set to a device, application has none", Choice(u"headset"_s), false, NoteCaptureHarness::headset},
        {"set to a missing device, application names another", Choice(u"gone"_s), true, builtIn},
        {"set to a missing device, application has none", Choice(u"gone"_s), false, builtIn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NoteCaptureHarness h;
        if (row.applicationNamesUsb)
            h.controller->setPreferredMicrophone([] { return std::optional<QString>(u"usb"_s); });
        h.controller->begin(std::nullopt);
        if (row.note) {
            // Chosen while recording: the running capture moves to it.
            h.controller->setNoteMicrophone(**row.note);
            EXPECT_EQ(h.notetakerLogs().last(),
                      u"notetaker: mic da nota trocado pra "_s + (*row.note)->value_or(u"padrão do sistema"_s));
        }
        h.settle();
        EXPECT_EQ(h.openInputs(), 1);
        EXPECT_EQ(h.openMicrophone(), row.recorded);
        EXPECT_EQ(h.controller->micName(), row.recorded.name);

        // The same after a pause: the choice is kept through it and used again at resume.
        h.controller->pause(u"Pause"_s);
        EXPECT_EQ(h.openInputs(), 0);
        h.controller->resume();
        h.settle();
        EXPECT_EQ(h.openMicrophone(), row.recorded);
    }
}

// Chosen while paused, a microphone is only kept; it opens at resume.
TEST(NoteCapture, AMicrophoneChosenWhilePausedOpensAtResume)
{
    NoteCaptureHarness h;
    h.controller->begin(std::nullopt);
    h.controller->pause(u"Pause"_s);
    h.controller->setNoteMicrophone(u"usb"_s);
    EXPECT_EQ(h.openInputs(), 0);
    EXPECT_FALSE(h.notetakerLogs().last().startsWith(u"notetaker: mic da nota"_s));
    h.controller->resume();
    EXPECT_EQ(h.openMicrophone(), NoteCaptureHarness::usb);
}

// The label: the device's name, and what the call's own process records from when it is known.
TEST(NoteCapture, TheMicrophoneLabelComparesTheCallsInputOnTheServer)
{
    const MeetingDetector::Meeting call{u"Zoom"_s, u"zoom"_s, QDateTime::currentDateTimeUtc(),
                                        SystemAudioCapture::AppFilter{u"zoom"_s, 4242}};
    MeetingDetector::Meeting withoutPid = call;
    withoutPid.audio->pid.reset();
    const auto recorder = [](std::int32_t pid, std::uint32_t device) {
        return AudioSystem::Recorder{50, device, pid, u"zoom"_s, u"Zoom"_s};
    };
    const struct {
        const char* name;
        std::optional<MeetingDetector::Meeting> meeting;
        QList<AudioSystem::Recorder> recorders;
        QString source;
    } rows[] = {
        {"no meeting", std::nullopt, {recorder(4242, 3)}, u"Built-in Mic"_s},
        {"a filter without a pid", withoutPid, {recorder(4242, 3)}, u"Built-in Mic"_s},
        {"a pid that records nothing", call, {recorder(777, 3)}, u"Built-in Mic"_s},
        {"the same device", call, {recorder(4242, 3)}, u"Built-in Mic · same mic as the call"_s},
        {"another device", call, {recorder(4242, 7)}, u"Built-in Mic · call uses USB Mic"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NoteCaptureHarness h;
        h.audio.setRecorders(row.recorders);
        h.controller->begin(row.meeting);
        EXPECT_EQ(h.controller->micSource(), row.source);
        EXPECT_TRUE(h.notetakerLogs().contains(u"notetaker: mic "_s + row.source));
    }
}

// With no input device at all the note still runs, and the log says so.
TEST(NoteCapture, WithoutAnyInputTheNoteRecordsTheCallAlone)
{
    NoteCaptureHarness h;
    h.audio.setInputs({}, std::nullopt);
    h.controller->begin(std::nullopt);
    h.settle();
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
    EXPECT_FALSE(h.controller->micSource());
    EXPECT_FALSE(h.controller->micName());
    EXPECT_TRUE(h.notetakerLogs().contains(u"notetaker: mic nenhum"_s));
    EXPECT_EQ(h.openOutputCaptures(), 1);
}

// A note's streams ask the server for long reads, also once reopened after a pause; a capture that
// asks nothing (a dictation's microphone) keeps the server's short default.
TEST(NoteCapture, TheNotesStreamsAskForLongReads)
{
    NoteCaptureHarness h;
    MicCapture dictation(h.audio);
    dictation.start();
    h.controller->begin(std::nullopt);
    h.settle();
    h.controller->pause(u"Pause"_s);
    h.controller->resume();
    h.settle();
    const auto& streams = h.audio.streams();
    ASSERT_FALSE(streams.empty());
    EXPECT_TRUE(streams.front()->isInput);
    EXPECT_EQ(streams.front()->callbacks.readInterval, std::chrono::milliseconds::zero()) << "the dictation's";
    int inputs = 0;
    int outputs = 0;
    for (std::size_t i = 1; i < streams.size(); ++i) {
        ++(streams[i]->isInput ? inputs : outputs);
        EXPECT_EQ(streams[i]->callbacks.readInterval, LiveNoteCapture::readInterval);
    }
    EXPECT_EQ(inputs, 2) << "the note's microphone, opened again at resume";
    EXPECT_EQ(outputs, 2);
}

}  // namespace
}  // namespace corvane::test
