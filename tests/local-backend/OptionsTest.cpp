// The backend's command line: the limits a test may change, and what they are otherwise.

#include "Options.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::localbackend {
namespace {

TEST(Options, TheRealtimeLimitsAreTenMinutesOfAudioAndTenSecondsForTheCloseUnlessGiven)
{
    QString error;
    const std::optional<Options> plain = Options::parse({u"backend"_s, u"--data"_s, u"d"_s}, &error);
    ASSERT_TRUE(plain.has_value()) << error.toStdString();
    EXPECT_EQ(plain->realtimeSegmentSeconds, 600);
    EXPECT_EQ(plain->realtimeClosingSeconds, 10);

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
        ASSERT_EQ(parsed.has_value(), c.segment.has_value()) << error.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->realtimeSegmentSeconds, *c.segment);
            EXPECT_EQ(parsed->realtimeClosingSeconds, *c.closing);
        }
    }
}

TEST(Options, AReceivedRecordingWaitsFiveSecondsForAWorkerUnlessGiven)
{
    QString error;
    const std::optional<Options> plain = Options::parse({u"backend"_s, u"--data"_s, u"d"_s}, &error);
    ASSERT_TRUE(plain.has_value()) << error.toStdString();
    EXPECT_EQ(plain->receivedWaitSeconds, 5);
    const struct {
        QString given;
        std::optional<int> wait;  // nothing: refused
    } cases[] = {{u"1"_s, 1}, {u"600"_s, 600}, {u"86400"_s, 86400}, {u"0"_s, std::nullopt}, {u"86401"_s, std::nullopt},
                 {u"soon"_s, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        const std::optional<Options> parsed =
            Options::parse({u"backend"_s, u"--data"_s, u"d"_s, u"--received-wait"_s, c.given}, &error);
        ASSERT_EQ(parsed.has_value(), c.wait.has_value()) << error.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->receivedWaitSeconds, *c.wait);
        }
    }
}

}  // namespace
}  // namespace corvane::localbackend
