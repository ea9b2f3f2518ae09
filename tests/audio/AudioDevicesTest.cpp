/*
 * Tests the conversion of event timestamps to nanoseconds, and the queries AudioDevices answers
 * about inputs. The device tests run on a fake audio system: each sets its inputs, default and
 * recording streams, then reads the result back through AudioDevices.
 */
#include "audio/AudioDevices.h"
#include "audio/EventTime.h"
#include "support/FakeAudioSystem.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(EventTime, KeepsTheFirstPlausibleReadingOfAnEventTimestamp)
{
    // A timestamp may be in milliseconds or nanoseconds, and a reading counts only if it is not in
    // the future and less than 5 s old. 3'599'000 ms is 3599 s, 1 s before now, so it is kept;
    // 3'594'000 ms is 6 s old, and as nanoseconds it is almost an hour old, so now is returned.
    constexpr std::uint64_t now = 3'600'000'000'000;  // an hour of uptime, in ns
    const struct {
        const char* what;
        std::uint64_t timestamp;
        std::uint64_t expected;
    } cases[] = {
        {"X milliseconds of 1 s ago", 3'599'000, 3'599'000'000'000},
        {"X milliseconds of now", 3'600'000, now},
        {"nanoseconds of 2 s ago: as milliseconds it lies in the future", now - 2'000'000'000, now - 2'000'000'000},
        {"nanoseconds just under 5 s old", now - 4'999'999'999, now - 4'999'999'999},
        {"nanoseconds exactly 5 s old", now - 5'000'000'000, now},
        {"milliseconds 6 s old", 3'594'000, now},
        {"zero", 0, now},
        {"in the future both ways", now + 1, now},
        {"too large to be milliseconds", UINT64_MAX, now},
    };
    for (const auto& [what, timestamp, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(EventTime::nanosFromEventTimestamp(timestamp, now), expected);
    }
}

TEST(EventTime, ZeroMeansNowEvenRightAfterBoot)
{
    // Zero has no special case: at 1 s of uptime it is 1 s old and kept, at 6 s it is too old and
    // gives way to now.
    EXPECT_EQ(EventTime::nanosFromEventTimestamp(0, 1'000'000'000), 0u) << "0 ms is plausible 1 s after boot";
    EXPECT_EQ(EventTime::nanosFromEventTimestamp(0, 6'000'000'000), 6'000'000'000u);
    EXPECT_EQ(EventTime::nanosFromHostTime(42), 42u);
}

class AudioDevicesTest : public ::testing::Test {
protected:
    // Declared before devices, which is constructed from it and must be destroyed first.
    test::FakeAudioSystem system;
    AudioDevices devices{system};
    const AudioInputDevice builtIn{1, u"builtin"_s, u"Built-in"_s};
    const AudioInputDevice usb{2, u"usb"_s, u"USB Microphone"_s};
};

TEST_F(AudioDevicesTest, LabelNamesTheDefaultOnlyWhenItIsAnInput)
{
    system.setInputs({builtIn, usb}, usb.uid);
    EXPECT_EQ(devices.defaultInput(), usb);
    EXPECT_EQ(devices.systemDefaultLabel(), u"System default (USB Microphone)"_s);

    system.setInputs({builtIn}, usb.uid);  // unplugged between the two reads
    EXPECT_EQ(devices.defaultInput(), std::nullopt);
    EXPECT_EQ(devices.systemDefaultLabel(), u"System default"_s);
}

TEST_F(AudioDevicesTest, ObservesListAndDefaultChanges)
{
    int calls = 0;
    devices.observeChanges([&calls] { ++calls; });
    system.setInputs({builtIn}, builtIn.uid);
    // Both the list and the default change here, yet one call is expected, not two.
    system.setInputs({builtIn, usb}, usb.uid);
    EXPECT_EQ(calls, 2);
}

TEST_F(AudioDevicesTest, InputUsedByAProcessIsItsFirstStreamOnAnInputDevice)
{
    system.setInputs({builtIn, usb}, builtIn.uid);
    system.setRecorders({
        {10, 99, 500, u"call"_s, u"Call"_s},  // a device that is no longer listed
        {11, usb.id, 500, u"call"_s, u"Call"_s},
        {12, builtIn.id, 500, u"call"_s, u"Call"_s},
        {13, builtIn.id, 600, u"other"_s, u"Other"_s},
    });
    // Stream 10 is passed over because device 99 is not listed, and stream 11 comes before 12, so
    // the USB microphone wins although the default is the built-in one.
    EXPECT_EQ(devices.input(500), usb);
    EXPECT_EQ(devices.input(600), builtIn);
    // A process without a stream gets no device, not the default.
    EXPECT_EQ(devices.input(700), std::nullopt);
}

}  // namespace
}  // namespace corvane
