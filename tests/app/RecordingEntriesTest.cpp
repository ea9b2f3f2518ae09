#include "recording/RecordingFixture.h"

#include "app/MenuBarContent.h"
#include "app/RecordingSectionAction.h"
#include "app/TrayIcon.h"
#include "ui/Appearance.h"
#include "ui/ListPage.h"

#include <QDir>

#include <gtest/gtest.h>

// The recording's other ways in: the tray menu's items and the Recording section's action.

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

TEST(TrayRecording, TheMenuStateFollowsTheController)
{
    ControllerRig rig;
    rig.script.hold = true;
    RecordingController& controller = rig.controller();
    controller.setCountdown(3);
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
    commands.setCamera(std::nullopt);
    fillRecording(state, controller);
    EXPECT_FALSE(state.cameraID);
}

TEST(RecordingSection, TheActionStartsAndStopsTheRecording)
{
    ControllerRig rig;
    RecordingController& controller = rig.controller();
    controller.setCountdown(0);
    QWidget* page = recordingSectionPage(controller, nullptr);
    const std::unique_ptr<QWidget> owner(page);
    auto* action = page->findChild<PrimaryAction*>(u"recordingAction"_s);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), u"New recording"_s);
    EXPECT_FALSE(action->stops());
    action->click();
    EXPECT_EQ(rig.kind(), Kind::Configuring);
    EXPECT_EQ(action->text(), u"New recording"_s);
    controller.record();
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.kind(), Kind::Recording);
    EXPECT_EQ(action->text(), u"Stop recording"_s);
    EXPECT_TRUE(action->stops());

    // As a person sees it, in both appearances.
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    page->resize(520, 200);
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        setAppearance(page, appearance);
        QImage image(page->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(appearance == Appearance::Light ? Qt::white : QColor(0x1e, 0x1e, 0x1e));
        page->render(&image, {}, {}, QWidget::DrawChildren);
        const QString name = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        EXPECT_TRUE(image.save(folder + u"/recording-section-"_s + name + u".png"_s));
    }

    action->click();
    EXPECT_EQ(rig.kind(), Kind::Idle);
    EXPECT_EQ(action->text(), u"New recording"_s);
    EXPECT_FALSE(action->stops());
}

}  // namespace
}  // namespace corvane::test
