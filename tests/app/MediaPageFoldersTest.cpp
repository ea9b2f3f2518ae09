/*
 * Checks that the media pages' coordinator answers its two folder questions from different
 * sources: the screenshot folder from the capture engine, the recording folder from the recording
 * controller. The test gives each source its own folder, builds the coordinator, then changes only
 * the recording folder and asks again. An answer remembered from construction, or one source used
 * for both kinds, would fail.
 */
#include "invocation/CoordinatorFixture.h"
#include "recording/RecordingFixture.h"

#include "app/AppMediaPageCoordinator.h"
#include "backend/Sync.h"
#include "invocation/CaptureEngine.h"
#include "sync/FakeSyncRemote.h"

#include <gtest/gtest.h>

// The media pages' download folders: each kind of media goes where its own preferences say.

namespace corvane::test {
namespace {

// A screenshot engine that only answers with its folder.
class FolderCapture final : public CaptureEngine {
public:
    QString captureFolder;

    void setOnFeedback(Feedback) override {}
    void setOnSaved(Saved) override {}
    void reloadPreferences() override {}
    QString folder() const override { return captureFolder; }
    bool savesToFile() const override { return true; }
    void captureArea() override {}
    void captureScreen() override {}
    void captureWindow() override {}
    QCoro::Task<> area() override { co_return; }
    bool isPicking() const override { return false; }
    void cancelPicking() override {}
};

class MediaPageFolders : public CoordinatorFixture {
protected:
    ControllerRig rig;
    FolderCapture capture;
    FakeSyncRemote remote;
    // Declared after remote because members are built in declaration order and destroyed in
    // reverse, so remote exists for as long as this does.
    Sync syncEngine{remote, clock, root.path() + u"/sync.json"_s};
};

TEST_F(MediaPageFolders, RecordingsGoToTheRecordingFolderAndScreenshotsToTheScreenshotFolder)
{
    capture.captureFolder = root.path() + u"/Screenshots"_s;
    RecordingController& controller = rig.controller();
    rig.chosenFolder = root.path() + u"/Movies"_s;
    // The panel's answer is whatever rig.chosenFolder holds at this call, so it has to be set
    // first.
    controller.chooseFolderPanel();
    ASSERT_EQ(controller.folder(), rig.chosenFolder.value());
    captureEngine = &capture;
    recordingEngine = &controller;
    AppMediaPageCoordinator pages(coordinator(), capture, syncEngine, &controller);
    EXPECT_EQ(pages.screenshotFolder(), capture.captureFolder);
    EXPECT_EQ(pages.recordingFolder(), rig.chosenFolder.value());

    // A folder chosen later is the one the page finds.
    rig.chosenFolder = root.path() + u"/Elsewhere"_s;
    controller.chooseFolderPanel();
    // Asked of the same pages object, without rebuilding it.
    EXPECT_EQ(pages.recordingFolder(), rig.chosenFolder.value());
    EXPECT_EQ(pages.screenshotFolder(), capture.captureFolder);
}

}  // namespace
}  // namespace corvane::test
