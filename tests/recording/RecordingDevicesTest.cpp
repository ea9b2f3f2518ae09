#include "recording/RecordingFixture.h"

#include "audio/MicCapture.h"

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

// Steps: o open, c close, m microphone off, M microphone on, s system audio off, v voice-only,
// w window mode, r record (counts down), e Escape, x record with no countdown, t stop.
struct StandbyCase {
    const char* steps;
    bool warm;        // the warm-up microphone captures
    bool standby;     // a voice-only recorder stands by
    int recorders;    // voice-only recorders made so far
};

TEST(RecordingStandby, WarmUpAndStandbyFollowModeSourcesAndState)
{
    const StandbyCase table[] = {
        {"o", true, false, 0},
        {"om", false, false, 0},
        {"omM", true, false, 0},
        {"ov", false, true, 1},
        {"ovs", false, true, 1},   // synced, not made again
        {"ovw", true, false, 1},   // window mode: the standby goes, the microphone warms
        {"ovc", false, false, 1},
        {"oc", false, false, 0},
        {"ovr", false, true, 1},   // the countdown keeps it ready
        {"ovre", false, true, 1},  // and so does its cancel
        {"ovx", false, false, 1},  // the start took it over as its recorder
        {"ox", true, false, 0},    // a screen recording keeps the microphone warm
        {"oxt", false, false, 0},
    };
    for (const StandbyCase& row : table) {
        SCOPED_TRACE(row.steps);
        ControllerRig rig;
        RecordingController& subject = rig.controller();
        for (const char step : std::string_view(row.steps)) {
            switch (step) {
            case 'o': subject.toggle(); break;
            case 'c': subject.close(); break;
            case 'm': subject.setMicrophone(false); break;
            case 'M': subject.setMicrophone(true); break;
            case 's': subject.setSystemAudio(false); break;
            case 'v': subject.choose(RecordingMode::NoScreen); break;
            case 'w': subject.choose(RecordingMode::Window); break;
            case 'r': subject.record(); break;
            case 'e': subject.escape(); break;
            case 'x':
                subject.setCountdown(0);
                subject.record();
                break;
            case 't': subject.stop(); break;
            }
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(subject.isMicrophoneWarm(), row.warm);
        EXPECT_EQ(subject.warmupMicrophone().isCapturing(), row.warm);
        EXPECT_EQ(subject.standby() != nullptr, row.standby);
        EXPECT_EQ(rig.script.voiceMade, row.recorders);
        if (row.standby) {
            ASSERT_TRUE(rig.script.synced);
            EXPECT_EQ(rig.script.synced->systemAudio, std::string_view(row.steps).find('s') == std::string_view::npos);
            EXPECT_TRUE(rig.script.synced->microphone);
        }
    }
}

TEST_F(ControllerFixture, ReopeningRestoresTheApplicationsMicrophone)
{
    applicationMicrophone = headset.uid;
    RecordingController& subject = configuring();
    EXPECT_EQ(subject.microphoneUID(), headset.uid);
    EXPECT_EQ(subject.inputDevices().size(), 2);
    ASSERT_TRUE(subject.warmupMicrophone().device());
    EXPECT_EQ(subject.warmupMicrophone().device()->uid, headset.uid);

    subject.setMicrophone(false);
    subject.selectMicrophone(deskMic.uid);  // the toolbar's menu: that device, and the microphone on
    EXPECT_TRUE(subject.microphone());
    EXPECT_EQ(subject.microphoneUID(), deskMic.uid);
    EXPECT_EQ(subject.warmupMicrophone().device()->uid, deskMic.uid);

    subject.close();
    subject.toggle();
    EXPECT_EQ(subject.microphoneUID(), headset.uid);
}

TEST_F(ControllerFixture, ACameraThatWillNotShowTurnsItselfOffInMemoryWithItsReason)
{
    cameras.refused.insert(deskCamera.id);
    cameras.breakCamera(sideCamera.id);
    const struct {
        std::optional<QString> camera;
        QString text;
    } table[] = {
        {deskCamera.id, u"Corvane may not open the camera: add your user to the video group, then try again"_s},
        {sideCamera.id, u"Couldn't start the camera"_s},
    };
    RecordingController& subject = configuring();
    for (const auto& row : table) {
        SCOPED_TRACE(row.text.toStdString());
        feedback.clear();
        subject.setCameraID(row.camera);
        ASSERT_TRUE(waitUntil([&] { return !feedback.isEmpty(); }));
        EXPECT_EQ(feedback, QStringList{row.text});
        EXPECT_FALSE(subject.camera());
        EXPECT_TRUE(defaults.boolValue(u"recording.camera"_s));  // the next toolbar tries again
        EXPECT_EQ(defaults.string(u"recording.cameraID"_s), *row.camera);
        EXPECT_FALSE(bubble.windowID());
    }
}

TEST_F(ControllerFixture, TheCameraSwitchShowsAndHidesTheBubbleOnlyWhileConfiguring)
{
    RecordingController& subject = controller();
    subject.setCamera(true);  // the settings page: no bubble
    QCoreApplication::processEvents();
    EXPECT_FALSE(bubble.windowID());
    subject.toggle();
    ASSERT_TRUE(waitUntil([this] { return bubble.windowID().has_value(); }));
    EXPECT_EQ(cameras.running(), deskCamera.id);
    subject.setCamera(false);
    EXPECT_FALSE(bubble.windowID());
    subject.setCamera(true);
    ASSERT_TRUE(waitUntil([this] { return bubble.windowID().has_value(); }));
    subject.close();
    EXPECT_FALSE(bubble.windowID());
}

TEST_F(ControllerFixture, CamerasFollowPlugAndUnplug)
{
    RecordingController& subject = controller();
    subject.watchCameras();
    EXPECT_EQ(subject.cameras().size(), 2);
    cameras.list = {sideCamera};
    cameras.defaultCamera = sideCamera;
    Q_EMIT cameras.camerasChanged();
    EXPECT_EQ(subject.cameras(), QList<Camera>{sideCamera});
    EXPECT_EQ(subject.defaultCamera(), sideCamera);
}

}  // namespace
}  // namespace corvane::test
