// The service's timestamp text: the bytes a select writes for a row are formatTimestamp's, and read back.

#include "data/Timestamp.h"

#include <gtest/gtest.h>

namespace corvane::localbackend {
namespace {

TEST(Timestamp, RowTextIsTheFormattedTimeAndReadsBack)
{
    constexpr Micros day = 86'400'000'000;
    const struct {
        Micros time;
        const char* text;  // nullptr: past the four-digit years, only as formatTimestamp writes it
    } cases[] = {
        {0, "1970-01-01T00:00:00.000000Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {1'709'251'199'999'999, "2024-02-29T23:59:59.999999Z"},
        {1'767'261'600'000'001, "2026-01-01T10:00:00.000001Z"},
        {-62'135'596'800'000'000, "0001-01-01T00:00:00.000000Z"},
        {253'402'300'799'999'999, "9999-12-31T23:59:59.999999Z"},
        {253'402'300'800'000'000, nullptr},
        {-62'135'596'800'000'000 - day, nullptr},
    };
    for (const auto& [time, text] : cases) {
        SCOPED_TRACE(time);
        QByteArray out("prefix");
        appendTimestamp(out, time);
        EXPECT_EQ(out, "prefix" + formatTimestamp(time).toUtf8());
        if (text) {
            EXPECT_EQ(formatTimestamp(time), QString::fromLatin1(text));
            EXPECT_EQ(parseTimestamp(QString::fromLatin1(text)), time);
        }
    }
}

}  // namespace
}  // namespace corvane::localbackend
