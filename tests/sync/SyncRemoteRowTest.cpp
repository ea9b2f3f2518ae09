// Pulled rows: how a row of the page decodes, and the bytes its data reaches a store as.

#include "backend/SyncJson.h"
#include "backend/SyncRemoteRow.h"
#include "foundation/JSONValue.h"
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Two steps that a pulled row goes through are checked on tables of JSON texts, without an engine
// or a backend: encoding its data to bytes, and decoding the row object itself. The encoder is
// held against a second route through JSONValue, and where a table entry states bytes, against
// those too. The texts of the first table pass through this helper, which accepts an array or an
// object at the root.
QJsonValue parsed(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

TEST(SyncRemoteRow, DataIsEncodedAsItsExactValueWouldBe)
{
    // The stated bytes pin down the form: no spaces, keys sorted as A, a, ab, z, é, the control
    // character kept as an escape while é stays a plain character, and 1e3 written as 1000.
    const struct {
        QByteArray text;
        QByteArray bytes;  // empty: only as the exact value's encoding gives it
    } cases[] = {
        {R"({"b":1,"a":[true,null,2.5,-0.125,false]})", R"({"a":[true,null,2.5,-0.125,false],"b":1})"},
        {R"({"t":"a\"b\\c\nd\u0001é😀"})", R"({"t":"a\"b\\c\nd\u0001é😀"})"},
        {R"({"é":1,"z":2,"A":3,"ab":4,"a":5})", R"({"A":3,"a":5,"ab":4,"z":2,"é":1})"},
        {R"({"o":{},"l":[],"n":{"y":[{"x":1e3}]}})", R"({"l":[],"n":{"y":[{"x":1000}]},"o":{}})"},
        {R"([1,"x",[2]])", R"([1,"x",[2]])"},
        {R"({"big":9007199254740993,"neg":-12345678901234567890,"tiny":1e-7})", {}},
        {R"({"a":1,"a":2})", {}},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text.toStdString());
        const QJsonValue value = parsed(text);
        ASSERT_TRUE(value.isObject() || value.isArray());
        // The reference route: the value goes through JSONValue and back, then through the general
        // compact encoder. encodeData has to give the same bytes.
        const QByteArray exact = json::encode(JSONValue::fromJson(value).toJson(), json::Format::Compact);
        EXPECT_EQ(syncjson::encodeData(value), exact);
        // The entries with large or tiny numbers and with a repeated key state no bytes, so for
        // them only agreement of the two routes is required. 9007199254740993 is 2^53 + 1, which a
        // double cannot hold.
        if (!bytes.isEmpty())
            EXPECT_EQ(syncjson::encodeData(value), bytes);
    }
}

TEST(SyncRemoteRow, DecodesOnlyWholeRowsAndReadsNullFilesAsNone)
{
    const QByteArray base = R"("kind":"idea","id":"I1","deleted":false,"synced_at":"2026-01-01T10:00:00.000001Z")";
    const struct {
        QByteArray rest;  // after the fields every row has
        bool decodes;
        QStringList files;
        // Unlike files, where null becomes an empty list, a null or absent r2_files stays nullopt,
        // so "not stated" remains distinct from a list.
        std::optional<QStringList> r2Files;
    } cases[] = {
        {R"(,"data":{"t":1},"files":["a.wav"],"r2_files":["b.png"])", true, {u"a.wav"_s}, QStringList{u"b.png"_s}},
        {R"(,"data":null,"files":null,"r2_files":null)", true, {}, std::nullopt},
        {R"(,"data":{})", true, {}, std::nullopt},
        {R"()", false, {}, std::nullopt},
        {R"(,"data":{},"files":"a.wav")", false, {}, std::nullopt},
        {R"(,"data":{},"files":[1])", false, {}, std::nullopt},
        {R"(,"data":{},"r2_files":{})", false, {}, std::nullopt},
    };
    for (const auto& [rest, decodes, files, r2Files] : cases) {
        SCOPED_TRACE(rest.toStdString());
        // Each rest starts with its own comma, so the empty one still gives valid JSON and fails
        // only for lack of data.
        const auto row = SyncRemoteRow::fromJson(QJsonDocument::fromJson("{" + base + rest + "}").object());
        ASSERT_EQ(row.has_value(), decodes);
        if (!row)
            continue;
        EXPECT_EQ(row->kind, u"idea"_s);
        EXPECT_EQ(row->id, u"I1"_s);
        EXPECT_FALSE(row->deleted);
        EXPECT_EQ(row->synced_at, u"2026-01-01T10:00:00.000001Z"_s);
        EXPECT_EQ(row->files, files);
        EXPECT_EQ(row->r2_files, r2Files);
    }
    // Each text has one defect and is otherwise whole: a numeric kind, a deleted that is text, a
    // missing synced_at.
    for (const char* broken : {R"({"kind":1,"id":"I1","deleted":false,"synced_at":"t","data":{}})",
                               R"({"kind":"idea","id":"I1","deleted":"no","synced_at":"t","data":{}})",
                               R"({"kind":"idea","id":"I1","deleted":false,"data":{}})"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(SyncRemoteRow::fromJson(QJsonDocument::fromJson(broken).object()));
    }
}

}  // namespace
}  // namespace corvane
