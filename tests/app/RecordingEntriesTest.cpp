/*
 * Checks the link between the tray menu and a RecordingController in both directions.
 * fillRecording copies the controller's state into a MenuState, which is a snapshot and has to be
 * filled again after each change; connectRecording ties the MenuCommands to the controller, so
 * calling one acts on it directly.
 */
#include "recording/RecordingFixture.h"

#include "app/MenuBarContent.h"
#include "app/TrayIcon.h"


#include <gtest/gtest.h>

// The recording's other way in: the tray menu's items.

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

TEST(TrayRecording, TheMenuStateFollowsTheController)
{
    ControllerRig rig;
    // Holds the start and the save until the script releases them, so that Starting and Saving
    // last long enough to be checked.
    rig.script.hold = true;
    RecordingController& controller = rig.controller();
    controller.setCountdown(3);
    // Fills a new MenuState on each call, so no value from an earlier step can pass a later check.
    const auto menuRecording = [&] {
        MenuState state;
        fillRecording(state, controller);
        return state.recording;
    };
    EXPECT_EQ(menuRecording(), MenuState::Recording::Idle);
    controller.toggle();
    EXPECT_EQ(menuRecording(), MenuState::Recording::Other);  // configuring
    controller.record();
    ASSERT_EQ(rig.kind(), Kind::Countdown);
    EXPECT_EQ(menuRecording(), MenuState::Recording::Countdown);
    // Uses up the whole countdown of 3 set above; the held start then keeps the controller in
    // Starting.
    rig.advance(std::chrono::seconds(3));
    ASSERT_EQ(rig.kind(), Kind::Starting);
    EXPECT_EQ(menuRecording(), MenuState::Recording::Other);
    rig.script.releaseOne();
    ASSERT_EQ(rig.kind(), Kind::Recording);
    EXPECT_EQ(menuRecording(), MenuState::Recording::Recording);

    // The items reach the controller.
    MenuCommands commands;
    connectRecording(commands, controller);
    commands.pauseRecording();
    EXPECT_EQ(rig.kind(), Kind::Paused);
    EXPECT_EQ(menuRecording(), MenuState::Recording::Paused);
    commands.resumeRecording();
    EXPECT_EQ(rig.kind(), Kind::Recording);
    commands.stopRecording();
    EXPECT_EQ(rig.kind(), Kind::Saving);
    EXPECT_EQ(menuRecording(), MenuState::Recording::Other);
    // The held save ends here, and Idle is checked only after the events are processed.
    rig.script.releaseAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.kind(), Kind::Idle);
    EXPECT_EQ(rig.saved.size(), 1);
}

TEST(TrayRecording, ACameraChosenInTheMenuIsStoredWithoutTurningItOn)
{
    ControllerRig rig;
    RecordingController& controller = rig.controller();
    controller.toggle();
    controller.close();  // the cameras are listed once the toolbar has opened
    MenuCommands commands;
    connectRecording(commands, controller);
    commands.setCamera(rig.sideCamera.id);
    EXPECT_EQ(controller.cameraID(), rig.sideCamera.id);
    EXPECT_EQ(rig.defaults.value(u"recording.cameraID"_s).value_or(QVariant()).toString(), rig.sideCamera.id);
    EXPECT_FALSE(controller.camera());

    MenuState state;
    fillRecording(state, controller);
    ASSERT_EQ(state.cameras.size(), 2);
    EXPECT_EQ(state.cameras.at(1).uid, rig.sideCamera.id);
    EXPECT_EQ(state.cameras.at(1).name, u"Side Camera"_s);
    EXPECT_EQ(state.defaultCamera, u"Desk Camera"_s);
    EXPECT_EQ(state.cameraID, rig.sideCamera.id);
    // Reuses the filled state: fillRecording must clear the earlier camera id, not just leave it
    // unset.
    commands.setCamera(std::nullopt);
    fillRecording(state, controller);
    EXPECT_FALSE(state.cameraID);
}

}  // namespace
}  // namespace corvane::test
