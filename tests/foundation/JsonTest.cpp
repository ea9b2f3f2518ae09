/*
 * Pins the text the json functions write and accept, and what JSONValue counts as equal. Encoding,
 * dates and identifiers are compared with literals, while JsonReader is held against QJsonDocument
 * and then driven by hand. A reader keeps its position and its first failure between calls, so the
 * calls have to follow the order of the text. Only finish() at the end tells whether the whole
 * text was good.
 */
#include "foundation/JSONValue.h"
#include "foundation/Json.h"
#include "foundation/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace corvane;

// Compact output has no spaces, leaves the slash unescaped and writes é as its two UTF-8 bytes.
// Pretty output indents by two spaces, puts a space on both sides of the colon and ends without a
// newline.
TEST(Json, EncodesSortedKeysInBothFormats)
{
    const QJsonObject record{{u"zeta"_s, 1}, {u"alpha"_s, QJsonArray{true, u"a/b"_s}}, {u"mid"_s, QJsonObject{}},
                             {u"text"_s, u"line\n\"quoted\" \u00e9"_s}, {u"ratio"_s, 2.5}};
    EXPECT_EQ(json::encode(record, json::Format::Compact),
              QByteArray(R"({"alpha":[true,"a/b"],"mid":{},"ratio":2.5,"text":"line\n\"quoted\" )"
                         "\xc3\xa9"
                         R"(","zeta":1})"));
    EXPECT_EQ(json::encode(QJsonObject{{u"b"_s, 1}, {u"a"_s, QJsonArray{1, 2}}}, json::Format::Pretty),
              QByteArray("{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : 1\n}"));
}

// 2^40 has to come out in full digits, without an exponent, and 0.1 in its short form rather than
// with the digits of its binary approximation.
TEST(Json, WritesWholeNumbersWithoutFraction)
{
    const struct {
        QJsonValue value;
        QByteArray text;
    } cases[] = {
        {QJsonValue(3.0), "3"},
        {QJsonValue(qint64(1) << 40), "1099511627776"},
        {QJsonValue(-0.25), "-0.25"},
        {QJsonValue(0.1), "0.1"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(json::encode(QJsonArray{value}, json::Format::Compact), "[" + text + "]");
}

// Fractions finer than a millisecond are cut, so .123456 gives 123 ms, and .5 means 500 ms. An
// offset is taken off to reach UTC: 12:30 at +02:30 is 10:00Z. Text that is no date, month 13
// included, gives an invalid QDateTime.
TEST(Json, ReadsDatesWithAndWithoutFractionsAndWritesWholeSecondsZ)
{
    const QDateTime expected(QDate(2026, 1, 1), QTime(10, 0, 0), Qt::UTC);
    const struct {
        QString text;
        QDateTime date;
    } cases[] = {
        {u"2026-01-01T10:00:00Z"_s, expected},
        {u"2026-01-01T10:00:00.123Z"_s, expected.addMSecs(123)},
        {u"2026-01-01T10:00:00.123456Z"_s, expected.addMSecs(123)},
        {u"2026-01-01T10:00:00.5+00:00"_s, expected.addMSecs(500)},
        {u"2026-01-01T12:30:00+02:30"_s, expected},
        {u"2026-01-01 10:00:00Z"_s, expected},
        {u"2026-13-01T10:00:00Z"_s, QDateTime()},
        {u"yesterday"_s, QDateTime()},
        {u""_s, QDateTime()},
    };
    for (const auto& [text, date] : cases) {
        SCOPED_TRACE(text.toStdString());
        const QDateTime parsed = json::parseDate(text);
        EXPECT_EQ(parsed.isValid(), date.isValid());
        // An invalid date has no meaningful epoch value, so for those only validity is compared.
        if (date.isValid()) {
            EXPECT_EQ(parsed.toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
        }
    }
    // The 987 ms are dropped, not rounded up to the next second.
    EXPECT_EQ(json::formatDate(expected.addMSecs(987)), u"2026-01-01T10:00:00Z"_s);
    // The zone is 3600 seconds ahead of UTC, so 01:02:03 there is written as 00:02:03Z.
    EXPECT_EQ(json::formatDate(QDateTime(QDate(2026, 6, 1), QTime(1, 2, 3), QTimeZone(3600))), u"2026-06-01T00:02:03Z"_s);
}

TEST(Json, IdentifiersAreUpperCaseUuids)
{
    const QString id = json::newIdentifier();
    // 32 hex digits and 4 hyphens: the form without braces, the only one normalizeIdentifier
    // accepts below. Refused text gives an empty string.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_NE(id, json::newIdentifier());
    EXPECT_EQ(json::normalizeIdentifier(u"6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f"_s), u"6F1C2D3E-4A5B-4C6D-8E7F-0A1B2C3D4E5F"_s);
    EXPECT_EQ(json::normalizeIdentifier(u"{6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f}"_s), QString());
    EXPECT_EQ(json::normalizeIdentifier(u"../etc/passwd"_s), QString());
}

// Equality has no tolerance, so 2 and 2.0000001 differ, and it keeps types apart: 1 is not true,
// "1" is not 1, and null, an empty array and an empty object all differ. Looking up an absent key
// gives null.
TEST(JSONValue, RoundTripsAndComparesExactly)
{
    const QJsonObject source{{u"name"_s, u"Ann"_s}, {u"count"_s, 2}, {u"flags"_s, QJsonArray{true, QJsonValue()}},
                             {u"nested"_s, QJsonObject{{u"x"_s, 1.5}}}};
    const JSONValue value = JSONValue::fromJson(source);
    EXPECT_EQ(value.toJson(), QJsonValue(source));
    EXPECT_EQ(value[u"name"_s].stringValue(), u"Ann"_s);
    EXPECT_EQ(value[u"nested"_s][u"x"_s].numberValue(), 1.5);
    EXPECT_TRUE(value[u"absent"_s].isNull());

    EXPECT_EQ(value, JSONValue::fromJson(source));
    QJsonObject changed = source;
    changed.insert(u"count"_s, 2.0000001);
    EXPECT_NE(value, JSONValue::fromJson(changed));
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue(u"1"_s), JSONValue(1));
    EXPECT_NE(JSONValue(), JSONValue(JSONValue::Object{}));
    EXPECT_NE(JSONValue(JSONValue::Array{}), JSONValue(JSONValue::Object{}));
}

// The reader takes and refuses what QJsonDocument does, and gives the same values.
TEST(JsonReader, AgreesWithTheDocumentParser)
{
    // The two sides of the nesting limit: 1024 arrays within each other are read, 1025 are
    // refused.
    const QByteArray deep = QByteArray(1025, '[') + QByteArray(1025, ']');
    const QByteArray deepEnough = QByteArray(1024, '[') + QByteArray(1024, ']');
    // The table holds no expected results; QJsonDocument decides each text. Some odd ones pass in
    // both parsers, such as an unknown escape, raw control characters, "1." and ".5". 1e-999 sinks
    // to zero and is taken, while 1e999 overflows and is refused. The late byte strings are
    // malformed UTF-8: a broken sequence, a stray byte, an encoded surrogate and an overlong NUL.
    const QByteArray cases[] = {
        R"({"a" : 1, "b" : [true, false, null, -0.5, 2e3, 1E-2], "c" : {"d" : "e"}})",
        R"([])",
        R"({})",
        " \t\r\n[1]\n ",
        R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00"])",
        "[\"caf\xc3\xa9\", \"\xf0\x9f\x98\x80\"]",
        R"({"a" : 1, "a" : 2})",
        R"(["an unknown \x escape"])",
        "[\"raw\tcontrol\ncharacters\x01\"]",
        R"([123456789012, -9007199254740993, 0, -0, 1., .5, -.5, 1e-999])",
        deepEnough,
        // Refused:
        R"({"a" : 1)",
        R"({"a" : 1}})",
        R"({"a" : 1} x)",
        R"([1,])",
        R"([,1])",
        R"({"a" 1})",
        R"({a : 1})",
        R"([01])",
        R"([1e])",
        R"([+1])",
        R"([1e999])",
        R"([-1e999])",
        R"([tru])",
        R"(["unclosed)",
        R"(["\u12"])",
        "[\"\\\xc3\xa9\"]",
        "[\"\xc3\x28\"]",
        "[\"\xff\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xc0\x80\"]",
        "",
        deep,
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.left(80).toStdString());
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        json::JsonReader reader(text);
        const std::optional<QJsonValue> read = reader.value();
        // A value alone is not enough: {"a" : 1}} yields a good object first, and only finish()
        // notices the brace left over.
        const bool whole = read && reader.finish();
        ASSERT_EQ(whole, error.error == QJsonParseError::NoError) << reader.error().toStdString();
        if (whole) {
            EXPECT_EQ(*read, document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
        } else {
            EXPECT_FALSE(reader.error().isEmpty());
        }
    }
}

// Read entry by entry: an object's keys and an array's elements in order, then the end.
TEST(JsonReader, ReadsAnObjectAndItsArrayPieceByPiece)
{
    const QByteArray text = R"({"name" : "n", "items" : [{"x" : 1}, {"x" : 2}], "empty" : [], "after" : true})";
    json::JsonReader reader(text);
    ASSERT_TRUE(reader.beginObject());
    QStringList keys;
    QList<double> xs;
    // nextKey() gives nothing both at the end of the object and after a failure, so the loop may
    // end either way and finish() below tells which.
    while (const std::optional<QString> key = reader.nextKey()) {
        keys << *key;
        // nextIs() only looks ahead; beginArray() still has to take the bracket.
        if (reader.nextIs('[')) {
            ASSERT_TRUE(reader.beginArray());
            while (reader.nextElement())
                xs << reader.value()->toObject().value(u"x"_s).toDouble();
        } else {
            // The value is not used but must be read, so that the reader stands behind it when the
            // next key is asked for.
            ASSERT_TRUE(reader.value());
        }
    }
    EXPECT_TRUE(reader.finish()) << reader.error().toStdString();
    EXPECT_EQ(keys, (QStringList{u"name"_s, u"items"_s, u"empty"_s, u"after"_s}));
    EXPECT_EQ(xs, (QList<double>{1, 2}));

    json::JsonReader missingComma(R"({"a" : [] "b" : 1})");
    ASSERT_TRUE(missingComma.beginObject());
    ASSERT_EQ(missingComma.nextKey(), u"a"_s);
    ASSERT_TRUE(missingComma.beginArray());
    // False here is just the end of the empty array. The missing comma shows at the next key,
    // where failed() sets the error apart from the end of the object.
    EXPECT_FALSE(missingComma.nextElement());
    EXPECT_FALSE(missingComma.nextKey());
    EXPECT_TRUE(missingComma.failed());
    EXPECT_FALSE(missingComma.finish());
}
