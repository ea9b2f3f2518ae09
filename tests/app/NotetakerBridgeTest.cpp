#include "app/NotetakerBridge.h"
#include "notetaker/NotetakerHarness.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The shell's calls reach the real controller: the shortcut begins a note and then shows it, the
// quit ends it, the settings hook is the controller's.
TEST(NotetakerBridge, TheShellsCallsDriveTheController)
{
    test::NotetakerHarness h;
    NotetakerBridge bridge(*h.controller);
    EXPECT_EQ(bridge.state(), NotetakerControl::State::Idle);
    bridge.startOrShow();
    EXPECT_EQ(bridge.state(), NotetakerControl::State::Recording);
    const QString id = h.currentId();
    h.windowCalls.clear();
    bridge.startOrShow();
    EXPECT_EQ(h.currentId(), id);
    EXPECT_EQ(h.windowCalls, (QStringList{u"panel.refreshSize"_s, u"panel.orderFront"_s}));
    h.controller->pause(u"Pause"_s);
    EXPECT_EQ(bridge.state(), NotetakerControl::State::Paused);

    int opened = 0;
    bridge.setOpenSettings([&] { ++opened; });
    h.controller->openSettings();
    EXPECT_EQ(opened, 1);
    bridge.setPreferredMicrophone([] { return std::optional<QString>(u"desk-mic"_s); });
    h.controller->resume();
    EXPECT_EQ(h.capture.calls.filter(u"mic.start"_s).last(), u"mic.start:desk-mic"_s);

    bridge.finishNote(u"app fechou"_s);
    EXPECT_EQ(bridge.state(), NotetakerControl::State::Idle);
    EXPECT_TRUE(h.store->record(id)->endedAt);
}

}  // namespace
}  // namespace corvane
