// REST API of the local backend: the tables, the query grammar the application uses, writes and errors.

#include "BackendHttp.h"

#include <QJsonArray>
#include <QSet>
#include <QUrl>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Returns the text joined to itself the given number of times, and an empty string for zero or
// less. The nested logic tree in the bad-request table is built with it.
std::string repeated(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// GoogleTest builds a new fixture object for each test, so each one starts its own backend and
// signs up its own account. The tests rely on an empty items table at the start: one expects a
// total of exactly 5 after five inserts, another exactly 2 rows at its end.
class RestTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use the token and
    // the workspace id without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        session = http.signUp(u"rest@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
        workspace = http.workspaceOf(session);
        ASSERT_FALSE(workspace.isEmpty());
    }

    // Starts from the signed-in caller's headers and adds the extra ones. The container is a
    // multimap, so emplace adds a further entry for a name that is already there and does not
    // replace it.
    httplib::Headers headers(std::initializer_list<std::pair<std::string, std::string>> extra = {}) const
    {
        httplib::Headers result = http.headers(session.accessToken);
        for (const auto& [name, value] : extra)
            result.emplace(name, value);
        return result;
    }

    // Builds a full items row. r2_files is sent as an explicit null unless a value is given, which
    // differs from leaving the key out; the bulk insert test removes the key to cover that case.
    QJsonObject item(const QString& kind, const QString& id, const QJsonValue& data = QJsonObject{}, bool deleted = false,
                     const QJsonValue& r2Files = QJsonValue::Null) const
    {
        return QJsonObject{{u"workspace_id"_s, workspace}, {u"kind"_s, kind}, {u"id"_s, id}, {u"data"_s, data},
                           {u"files"_s, QJsonArray{}}, {u"r2_files"_s, r2Files}, {u"deleted"_s, deleted}};
    }

    // Writes one row and asks for its id and synced_at back. The status tells what happened: 201
    // when the row is new, 200 when it was merged into an existing row with the same workspace,
    // kind and id.
    HttpReply upsertItem(const QJsonObject& row)
    {
        return http.sendJson("POST", "/rest/v1/items?on_conflict=workspace_id,kind,id&select=id,synced_at",
                             headers({{"Prefer", "resolution=merge-duplicates,return=representation"}}), row);
    }

    // Returns the ids a query selects, in the order of the reply. The query is appended as it
    // stands, so callers must percent-encode reserved characters themselves. It checks with EXPECT
    // because ASSERT can only be used in functions that return void; after a failure the caller
    // still gets a list, which may be empty.
    QStringList ids(const std::string& query)
    {
        const HttpReply reply = http.get("/rest/v1/items?select=id&" + query, headers());
        EXPECT_EQ(reply.status, 200) << query << ": " << reply.body;
        QStringList found;
        for (const QJsonValue row : reply.array())
            found.append(row[u"id"_s].toString());
        return found;
    }

    // Must stay declared ahead of the client, which is constructed from it: members are built in
    // declaration order and destroyed in reverse, so the backend outlives the client.
    LocalBackend backend;
    BackendHttp http{backend};
    Session session;
    QString workspace;
};

// Sends a row the way the application does and reads it back with the application's pull query,
// checking which values the server replaces, which it normalises and which it leaves alone.
TEST_F(RestTest, ItemRowRoundTripsWithServerColumns)
{
    const QJsonObject data{{u"text"_s, u"olá"_s}, {u"nested"_s, QJsonObject{{u"n"_s, 1.5}, {u"list"_s, QJsonArray{1, u"two"_s}}}}};
    QJsonObject row = item(u"idea"_s, u"9B2C6D3E-AAAA-4BBB-8CCC-0123456789AB"_s, data);
    row[u"workspace_id"_s] = workspace.toUpper();  // the application writes upper-case UUIDs
    row[u"files"_s] = QJsonArray{u"audio.wav"_s};
    row[u"owner_id"_s] = u"00000000-0000-4000-8000-000000000000"_s;  // not the client's to set
    const HttpReply inserted = http.sendJson("POST", "/rest/v1/items", headers({{"Prefer", "return=representation"}}), row);
    ASSERT_EQ(inserted.status, 201) << inserted.body;
    const QJsonObject stored = inserted.array().first().toObject();
    // The zero-filled owner id in the body has to give way to the id of the signed-in user.
    EXPECT_EQ(stored[u"owner_id"_s].toString(), session.userId);
    // The workspace id was sent in upper case but comes back in the form sign-up reported. It is
    // compared as a UUID, whereas the item id is plain text and keeps its case.
    EXPECT_EQ(stored[u"workspace_id"_s].toString(), workspace);
    EXPECT_FALSE(stored[u"synced_at"_s].toString().isEmpty());

    const HttpReply pulled = http.get("/rest/v1/items?select=kind,id,data,files,r2_files,deleted,synced_at&owner_id=eq."
                                          + session.userId.toStdString() + "&order=synced_at.asc&limit=500",
                                      headers());
    ASSERT_EQ(pulled.status, 200) << pulled.body;
    ASSERT_EQ(pulled.array().size(), 1);
    const QJsonObject back = pulled.array().first().toObject();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole list
    // also catches a column that was not selected, such as owner_id.
    EXPECT_EQ(back.keys(), (QStringList{u"data"_s, u"deleted"_s, u"files"_s, u"id"_s, u"kind"_s, u"r2_files"_s, u"synced_at"_s}));
    EXPECT_EQ(back[u"data"_s].toObject(), data);
    EXPECT_EQ(back[u"files"_s].toArray(), QJsonArray{u"audio.wav"_s});
    EXPECT_TRUE(back[u"r2_files"_s].isNull());
    EXPECT_EQ(back[u"deleted"_s], QJsonValue(false));
    EXPECT_EQ(back[u"id"_s].toString(), u"9B2C6D3E-AAAA-4BBB-8CCC-0123456789AB"_s);  // identifiers keep their case
    EXPECT_EQ(back[u"synced_at"_s], stored[u"synced_at"_s]);
    // One row has the range 0-0. The total is an asterisk because the request did not ask for a
    // count.
    EXPECT_EQ(pulled.header("Content-Range"), u"0-0/*"_s);
}

// Rows are read back as the canonical compact JSON of what was written: every kind of column, texts
// that need escaping, JSON of every shape, nulls and aliases in any order.
TEST_F(RestTest, RowsComeBackAsTheCompactJsonOfWhatWasWritten)
{
    // Mixes characters JSON must escape (quote, backslash, control characters) with some it need
    // not (slash, delete, accented and Chinese letters) and one outside the 16-bit range, which
    // takes a surrogate pair in a QString.
    const QString awkward = u"quote \" backslash \\ slash / tab \t line \n bell \u0007 del \u007f olá 漢字 \U0001F600"_s;
    const QJsonValue datas[] = {QJsonObject{{u"b"_s, 1}, {u"a"_s, QJsonArray{true, QJsonValue::Null, 2.5, awkward}}},
                                QJsonArray{}, QJsonValue(u"just text"_s), QJsonValue(-12),
                                QJsonObject{{awkward, QJsonObject{{u"deep"_s, QJsonArray{QJsonObject{}}}}}}};
    int index = 0;
    for (const QJsonValue& data : datas) {
        SCOPED_TRACE(index);
        // The increment happens here, so the id carries the old index and the following lines see
        // the new one. The first row is ROW-0 with index 1. Over the five rows index runs from 1
        // to 5, so rows 2 and 4 are marked deleted and row 3 alone has an r2_files array.
        const QString id = u"ROW-%1 "_s.arg(index++) + awkward;
        QJsonObject row = item(u"idea"_s, id, data, index % 2 == 0, index % 3 == 0 ? QJsonValue(QJsonArray{awkward}) : QJsonValue::Null);
        row[u"files"_s] = QJsonArray{u"a.wav"_s, awkward};
        const HttpReply written = upsertItem(row);
        ASSERT_EQ(written.status, 201) << written.body;

        // An eq filter takes the rest of the parameter literally, so the quotes and backslashes in
        // the id need percent-encoding but not the extra quoting used inside lists and logic
        // trees.
        const std::string filter = "&id=eq." + QUrl::toPercentEncoding(id).toStdString();
        for (const std::string& select : {std::string("kind,id,data,files,r2_files,deleted,synced_at"),
                                          std::string("synced_at,zz:id,data,aa:kind,deleted,id"), std::string("*")}) {
            SCOPED_TRACE(select);
            const HttpReply read = http.get("/rest/v1/items?select=" + select + filter, headers());
            ASSERT_EQ(read.status, 200) << read.body;
            const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(read.body));
            ASSERT_TRUE(parsed.isArray()) << read.body;
            // Compares bytes, not just values. Qt writes object keys in sorted order, so the
            // server must do so too, whatever order the select names them in: the aliased select
            // has to come back as aa, data, deleted, id, synced_at, zz. Different spacing or a
            // different choice of escapes would also fail here.
            EXPECT_EQ(QByteArray::fromStdString(read.body), parsed.toJson(QJsonDocument::Compact));
            ASSERT_EQ(parsed.array().size(), 1);
            const QJsonObject back = parsed.array().first().toObject();
            EXPECT_EQ(back[u"data"_s], data);
            EXPECT_EQ(back[u"deleted"_s], QJsonValue(index % 2 == 0));
            // The aliased select leaves out files and r2_files, so those two are checked for the
            // other selects. It also names id twice, once as zz, and both must be present.
            if (back.contains(u"zz"_s)) {
                EXPECT_EQ(back[u"zz"_s].toString(), id);
                EXPECT_EQ(back[u"aa"_s].toString(), u"idea"_s);
            } else {
                EXPECT_EQ(back[u"files"_s].toArray(), (QJsonArray{u"a.wav"_s, awkward}));
                EXPECT_EQ(back[u"r2_files"_s], row[u"r2_files"_s]);
            }
            EXPECT_EQ(back[u"id"_s].toString(), id);
            EXPECT_EQ(back[u"synced_at"_s], written.array().first()[u"synced_at"_s]);
        }
        // This Accept value asks for a bare object in place of a one-element array, and the same
        // byte-for-byte rule holds for that form.
        const HttpReply single = http.get("/rest/v1/items?select=id,data" + filter,
                                          headers({{"Accept", "application/vnd.pgrst.object+json"}}));
        ASSERT_EQ(single.status, 200) << single.body;
        EXPECT_EQ(QByteArray::fromStdString(single.body),
                  QJsonDocument(QJsonObject{{u"data"_s, data}, {u"id"_s, id}}).toJson(QJsonDocument::Compact));
    }
}

// Stores five rows that differ in kind, deleted flag and r2_files, then runs a table of filters
// against them and compares the ids found.
TEST_F(RestTest, FiltersSelectTheExpectedRows)
{
    const struct {
        QString kind;
        QString id;
        bool deleted;
        QJsonValue r2Files;
    } rows[] = {
        {u"idea"_s, u"A"_s, false, QJsonValue::Null},
        {u"idea"_s, u"B"_s, true, QJsonValue::Null},
        {u"task"_s, u"C"_s, false, QJsonArray{u"mic.wav"_s}},
        {u"note"_s, u"D.1"_s, false, QJsonArray{}},
        {u"note"_s, u"x,y"_s, false, QJsonValue::Null},
    };
    // Each row goes in its own request so that synced_at rises in table order. The cursor cases
    // below depend on that.
    for (const auto& row : rows)
        ASSERT_EQ(upsertItem(item(row.kind, row.id, QJsonObject{}, row.deleted, row.r2Files)).status, 201);
    // The cursor is the time of B, the second row written. A strict comparison with it must
    // therefore find C, D.1 and x,y, and gte must find B as well.
    const QString cursor = http.get("/rest/v1/items?select=synced_at&id=eq.B", headers()).array().first()[u"synced_at"_s].toString();

    // A value with a comma must be quoted inside in.() and or=(), or it would be split in two. An
    // empty array is not null, so D.1 matches not.is.null. In the nested case C matches by kind
    // and A through the inner and, while B fails it for being deleted. The lt case keeps the
    // cursor up to its seconds and adds a +01:00 offset, which puts it about an hour before the
    // first row, so nothing matches.
    const struct {
        std::string query;
        QStringList expected;
    } cases[] = {
        {"kind=eq.idea", {u"A"_s, u"B"_s}},
        {"kind=neq.idea", {u"C"_s, u"D.1"_s, u"x,y"_s}},
        {"id=eq.D.1", {u"D.1"_s}},
        {"id=in.(A,C)", {u"A"_s, u"C"_s}},
        {"id=in.(" + encoded(u"\"x,y\""_s) + ",D.1)", {u"D.1"_s, u"x,y"_s}},
        {"id=not.in.(A,B,C)", {u"D.1"_s, u"x,y"_s}},
        {"id=in.()", {}},
        {"deleted=is.true", {u"B"_s}},
        {"deleted=eq.false&kind=eq.idea", {u"A"_s}},
        {"r2_files=is.null", {u"A"_s, u"B"_s, u"x,y"_s}},
        {"r2_files=not.is.null", {u"C"_s, u"D.1"_s}},
        {"or=(id.eq.A,id.eq.C)", {u"A"_s, u"C"_s}},
        {"or=(kind.eq.task,and(kind.eq.idea,deleted.is.false))", {u"A"_s, u"C"_s}},
        {"or=(id.eq." + encoded(u"\"x,y\""_s) + ",id.in.(A,B))", {u"A"_s, u"B"_s, u"x,y"_s}},
        {"not.or=(kind.eq.idea,kind.eq.note)", {u"C"_s}},
        {"id=like.D*", {u"D.1"_s}},
        {"id=ilike.d*", {u"D.1"_s}},
        {"id=gt.B&id=lte.D.1", {u"C"_s, u"D.1"_s}},
        {"synced_at=gt." + encoded(cursor), {u"C"_s, u"D.1"_s, u"x,y"_s}},
        {"synced_at=gte." + cursor.toStdString(), {u"B"_s, u"C"_s, u"D.1"_s, u"x,y"_s}},  // "+"-free: raw is fine
        // The database's own form of the time, with its "+" left unencoded (it arrives as a space).
        {"synced_at=gt." + cursor.chopped(1).toStdString() + "+00:00", {u"C"_s, u"D.1"_s, u"x,y"_s}},
        {"synced_at=lt." + encoded(cursor.left(19) + u".9+01:00"_s), {}},
        {"workspace_id=eq." + workspace.toUpper().toStdString() + "&kind=eq.task", {u"C"_s}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.query);
        // The fixed order makes the lists comparable. Upper case sorts before lower case here, so
        // x,y comes last.
        QStringList found = ids(row.query + "&order=id.asc");
        EXPECT_EQ(found, row.expected);
    }
}

// The whole object is compared, so an id key left beside its alias would fail the test.
TEST_F(RestTest, SelectRenamesColumnsWithAliases)
{
    ASSERT_EQ(upsertItem(item(u"idea"_s, u"Alias"_s)).status, 201);
    const HttpReply reply = http.get("/rest/v1/items?select=identifier:id,kind", headers());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.array().first().toObject(), (QJsonObject{{u"identifier"_s, u"Alias"_s}, {u"kind"_s, u"idea"_s}}));
}

TEST_F(RestTest, OrderLimitOffsetAndCounts)
{
    // One request per row makes ids and times rise together, so ordering by synced_at has a known
    // result.
    for (const QString& id : {u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s})
        ASSERT_EQ(upsertItem(item(u"idea"_s, id)).status, 201);
    // Descending order is E, D, C, B, A; skipping one and taking two leaves D and C.
    EXPECT_EQ(ids("order=id.desc&limit=2&offset=1"), (QStringList{u"D"_s, u"C"_s}));
    EXPECT_EQ(ids("order=synced_at.asc&limit=2"), (QStringList{u"A"_s, u"B"_s}));
    // The rows share one kind, so the first sort key ties and the second decides, which puts E
    // first.
    EXPECT_EQ(ids("order=kind.asc,id.desc&limit=1"), QStringList{u"E"_s});

    // Offset 1 and limit 2 return the rows at positions 1 and 2 of 5. With an exact count a
    // partial result is answered with 206, while the full listing below gets 200.
    const HttpReply counted = http.get("/rest/v1/items?select=id&order=id.asc&offset=1&limit=2",
                                       headers({{"Prefer", "count=exact"}}));
    EXPECT_EQ(counted.status, 206);
    EXPECT_EQ(counted.header("Content-Range"), u"1-2/5"_s);
    EXPECT_EQ(counted.header("Preference-Applied"), u"count=exact"_s);
    const HttpReply whole = http.get("/rest/v1/items?select=id", headers({{"Prefer", "count=exact"}}));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Range"), u"0-4/5"_s);
    const HttpReply past = http.get("/rest/v1/items?select=id&offset=9", headers({{"Prefer", "count=exact"}}));
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.object()[u"code"_s].toString(), u"PGRST103"_s);
    const HttpReply none = http.get("/rest/v1/items?select=id&id=eq.Z", headers({{"Prefer", "count=exact"}}));
    EXPECT_EQ(none.header("Content-Range"), u"*/0"_s);
    // HEAD has to give the same status and range as the GET above, but no body.
    const HttpReply head = http.send("HEAD", "/rest/v1/items?select=id", headers({{"Prefer", "count=exact"}}));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Range"), u"0-4/5"_s);
    EXPECT_TRUE(head.body.empty());
}

// Without an explicit nulls option, nulls come last in ascending and first in descending order, as
// in PostgreSQL.
TEST_F(RestTest, NullsGoWhereTheOrderPutsThem)
{
    const struct {
        QString id;
        QJsonValue r2Files;
    } rows[] = {{u"A"_s, QJsonValue::Null}, {u"B"_s, QJsonArray{u"b"_s}}, {u"C"_s, QJsonValue::Null}, {u"D"_s, QJsonArray{u"a"_s}}};
    for (const auto& [id, r2Files] : rows)
        ASSERT_EQ(upsertItem(item(u"idea"_s, id, QJsonObject{}, false, r2Files)).status, 201);
    // D holds a and B holds b, so ascending order gives D, B and then the nulls A and C, which the
    // id key separates. In the last case the kind is equal everywhere and never null, so the nulls
    // option changes nothing and id alone decides.
    const struct {
        std::string order;
        QStringList ids;
    } cases[] = {
        {"r2_files.asc,id.asc", {u"D"_s, u"B"_s, u"A"_s, u"C"_s}},
        {"r2_files.asc.nullsfirst,id.asc", {u"A"_s, u"C"_s, u"D"_s, u"B"_s}},
        {"r2_files.desc,id.asc", {u"A"_s, u"C"_s, u"B"_s, u"D"_s}},
        {"r2_files.desc.nullslast,id.desc", {u"B"_s, u"D"_s, u"C"_s, u"A"_s}},
        {"kind.asc.nullsfirst,id.desc", {u"D"_s, u"C"_s, u"B"_s, u"A"_s}},
    };
    for (const auto& [order, expected] : cases)
        EXPECT_EQ(ids("order=" + order), expected) << order;
}

// Writes the same key several times and follows the v value: 1 is inserted, 2 replaces it, and 3
// must be dropped under ignore-duplicates.
TEST_F(RestTest, UpsertMergesOnTheConflictColumns)
{
    const HttpReply first = upsertItem(item(u"task"_s, u"T"_s, QJsonObject{{u"v"_s, 1}}));
    ASSERT_EQ(first.status, 201) << first.body;
    const HttpReply second = upsertItem(item(u"task"_s, u"T"_s, QJsonObject{{u"v"_s, 2}}));
    ASSERT_EQ(second.status, 200) << second.body;
    // A merge also renews synced_at, so readers that page by time see the change. The times are
    // compared as text, which matches time order as long as they share one zone and one
    // fixed-width format.
    EXPECT_GT(second.array().first()[u"synced_at"_s].toString(), first.array().first()[u"synced_at"_s].toString());
    const HttpReply rows = http.get("/rest/v1/items?select=data&id=eq.T", headers());
    ASSERT_EQ(rows.array().size(), 1);
    EXPECT_EQ(rows.array().first()[u"data"_s].toObject(), (QJsonObject{{u"v"_s, 2}}));

    // No on_conflict is given here, so the table's own key must decide what counts as a duplicate.
    // The answer is 201 even though the stored row stays as it was.
    const HttpReply ignored = http.sendJson("POST", "/rest/v1/items", headers({{"Prefer", "resolution=ignore-duplicates"}}),
                                            item(u"task"_s, u"T"_s, QJsonObject{{u"v"_s, 3}}));
    EXPECT_EQ(ignored.status, 201);
    EXPECT_EQ(http.get("/rest/v1/items?select=data&id=eq.T", headers()).array().first()[u"data"_s].toObject(),
              (QJsonObject{{u"v"_s, 2}}));

    // A plain insert of the same key is a conflict.
    const HttpReply duplicate = http.sendJson("POST", "/rest/v1/items", headers(), item(u"task"_s, u"T"_s));
    EXPECT_EQ(duplicate.status, 409);
    EXPECT_EQ(duplicate.object()[u"code"_s].toString(), u"23505"_s);
    // The id alone is not a unique key of the table, since the key also covers workspace and kind,
    // so it cannot serve as a conflict target.
    const HttpReply wrongKey = http.sendJson("POST", "/rest/v1/items?on_conflict=id",
                                             headers({{"Prefer", "resolution=merge-duplicates"}}), item(u"task"_s, u"T"_s));
    EXPECT_EQ(wrongKey.status, 400);
    EXPECT_EQ(wrongKey.object()[u"code"_s].toString(), u"42P10"_s);
}

TEST_F(RestTest, BulkInsertTakesTheColumnsParameter)
{
    // The second row lacks a key that the columns parameter names. It has to be stored as null and
    // not fail the request or take the value of the first row.
    QJsonObject second = item(u"idea"_s, u"Q2"_s);
    second.remove(u"r2_files"_s);
    const HttpReply bulk = http.sendJson("POST", "/rest/v1/items?columns=" + encoded(u"\"workspace_id\",\"kind\",\"id\",\"data\",\"files\",\"r2_files\",\"deleted\""_s)
                                             + "&select=id,r2_files",
                                         headers({{"Prefer", "return=representation"}}),
                                         QJsonArray{item(u"idea"_s, u"Q1"_s, QJsonObject{}, false, QJsonArray{u"a"_s}), second});
    ASSERT_EQ(bulk.status, 201) << bulk.body;
    ASSERT_EQ(bulk.array().size(), 2);
    EXPECT_EQ(bulk.array().at(0)[u"r2_files"_s].toArray(), QJsonArray{u"a"_s});
    EXPECT_TRUE(bulk.array().at(1)[u"r2_files"_s].isNull());
}

// The ids are sent as T3, T1, T2 so that insertion order differs from id order and cannot pass for
// it by chance.
TEST_F(RestTest, RowsWrittenByOneRequestShareTheirTimeAndPageByKey)
{
    QJsonArray rows;
    for (const QString& id : {u"T3"_s, u"T1"_s, u"T2"_s})
        rows.append(item(u"task"_s, id));
    const HttpReply bulk = http.sendJson("POST", "/rest/v1/items?select=id,synced_at", headers({{"Prefer", "return=representation"}}), rows);
    ASSERT_EQ(bulk.status, 201) << bulk.body;
    ASSERT_EQ(bulk.array().size(), 3);
    const QString shared = bulk.array().at(0)[u"synced_at"_s].toString();
    for (const QJsonValue row : bulk.array())
        EXPECT_EQ(row[u"synced_at"_s].toString(), shared);
    // The next request is later than all three.
    const HttpReply later = upsertItem(item(u"task"_s, u"T0"_s));
    ASSERT_LT(later.status, 300) << later.body;
    EXPECT_GT(later.array().first()[u"synced_at"_s].toString(), shared);

    // Paging by (synced_at, id) after the first of the tied rows finds the other two and the later one.
    const std::string after = "or=" + encoded(u"(synced_at.gt.\""_s + shared + u"\",and(synced_at.eq.\""_s + shared + u"\",id.gt.T1))"_s);
    // T2 and T3 share the time of T1 and are found through the equal-time branch. T0 sorts before
    // T1 by id, so it is found only through the later-time branch. A plain synced_at.gt filter
    // would lose the two tied rows.
    EXPECT_EQ(ids("kind=eq.task&order=synced_at.asc,id.asc&" + after), (QStringList{u"T2"_s, u"T3"_s, u"T0"_s}));
}

// First checks one writer after another, then four at once. A reader that remembers only the last
// time it saw depends on times that are never reused or handed out backwards.
TEST_F(RestTest, SyncedAtIsStrictlyIncreasingInCommitOrder)
{
    QString previous;
    for (int i = 0; i < 40; ++i) {
        // The ids cycle through S0, S1 and S2, so the first three writes insert and the other 37
        // update. Both statuses are accepted, and the time must grow in both cases.
        const HttpReply reply = upsertItem(item(u"dictation"_s, QStringLiteral("S%1").arg(i % 3), QJsonObject{{u"i"_s, i}}));
        ASSERT_LT(reply.status, 300) << reply.body;
        const QString syncedAt = reply.array().first()[u"synced_at"_s].toString();
        EXPECT_GT(syncedAt, previous);
        previous = syncedAt;
    }

    // Writers racing each other still get distinct times, so a cursor-based reader misses none.
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // are running. Each thread has its own client; the fixture's session and workspace are
        // only read.
        writers.emplace_back([this, w] {
            BackendHttp own(backend);
            for (int i = 0; i < 25; ++i)
                own.sendJson("POST", "/rest/v1/items", own.headers(session.accessToken),
                             item(u"idea"_s, QStringLiteral("W%1-%2").arg(w).arg(i)));
        });
    }
    // The joins must come before the reading loop, so that the table is complete when it is paged.
    for (std::thread& writer : writers)
        writer.join();
    QSet<QString> seen;
    QString cursor;
    while (true) {
        // The first page has no time filter. Later pages ask for times strictly after the last row
        // seen, so two rows with the same time on either side of a page break would lose one.
        const std::string after = cursor.isEmpty() ? std::string() : "&synced_at=gt." + encoded(cursor);
        const HttpReply page = http.get("/rest/v1/items?select=id,synced_at&kind=eq.idea&order=synced_at.asc&limit=7" + after, headers());
        ASSERT_EQ(page.status, 200);
        for (const QJsonValue row : page.array()) {
            EXPECT_FALSE(seen.contains(row[u"id"_s].toString()));
            seen.insert(row[u"id"_s].toString());
            // The cursor moves on with each row, so this compares neighbours inside a page as well
            // as across pages.
            EXPECT_GT(row[u"synced_at"_s].toString(), cursor);
            cursor = row[u"synced_at"_s].toString();
        }
        // A short page is the last one. With 100 rows and a page size of 7, fourteen full pages
        // cover 98 rows and the fifteenth brings the remaining 2.
        if (page.array().size() < 7)
            break;
    }
    // Four threads with 25 rows each make 100. The writers do not check their own replies, so a
    // failed write shows up here. The S rows are of another kind and are not counted.
    EXPECT_EQ(seen.size(), 100);
}

TEST_F(RestTest, UpdatesAndDeletesNeedFiltersAndReportWhatTheyChanged)
{
    ASSERT_EQ(upsertItem(item(u"idea"_s, u"U1"_s)).status, 201);
    ASSERT_EQ(upsertItem(item(u"idea"_s, u"U2"_s)).status, 201);
    const QString before = http.get("/rest/v1/items?select=synced_at&id=eq.U1", headers()).array().first()[u"synced_at"_s].toString();

    // An update or delete without a filter would touch every row, so it has to be refused.
    const HttpReply unfiltered = http.sendJson("PATCH", "/rest/v1/items", headers(), QJsonObject{{u"deleted"_s, true}});
    EXPECT_EQ(unfiltered.status, 400);
    EXPECT_EQ(unfiltered.object()[u"code"_s].toString(), u"21000"_s);
    EXPECT_EQ(http.send("DELETE", "/rest/v1/items", headers()).status, 400);

    // Setting deleted is an ordinary update: the row stays in the table and gets a newer
    // synced_at. Only the DELETE requests below take rows away.
    const HttpReply patched = http.sendJson("PATCH", "/rest/v1/items?id=eq.U1&select=id,deleted,synced_at",
                                            headers({{"Prefer", "return=representation"}}), QJsonObject{{u"deleted"_s, true}});
    ASSERT_EQ(patched.status, 200) << patched.body;
    ASSERT_EQ(patched.array().size(), 1);
    EXPECT_TRUE(patched.array().first()[u"deleted"_s].toBool());
    EXPECT_GT(patched.array().first()[u"synced_at"_s].toString(), before);
    // A filter that matches nothing is not an error; without return=representation the answer is
    // the same 204 as for a real change.
    EXPECT_EQ(http.sendJson("PATCH", "/rest/v1/items?id=eq.none", headers(), QJsonObject{{u"deleted"_s, true}}).status, 204);

    const HttpReply removed = http.send("DELETE", "/rest/v1/items?id=eq.U2&select=id", headers({{"Prefer", "return=representation"}}));
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.array().first()[u"id"_s].toString(), u"U2"_s);
    EXPECT_EQ(http.send("DELETE", "/rest/v1/items?id=eq.U1", headers()).status, 204);
    EXPECT_TRUE(ids("order=id.asc").isEmpty());
}

TEST_F(RestTest, SingleObjectIsAnObjectOrA406)
{
    ASSERT_EQ(upsertItem(item(u"idea"_s, u"One"_s)).status, 201);
    const httplib::Headers single = headers({{"Accept", "application/vnd.pgrst.object+json"}});
    const HttpReply one = http.get("/rest/v1/items?select=id&id=eq.One", single);
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(one.object()[u"id"_s].toString(), u"One"_s);
    // The single-object form cannot express zero rows, so an empty result becomes an error here,
    // where a plain request would return an empty array.
    const HttpReply none = http.get("/rest/v1/items?select=id&id=eq.None", single);
    EXPECT_EQ(none.status, 406);
    EXPECT_EQ(none.object()[u"code"_s].toString(), u"PGRST116"_s);
    // On a write the refusal undoes the write.
    const HttpReply two = http.sendJson("PATCH", "/rest/v1/items?kind=eq.idea", single, QJsonObject{{u"deleted"_s, true}});
    EXPECT_EQ(two.status, 204);
    ASSERT_EQ(upsertItem(item(u"idea"_s, u"Two"_s)).status, 201);
    // Now One and Two both match, so the request is refused. One must still read true on the next
    // line; false would mean the update was kept despite the 406.
    EXPECT_EQ(http.sendJson("PATCH", "/rest/v1/items?kind=eq.idea", single, QJsonObject{{u"deleted"_s, false}}).status, 406);
    EXPECT_TRUE(http.get("/rest/v1/items?select=deleted&id=eq.One", headers()).array().first()[u"deleted"_s].toBool());
}

// Each case is one malformed or unsupported request with the status and error code it must get.
// The codes starting with PGRST are PostgREST's own; the five-character ones are PostgreSQL error
// states.
TEST_F(RestTest, BadRequestsGetTheServiceErrors)
{
    const struct {
        const char* name;
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers extra;
        int status;
        QString code;
    } cases[] = {
        {"unknown table", "GET", "/rest/v1/users", {}, {}, 404, u"PGRST205"_s},
        {"unknown filter column", "GET", "/rest/v1/items?password=eq.x", {}, {}, 400, u"42703"_s},
        {"unknown select column", "GET", "/rest/v1/items?select=id,secret", {}, {}, 400, u"42703"_s},
        {"embedding", "GET", "/rest/v1/items?select=id,memberships(*)", {}, {}, 400, u"PGRST100"_s},
        {"unknown operator", "GET", "/rest/v1/items?id=zz.1", {}, {}, 400, u"PGRST100"_s},
        {"broken logic tree", "GET", "/rest/v1/items?or=(id.eq.1", {}, {}, 400, u"PGRST100"_s},
        {"bad limit", "GET", "/rest/v1/items?limit=-1", {}, {}, 400, u"PGRST100"_s},
        {"logic tree nested too deep", "GET", "/rest/v1/items?or=(" + repeated("or(", 40) + "id.eq.1" + repeated(")", 41), {},
         {}, 400, u"PGRST100"_s},
        {"bad uuid", "GET", "/rest/v1/items?workspace_id=eq.nope", {}, {}, 400, u"22P02"_s},
        {"bad timestamp", "GET", "/rest/v1/items?synced_at=gt.yesterday", {}, {}, 400, u"22P02"_s},
        {"comparing JSON", "GET", "/rest/v1/items?data=eq.x", {}, {}, 400, u"42883"_s},
        {"other schema", "GET", "/rest/v1/items", {}, {{"Accept-Profile", "private"}}, 406, u"PGRST106"_s},
        {"unknown body column", "POST", "/rest/v1/items", R"({"secret":1})", {}, 400, u"PGRST204"_s},
        {"body that is no JSON", "POST", "/rest/v1/items", "[{", {}, 400, u"PGRST102"_s},
        {"missing not-null column", "POST", "/rest/v1/requests", R"({"slug":"s"})", {}, 400, u"23502"_s},
        {"wrong type", "POST", "/rest/v1/requests", R"({"slug":"s","workspace_id":"x","message":"m"})", {}, 400, u"22P02"_s},
        {"boolean from an object", "POST", "/rest/v1/requests", R"({"slug":"s","active":{}})", {}, 400, u"22P02"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        httplib::Headers requestHeaders = headers();
        requestHeaders.insert(row.extra.begin(), row.extra.end());
        const HttpReply reply = http.send(row.method, row.path, requestHeaders, row.body);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        const QJsonObject error = reply.object();
        EXPECT_EQ(error[u"code"_s].toString(), row.code);
        // Clients read these four keys from an error, so they must be present even when there is
        // nothing to put in them.
        for (const char* key : {"code", "details", "hint", "message"})
            EXPECT_TRUE(error.contains(QLatin1String(key))) << key;
    }
}

// Text that looks like SQL must be treated as a plain value where a value is expected, and refused
// where a column or table name is expected.
TEST_F(RestTest, HostileNamesAndValuesStayData)
{
    ASSERT_EQ(upsertItem(item(u"idea"_s, u"Safe"_s)).status, 201);
    const QString hostile = u"x'); DELETE FROM items; --"_s;
    EXPECT_TRUE(ids("id=eq." + encoded(hostile)).isEmpty());
    // The value contains a closing bracket, which would end the logic tree early if it were not
    // quoted.
    EXPECT_TRUE(ids("or=(id.eq." + encoded(u"\""_s + hostile + u"\""_s) + ")").isEmpty());
    const HttpReply stored = upsertItem(item(u"idea"_s, hostile, QJsonObject{{u"t"_s, hostile}}));
    ASSERT_EQ(stored.status, 201) << stored.body;
    EXPECT_EQ(ids("id=eq." + encoded(hostile)), QStringList{hostile});

    // Covers the four places where a request supplies a name: the filter key, the order, the
    // select list and the table in the path. Each must end in a 4xx answer; a 5xx would mean the
    // text got past the name check and failed later.
    for (const std::string& path : {"/rest/v1/items?" + encoded(u"id\" = \"id\" OR 1=1 --"_s) + "=eq.x",
                                   "/rest/v1/items?order=" + encoded(u"id;DROP TABLE items"_s),
                                   "/rest/v1/items?select=" + encoded(u"id,(SELECT password_hash FROM users)"_s),
                                   "/rest/v1/" + encoded(u"items;DROP TABLE users"_s)}) {
        SCOPED_TRACE(path);
        const HttpReply refused = http.get(path, headers());
        EXPECT_GE(refused.status, 400);
        EXPECT_LT(refused.status, 500);
    }
    // The two stored rows, Safe and the oddly named one, must both have survived the requests
    // above.
    EXPECT_EQ(ids("order=id.asc").size(), 2);
}

// The setting names contain dots but are single flat keys, not paths, and must come back that way.
TEST_F(RestTest, UserSettingsRowIsUpsertedOnTheUsersKey)
{
    const QJsonObject settings{{u"capture.copy"_s, true}, {u"recording.countdown"_s, 3},
                               {u"shortcut"_s, QJsonObject{{u"data"_s, u"eyJrIjoxfQ=="_s}}}};
    // The body has no user_id although it is the conflict column, so the server has to fill it in
    // from the session. That is why the second push finds the first row and answers 200.
    const auto push = [&](const QJsonObject& data) {
        return http.sendJson("POST", "/rest/v1/user_settings?on_conflict=user_id&select=data,updated_at",
                             headers({{"Prefer", "resolution=merge-duplicates,return=representation"}}),
                             QJsonObject{{u"data"_s, data}, {u"updated_at"_s, u"2026-03-01T09:30:00Z"_s}});
    };
    const HttpReply created = push(settings);
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.array().first()[u"data"_s].toObject(), settings);
    // The client's own time is kept here, unlike synced_at on items, but is written back with six
    // fractional digits.
    EXPECT_EQ(created.array().first()[u"updated_at"_s].toString(), u"2026-03-01T09:30:00.000000Z"_s);

    QJsonObject changed = settings;
    changed[u"recording.countdown"_s] = 5;
    EXPECT_EQ(push(changed).status, 200);
    const HttpReply pulled = http.get("/rest/v1/user_settings?select=data,updated_at&limit=1", headers());
    ASSERT_EQ(pulled.array().size(), 1) << pulled.body;
    EXPECT_EQ(pulled.array().first()[u"data"_s].toObject(), changed);
}

TEST_F(RestTest, SharesAndRequestsServeTheLinkOperations)
{
    const QJsonObject share{{u"slug"_s, u"aB3-_slug-0123456789xy"_s}, {u"workspace_id"_s, workspace},
                            {u"kind"_s, u"recording"_s}, {u"item_id"_s, u"5E0F"_s}};
    ASSERT_EQ(http.sendJson("POST", "/rest/v1/shares", headers(), share).status, 201);
    const HttpReply found = http.get("/rest/v1/shares?select=*&kind=eq.recording&item_id=eq.5E0F&limit=1", headers());
    ASSERT_EQ(found.array().size(), 1) << found.body;
    EXPECT_EQ(found.array().first()[u"slug"_s].toString(), share[u"slug"_s].toString());
    // The share was sent without created_at, so the server has to supply it.
    EXPECT_FALSE(found.array().first()[u"created_at"_s].toString().isEmpty());

    // The slugs are created in separate requests so that newer-slug gets the later created_at and
    // comes first in the descending listing.
    for (const QString& slug : {u"older-slug"_s, u"newer-slug"_s}) {
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/requests", headers(),
                                QJsonObject{{u"slug"_s, slug}, {u"workspace_id"_s, workspace}, {u"message"_s, QString()}})
                      .status,
                  201);
    }
    const std::string listing = "/rest/v1/requests?select=slug,message,active,kind,created_at&order=created_at.desc";
    HttpReply listed = http.get(listing, headers());
    ASSERT_EQ(listed.array().size(), 2) << listed.body;
    const QJsonObject newest = listed.array().first().toObject();
    EXPECT_EQ(newest[u"slug"_s].toString(), u"newer-slug"_s);
    EXPECT_EQ(newest[u"message"_s].toString(), QString());
    // Neither active nor kind was sent, so these two checks cover the column defaults: true and
    // null.
    EXPECT_TRUE(newest[u"active"_s].toBool());
    EXPECT_TRUE(newest[u"kind"_s].isNull());

    EXPECT_EQ(http.sendJson("PATCH", "/rest/v1/requests?slug=eq.older-slug", headers(), QJsonObject{{u"message"_s, u"Bug reports"_s}}).status, 204);
    EXPECT_EQ(http.send("DELETE", "/rest/v1/requests?slug=eq.newer-slug", headers()).status, 204);
    // One request was changed and the other removed, so a single row must remain, and it must
    // carry the new message.
    listed = http.get(listing, headers());
    ASSERT_EQ(listed.array().size(), 1);
    EXPECT_EQ(listed.array().first()[u"message"_s].toString(), u"Bug reports"_s);
}

// Callers can read their membership but not add or remove one, not even their own. The row that
// the last check finds came from the sign-up and must have outlived the refused DELETE.
TEST_F(RestTest, MembershipsAreReadOnly)
{
    const HttpReply refused = http.sendJson("POST", "/rest/v1/memberships", headers(),
                                            QJsonObject{{u"workspace_id"_s, workspace}, {u"user_id"_s, session.userId}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.object()[u"code"_s].toString(), u"42501"_s);
    EXPECT_EQ(http.send("DELETE", "/rest/v1/memberships?user_id=eq." + session.userId.toStdString(), headers()).status, 403);
    EXPECT_EQ(http.get("/rest/v1/memberships?select=workspace_id", headers()).array().size(), 1);
}

TEST_F(RestTest, AnonymousCallerReadsNothingAndWritesNothing)
{
    ASSERT_EQ(upsertItem(item(u"idea"_s, u"Mine"_s)).status, 201);
    // A caller counts as anonymous both when the publishable key stands in for a user token and
    // when there is no bearer at all.
    for (const QString& bearer : {backend.publishableKey(), QString()}) {
        SCOPED_TRACE(bearer.isEmpty() ? "no bearer" : "key as bearer");
        const httplib::Headers anonymous = http.headers(bearer);
        const HttpReply read = http.get("/rest/v1/items", anonymous);
        // Reading is not refused: rows the caller may not see are left out, giving an empty list.
        // The DELETE below works the same way, matching no visible row and answering 204, whereas
        // an insert is rejected with 401.
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.array().size(), 0);
        const HttpReply write = http.sendJson("POST", "/rest/v1/items", anonymous, item(u"idea"_s, u"Anon"_s));
        EXPECT_EQ(write.status, 401);
        EXPECT_EQ(write.object()[u"code"_s].toString(), u"42501"_s);
        EXPECT_EQ(http.send("DELETE", "/rest/v1/items?id=eq.Mine", anonymous).status, 204);
    }
    // Read as the owner, since the anonymous 204 alone does not show whether the row was removed.
    EXPECT_EQ(ids("id=eq.Mine"), QStringList{u"Mine"_s});
}

}  // namespace
}  // namespace corvane::test
