#include "audio/RecordingTimeline.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace corvane {
namespace {

class RecordingTimelineTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::uint64_t origin = clock.uptimeNanoseconds();
    RecordingTimeline timeline{clock};
};

TEST_F(RecordingTimelineTest, OffsetsCountFromTheOriginAndNothingBeforeIt)
{
    EXPECT_EQ(timeline.offset(origin), 0u);
    EXPECT_EQ(timeline.offset(origin + 1'500'000'000), 1'500'000'000u);
    EXPECT_EQ(timeline.offset(origin - 1), std::nullopt);
}

TEST_F(RecordingTimelineTest, PauseDropsTimesAndResumeShiftsTheOriginByThePause)
{
    clock.advance(1s);
    timeline.pause();
    clock.advance(10s);
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds()), std::nullopt);
    EXPECT_EQ(timeline.offset(origin + 500'000'000), std::nullopt) << "paused drops every time, also older ones";
    timeline.resume();
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds()), 1'000'000'000u) << "the pause leaves no gap";
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds() + 1'000'000'000), 2'000'000'000u);
}

TEST_F(RecordingTimelineTest, SecondPauseKeepsTheFirstAndResumeWithoutPauseDoesNothing)
{
    timeline.resume();
    EXPECT_EQ(timeline.offset(origin), 0u);

    clock.advance(1s);
    timeline.pause();
    clock.advance(2s);
    timeline.pause();  // must not move the start of the pause
    clock.advance(3s);
    timeline.resume();
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds()), 1'000'000'000u);
}

}  // namespace
}  // namespace corvane
