#include "NotetakerHarness.h"

#include "audio/AudioDevices.h"
#include "audio/SystemAudioSession.h"
#include "platform/linux/PulsePermissions.h"
#include "support/FakeAudioSystem.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using test::NotetakerHarness;
using State = NotetakerController::State;

// What the live panel's source switches do to the note: the last source on stays on, the choice is
// stored, and only a recording note starts or stops the source at once.
TEST(NotetakerSources, TheSwitchesStoreTheChoiceAndActOnlyWhileRecording)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    h.capture.calls.clear();
    QSignalSpy micChanged(h.controller.get(), &NotetakerController::recordsMicrophoneChanged);

    h.controller->setRecordsMicrophone(false);
    EXPECT_FALSE(h.controller->recordsMicrophone());
    EXPECT_EQ(h.defaults.kind(u"notetaker.microphone"_s), Defaults::Kind::Bool);
    EXPECT_FALSE(h.defaults.boolValue(u"notetaker.microphone"_s, true));
    EXPECT_EQ(h.capture.calls, QStringList{u"mic.stop"_s});

    // The other source is the last one on: refused, nothing stored or stopped.
    h.capture.calls.clear();
    h.controller->setRecordsSystemAudio(false);
    EXPECT_TRUE(h.controller->recordsSystemAudio());
    EXPECT_FALSE(h.defaults.contains(u"notetaker.systemAudio"_s));
    EXPECT_TRUE(h.capture.calls.isEmpty());

    h.controller->setRecordsMicrophone(true);
    h.controller->setRecordsMicrophone(true);  // unchanged: nothing
    EXPECT_EQ(micChanged.count(), 2);
    EXPECT_EQ(h.capture.calls.filter(u"mic.start"_s).size(), 1);

    h.controller->pause(u"Pause"_s);
    h.capture.calls.clear();
    h.controller->setRecordsSystemAudio(false);
    EXPECT_FALSE(h.defaults.boolValue(u"notetaker.systemAudio"_s, true));
    EXPECT_TRUE(h.capture.calls.isEmpty());  // the paused note takes it up on resume
    h.controller->resume();
    EXPECT_TRUE(h.capture.calls.filter(u"system.start"_s).isEmpty());
    h.controller->setRecordsSystemAudio(true);
    EXPECT_EQ(h.capture.calls.filter(u"system.start"_s).size(), 1);
}

TEST(NotetakerSources, TheCallsSideDevicesAndPermissionsComeFromWhatTheShellInstalls)
{
    NotetakerHarness h;
    // Nothing installed: silent and fine, no devices, no settings pane.
    EXPECT_EQ(h.controller->systemAudioPermission(), SystemAudioPermission::Unknown);
    EXPECT_FALSE(h.controller->systemAudioError());
    EXPECT_TRUE(h.controller->inputDevices().isEmpty());
    EXPECT_EQ(h.controller->systemDefaultLabel(), u"System default"_s);
    EXPECT_FALSE(h.controller->canOpenPermissions(Permissions::Pane::AudioCapture));
    EXPECT_FALSE(h.controller->preferredMicrophone().has_value());

    test::FakeAudioSystem audio;
    audio.setReachable(true);
    audio.setInputs({{4, u"alsa_input.usb"_s, u"USB Headset"_s}}, u"alsa_input.usb"_s);
    PulsePermissions permissions(audio);
    SystemAudioSession session(audio, permissions);
    AudioDevices devices(audio);
    QSignalSpy devicesChanged(h.controller.get(), &NotetakerController::inputDevicesChanged);
    QSignalSpy permissionChanged(h.controller.get(), &NotetakerController::systemAudioPermissionChanged);
    h.controller->setAudioDevices(&devices);
    h.controller->setPermissions(&permissions);
    h.controller->setSystemAudioSession(&session);
    session.refreshPermission();
    EXPECT_EQ(h.controller->systemAudioPermission(), SystemAudioPermission::Granted);
    session.refreshPermission();  // the same answer signals nothing more
    EXPECT_EQ(permissionChanged.count(), 1);
    EXPECT_EQ(h.controller->systemDefaultLabel(), u"System default (USB Headset)"_s);
    ASSERT_EQ(h.controller->inputDevices().size(), 1);
    const int before = int(devicesChanged.count());
    audio.setInputs({}, std::nullopt);
    EXPECT_GT(devicesChanged.count(), before);
    EXPECT_TRUE(h.controller->inputDevices().isEmpty());
    // The sound server has no settings pane for its permissions.
    EXPECT_FALSE(h.controller->canOpenPermissions(Permissions::Pane::AudioCapture));

    h.controller->setPreferredMicrophone([] { return std::optional<QString>(u"alsa_input.usb"_s); });
    EXPECT_EQ(h.controller->preferredMicrophone(), NotetakerController::MicrophoneChoice(u"alsa_input.usb"_s));
}

}  // namespace
}  // namespace corvane
