/*
 * Follows a recording from stop to saved file, then through restarts and the questions asked
 * before deleting or restarting. The tests bring a rig to a running recording, act on the
 * controller, and read the result from the saved paths, the feedback, the panels' log and the
 * shared RecorderScript. While the script's `hold` is unset the fake recorders never wait, so
 * results are checked right after the call. The question table sets `hold` just before a stop, to
 * look at the controller while it is still saving.
 */
#include "recording/RecordingFixture.h"

#include <QRegularExpression>

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

// Selects what startRecording() stores: both voice values set the noScreen mode, and
// VoiceWithCamera also turns the camera on, which makes the file an mp4 instead of an m4a.
enum class Recorder { Screen, Voice, VoiceWithCamera };

struct SaveCase {
    const char* name;
    Recorder recorder;
    bool copies;
    bool saves;
    bool inUserFolder;      // else the fallback folder
    const char* pattern;    // the file's name
    // All the feedback the save gives, in order; an empty list means that it must say nothing.
    QStringList texts;
};

// Brings the rig to a running recording of the kind, saving with the two preferences.
void startRecording(ControllerRig& rig, Recorder recorder, bool copies, bool saves)
{
    // The preferences have to be stored before configuring() builds the controller, which reads
    // them then. On a rig whose controller already exists, these writes alone don't change what it
    // uses.
    rig.defaults.set(u"recording.copy"_s, copies);
    rig.defaults.set(u"recording.download"_s, saves);
    rig.defaults.set(u"recording.folder"_s, rig.userFolder);
    rig.defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(0));
    // A screen recording writes no mode and relies on the default. A rig that has recorded by
    // voice would therefore stay in voice mode.
    if (recorder != Recorder::Screen)
        rig.defaults.set(u"recording.mode"_s, u"noScreen"_s);
    rig.defaults.set(u"recording.camera"_s, recorder == Recorder::VoiceWithCamera);
    rig.configuring().record();
    QCoreApplication::processEvents();
}

// The two preferences act separately: saving decides the folder, copying decides whether a text
// appears. With copy on, the save is silent in either folder; with it off, the text names where
// the file went.
TEST(RecordingSave, FolderNameAndTextByRecorderCopyAndSaveToFolder)
{
    const char* screenName = R"(^Screen Recording \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.mp4$)";
    const SaveCase table[] = {
        {"screen, copy, folder", Recorder::Screen, true, true, true, screenName, {}},
        {"screen, copy, account", Recorder::Screen, true, false, false, screenName, {}},
        {"screen, folder", Recorder::Screen, false, true, true, screenName, {u"Saved to Movies"_s}},
        {"screen, account", Recorder::Screen, false, false, false, screenName, {u"Saved to your account"_s}},
        {"voice, folder", Recorder::Voice, false, true, true, R"(^Recording \d{4}-\d{2}-\d{2} at [\d.]+\.m4a$)",
         {u"Saved to Movies"_s}},
        {"voice with camera, account", Recorder::VoiceWithCamera, false, false, false,
         R"(^Recording \d{4}-\d{2}-\d{2} at [\d.]+\.mp4$)", {u"Saved to your account"_s}},
    };
    for (const SaveCase& row : table) {
        SCOPED_TRACE(row.name);
        ControllerRig rig;
        startRecording(rig, row.recorder, row.copies, row.saves);
        // Stops the row here if the recording never began, instead of letting it fail later on a
        // missing file.
        ASSERT_EQ(rig.kind(), Kind::Recording);
        // Drops whatever was said while starting, so the comparison below sees the save's own
        // texts.
        rig.feedback.clear();
        rig.controller().stop();
        ASSERT_EQ(rig.saved.size(), 1);
        const QFileInfo file(rig.saved.first());
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(file.absolutePath(), QFileInfo(row.inUserFolder ? rig.userFolder : rig.fallbackFolder).absoluteFilePath());
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(row.pattern)).match(file.fileName()).hasMatch())
            << file.fileName().toStdString();
        EXPECT_EQ(rig.feedback, row.texts);
        EXPECT_EQ(rig.kind(), Kind::Idle);
        EXPECT_EQ(rig.closedWithoutSaving, 0);
    }
}

// File names are exact only to the second, so two recordings of the same second ask for one name.
// The later one gets " (2)" before its extension, and the earlier file is not overwritten.
TEST_F(ControllerFixture, ATakenNameGetsACounter)
{
    startRecording(*this, Recorder::Screen, false, true);
    controller().stop();
    // The controller exists by now and has read its settings. Storing the same values again
    // changes nothing, so this call just opens the toolbar and records once more.
    startRecording(*this, Recorder::Screen, false, true);
    controller().stop();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_NE(saved[0], saved[1]);
    EXPECT_TRUE(QFileInfo(saved[1]).fileName().endsWith(u" (2).mp4"_s)) << saved[1].toStdString();
}

TEST(RecordingSave, AFolderThatCannotBeMadeFallsBackToTheAccountsFolder)
{
    for (const bool copies : {false, true}) {
        SCOPED_TRACE(copies);
        ControllerRig rig;
        // Root may write anywhere: a regular file where a folder should be stops it all the same.
        QFile blocker(rig.root.path() + u"/Disk"_s);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Has to be set before startRecording(), which stores it as the folder. Since "Disk" is a
        // file, no folder "Movies" can be made below it.
        rig.userFolder = rig.root.path() + u"/Disk/Movies"_s;
        startRecording(rig, Recorder::Screen, copies, true);
        rig.feedback.clear();
        rig.controller().stop();
        ASSERT_EQ(rig.saved.size(), 1);
        EXPECT_EQ(QFileInfo(rig.saved.first()).absolutePath(), QFileInfo(rig.fallbackFolder).absoluteFilePath());
        // The text names the last part of the refused folder and then the place used instead. With
        // copy on, even this detour goes unmentioned.
        EXPECT_EQ(rig.feedback, copies ? QStringList() : QStringList{u"Couldn't save to Movies. Saved to your account"_s});
    }
}

TEST_F(ControllerFixture, AFailedSaveSavesNothingAndEndsTheRequest)
{
    // Read by the script only when stop() writes, so the recording itself starts normally.
    script.failStop = true;
    recording().stop();
    EXPECT_TRUE(saved.isEmpty());
    // The recorder's own error, "nothing recorded", is not passed on; the user gets the
    // controller's general text.
    EXPECT_EQ(feedback, QStringList{u"Couldn't save the recording"_s});
    EXPECT_EQ(closedWithoutSaving, 1);
    EXPECT_FALSE(controller().hasRecorder());
    EXPECT_EQ(kind(), Kind::Idle);
}

TEST_F(ControllerFixture, RestartStartsAgainOnTheSameTargetWithoutCountdownOrReset)
{
    defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(5));
    RecordingController& subject = configuring();
    subject.record();
    // Runs the whole countdown of 5 seconds, so the first recording is under way before the pause.
    advance(5s);
    subject.pause();
    // Both logs are emptied so that they show the restart alone.
    panels.log.clear();
    script.log.clear();
    subject.restart();
    // "discard." comes before "start": the old recorder has finished before the new one begins, so
    // the two never overlap. The clock isn't advanced after the restart, so a second countdown
    // would leave the state short of Recording.
    EXPECT_EQ(script.log, (QStringList{u"discard"_s, u"discard."_s, u"start"_s, u"start."_s}));
    EXPECT_EQ(script.made, 2);
    EXPECT_EQ(script.startOptions->source, RecordingSource(DisplaySource{1}));
    EXPECT_EQ(kind(), Kind::Recording);
    EXPECT_EQ(panels.log, (QStringList{u"controls"_s, u"controls"_s}));  // nothing hidden, no countdown
    EXPECT_TRUE(subject.target());
    EXPECT_TRUE(feedback.isEmpty());
    EXPECT_EQ(closedWithoutSaving, 0);
}

TEST_F(ControllerFixture, RestartOfAVoiceRecordingStartsANewVoiceRecording)
{
    startRecording(*this, Recorder::Voice, true, false);
    ASSERT_EQ(kind(), Kind::Recording);
    // Compared with the count at this point rather than with a fixed number, because voice
    // recorders made to stand by are counted too.
    const int made = script.voiceMade;
    controller().restart();
    EXPECT_EQ(script.voiceMade, made + 1);
    EXPECT_EQ(kind(), Kind::Recording);
}

// The delete and restart questions. Steps: d askDiscard, r askRestart, k keepRecording, p pause,
// s stop (held), D discard, R restart.
struct QuestionCase {
    // The remaining fields describe the controller right after the last of these steps, while a
    // held stop is still waiting.
    const char* steps;
    Kind kind;
    bool confirmingDiscard;
    bool confirmingRestart;
};

// A question pauses a running recording and remembers that it did. In "dk" the question paused it,
// so keeping resumes it; in "pdk" it was paused already, so keeping leaves it paused.
TEST(RecordingQuestions, PauseWhileAskedAndResumeOnlyWhatRanBefore)
{
    const QuestionCase table[] = {
        {"d", Kind::Paused, true, false},
        {"dk", Kind::Recording, false, false},
        {"pdk", Kind::Paused, false, false},
        {"rk", Kind::Recording, false, false},
        {"prk", Kind::Paused, false, false},
        {"dr", Kind::Paused, true, false},   // the delete question wins
        {"rd", Kind::Paused, true, true},    // both shown, the delete card in front
        {"rdk", Kind::Paused, false, false}, // paused by the first question: no resume
        {"dkk", Kind::Recording, false, false},
        {"dkpk", Kind::Paused, false, false},  // no question: keep does nothing
        {"ds", Kind::Saving, false, false},    // stop closes the delete question at once
        {"rs", Kind::Saving, false, true},     // the restart question stays until the save ends
        {"rsR", Kind::Saving, false, false},   // restart outside a recording still closes its question
        {"dsD", Kind::Saving, false, false},
    };
    for (const QuestionCase& row : table) {
        SCOPED_TRACE(row.steps);
        ControllerRig rig;
        RecordingController& subject = rig.recording();
        for (const char step : std::string_view(row.steps)) {
            switch (step) {
            case 'd': subject.askDiscard(); break;
            case 'r': subject.askRestart(); break;
            case 'k': subject.keepRecording(); break;
            case 'p': subject.pause(); break;
            case 's':
                // Set only here, so the pauses and resumes of earlier steps end at once, while the
                // stop waits and the state remains Saving for the checks below.
                rig.script.hold = true;
                subject.stop();
                break;
            case 'D': subject.discard(); break;
            case 'R': subject.restart(); break;
            }
        }
        EXPECT_EQ(rawValue(subject.state().kind), rawValue(row.kind));
        EXPECT_EQ(subject.confirmingDiscard(), row.confirmingDiscard);
        EXPECT_EQ(subject.confirmingRestart(), row.confirmingRestart);
        // Lets a held save finish. Rows that never stopped are still recording or paused, and the
        // stop() after this ends them. `hold` is false by then, so that stop doesn't wait.
        rig.script.releaseAll();
        subject.stop();
        rig.script.releaseAll();
        EXPECT_TRUE(subject.isIdle());
        EXPECT_FALSE(subject.confirmingDiscard() || subject.confirmingRestart());  // every ending closes both
    }
}

}  // namespace
}  // namespace corvane::test
