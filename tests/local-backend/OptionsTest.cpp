// The backend's command line: the limits a test may change, and what they are otherwise.

#include "Options.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::localbackend {
namespace {

TEST(Options, TheRealtimeLimitsAreTenMinutesOfAudioAndTenSecondsForTheCloseUnlessGiven)
{
    QString error;
    // The first element stands for the program's name, as in argv, so the options start at the
    // second.
    const std::optional<Options> plain = Options::parse({u"backend"_s, u"--data"_s, u"d"_s}, &error);
    ASSERT_TRUE(plain.has_value()) << error.toStdString();
    EXPECT_EQ(plain->realtimeSegmentSeconds, 600);
    EXPECT_EQ(plain->realtimeClosingSeconds, 10);

    // The segment limit accepts 1 to 3600, with 0 and 3601 refused just outside. The close timeout
    // is tried at 1 and 600, then refused for 0, for a word and for a missing value.
    const struct {
        QStringList arguments;
        std::optional<int> segment;  // nothing: refused
        std::optional<int> closing;
    } cases[] = {
        {{u"--realtime-segment-limit"_s, u"1"_s, u"--realtime-close-timeout"_s, u"1"_s}, 1, 1},
        {{u"--realtime-segment-limit"_s, u"3600"_s, u"--realtime-close-timeout"_s, u"600"_s}, 3600, 600},
        {{u"--realtime-segment-limit"_s, u"0"_s}, std::nullopt, std::nullopt},
        {{u"--realtime-segment-limit"_s, u"3601"_s}, std::nullopt, std::nullopt},
        {{u"--realtime-close-timeout"_s, u"0"_s}, std::nullopt, std::nullopt},
        {{u"--realtime-close-timeout"_s, u"ten"_s}, std::nullopt, std::nullopt},
        {{u"--realtime-close-timeout"_s}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const std::optional<Options> parsed =
            Options::parse(QStringList{u"backend"_s, u"--data"_s, u"d"_s} + c.arguments, &error);
        // Only the segment decides whether a row expects success, so a row must fill in both
        // numbers or neither: an accepted row without a closing value would dereference an empty
        // optional below. Stopping here on a mismatch also keeps a refused parse from being read.
        ASSERT_EQ(parsed.has_value(), c.segment.has_value()) << error.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->realtimeSegmentSeconds, *c.segment);
            EXPECT_EQ(parsed->realtimeClosingSeconds, *c.closing);
        }
    }
}

}  // namespace
}  // namespace corvane::localbackend
