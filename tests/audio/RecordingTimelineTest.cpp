/*
 * Checks how RecordingTimeline turns clock readings into nanosecond offsets within a recording
 * that leaves paused time out. The timeline starts at the clock's reading when it is built, and
 * each resume shifts later readings back by the length of the pause. The tests move the clock by
 * hand and compare offsets, stretch numbers and the room left before a pause. While paused,
 * offset() gives nothing, whereas place() still accepts times from before the pause.
 */
#include "audio/RecordingTimeline.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;

namespace corvane {
namespace {

class RecordingTimelineTest : public ::testing::Test {
protected:
    ManualClock clock;
    // Read just before timeline is built, with the clock standing still, so it equals the
    // timeline's own origin. The order of these three members matters.
    std::uint64_t origin = clock.uptimeNanoseconds();
    RecordingTimeline timeline{clock};
};

TEST_F(RecordingTimelineTest, OffsetsCountFromTheOriginAndNothingBeforeIt)
{
    EXPECT_EQ(timeline.offset(origin), 0u);
    EXPECT_EQ(timeline.offset(origin + 1'500'000'000), 1'500'000'000u);
    EXPECT_EQ(timeline.offset(origin - 1), std::nullopt);
}

// The end of what the recording holds: now while it runs, the pause while paused, paused time left out.
TEST_F(RecordingTimelineTest, EndIsNowOrThePauseWithoutPausedTime)
{
    clock.advance(2s);
    EXPECT_EQ(timeline.end().offset, 2'000'000'000u);
    EXPECT_EQ(timeline.end().stretch, 0u);
    timeline.pause();
    clock.advance(7s);
    EXPECT_EQ(timeline.end().offset, 2'000'000'000u) << "a pause holds the end where it began";
    timeline.resume();
    clock.advance(500ms);
    EXPECT_EQ(timeline.end().offset, 2'500'000'000u);
    EXPECT_EQ(timeline.end().stretch, 1u);
}

TEST_F(RecordingTimelineTest, PauseDropsTimesAndResumeShiftsTheOriginByThePause)
{
    clock.advance(1s);
    timeline.pause();
    clock.advance(10s);
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds()), std::nullopt);
    EXPECT_EQ(timeline.offset(origin + 500'000'000), std::nullopt) << "paused drops every time, also older ones";
    timeline.resume();
    // The clock stands at 11 s and the pause took 10 s, so the offset is 1 s, where the pause
    // began.
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds()), 1'000'000'000u) << "the pause leaves no gap";
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds() + 1'000'000'000), 2'000'000'000u);
}

// What a stream captured before a pause may arrive after it began: placed, with the room left up to the
// pause; each resume opens a new stretch.
TEST_F(RecordingTimelineTest, PlacesKeepTimesBeforeThePauseAndCountStretches)
{
    using Place = RecordingTimeline::Place;
    const auto expectPlace = [this](std::uint64_t at, std::optional<Place> expected) {
        const std::optional<Place> place = timeline.place(at);
        // A failed ASSERT leaves just this lambda, which is enough to keep the lines below from
        // dereferencing an empty place.
        ASSERT_EQ(place.has_value(), expected.has_value()) << at - origin;
        if (expected) {
            EXPECT_EQ(place->offset, expected->offset);
            EXPECT_EQ(place->stretch, expected->stretch);
            EXPECT_EQ(place->room, expected->room);
        }
    };
    // The largest value as room means that no pause limits the piece.
    constexpr std::uint64_t open = std::numeric_limits<std::uint64_t>::max();
    expectPlace(origin + 300, Place{300, 0, open});
    clock.advance(1s);
    timeline.pause();
    // The pause began at 1 s, so a time at 0.4 s has 0.6 s of room. A time exactly at the pause
    // has none and gets no place.
    expectPlace(origin + 400'000'000, Place{400'000'000, 0, 600'000'000});
    expectPlace(origin + 1'000'000'000, std::nullopt);
    EXPECT_EQ(timeline.offset(origin + 400'000'000), std::nullopt) << "the transcriber's view stays paused";
    clock.advance(2s);
    timeline.resume();
    expectPlace(clock.uptimeNanoseconds(), Place{1'000'000'000, 1, open});
    // A pause of no length takes nothing off the offset but still opens a new stretch.
    timeline.pause();
    timeline.resume();
    expectPlace(clock.uptimeNanoseconds(), Place{1'000'000'000, 2, open});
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
    // Six seconds have passed and the pause lasted from 1 s to 6 s, which leaves 1 s. Had the
    // second pause moved the start to 3 s, this would be 3 s.
    EXPECT_EQ(timeline.offset(clock.uptimeNanoseconds()), 1'000'000'000u);
}

}  // namespace
}  // namespace corvane
