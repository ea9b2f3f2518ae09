// The row rules: a second user reaches none of the first user's rows, files or objects.

#include "BackendHttp.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Runs a real backend with two signed-up users and checks over HTTP that the second, the intruder,
// can neither read nor change what the first, the owner, has stored. Before each test the fixture
// signs both users up and seeds the owner's rows, one stored file and one media object. The tests
// then send requests with the intruder's token and read back with the owner's token to prove
// nothing changed. That second look matters because several refused requests still answer with a
// success status.
class RowRulesTest : public ::testing::Test {
protected:
    // A fatal failure in here or in seedOwnerData keeps the test body from running, so the tests
    // can take both sessions and the seeded data for granted.
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        owner = http.signUp(u"owner@example.org"_s);
        intruder = http.signUp(u"intruder@example.org"_s);
        ASSERT_FALSE(owner.accessToken.isEmpty());
        ASSERT_FALSE(intruder.accessToken.isEmpty());
        ownerWorkspace = http.workspaceOf(owner);
        intruderWorkspace = http.workspaceOf(intruder);
        // With a shared workspace the refusals below would prove nothing, as the intruder would be
        // asking for rows of their own workspace.
        ASSERT_NE(ownerWorkspace, intruderWorkspace);
        seedOwnerData();
    }

    // The workspace is the caller's choice, which lets a test send a row under one user's token
    // that claims the other user's workspace.
    QJsonObject item(const QString& workspace, const QString& id, const QJsonObject& data = {}) const
    {
        return QJsonObject{{u"workspace_id"_s, workspace}, {u"kind"_s, u"idea"_s}, {u"id"_s, id}, {u"data"_s, data},
                           {u"files"_s, QJsonArray{}}, {u"deleted"_s, false}};
    }

    std::string ownerFile() const { return "/storage/v1/object/items/" + ownerWorkspace.toStdString() + "/" + owner.userId.toStdString() + "/idea/I1/audio.wav"; }

    // Leaves exactly one owner row in each of items, shares, requests and user_settings; the read
    // test counts on that one. The values stored here, secret 1 and k 1, are what later tests
    // compare against to detect a change.
    void seedOwnerData()
    {
        const httplib::Headers headers = http.headers(owner.accessToken);
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/items", headers, item(ownerWorkspace, u"I1"_s, {{u"secret"_s, 1}})).status, 201);
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/shares", headers,
                                QJsonObject{{u"slug"_s, u"owner-share"_s}, {u"workspace_id"_s, ownerWorkspace},
                                            {u"kind"_s, u"idea"_s}, {u"item_id"_s, u"I1"_s}}).status, 201);
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/requests", headers,
                                QJsonObject{{u"slug"_s, u"owner-request"_s}, {u"workspace_id"_s, ownerWorkspace}}).status, 201);
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/user_settings?on_conflict=user_id",
                                http.headers(owner.accessToken), QJsonObject{{u"data"_s, QJsonObject{{u"k"_s, 1}}}}).status, 201);
        ASSERT_EQ(http.send("POST", ownerFile(), headers, "owner's audio", "audio/wav").status, 200);
        const HttpReply put = http.sendJson("POST", "/functions/v1/media/put", headers,
                                            QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"R1"_s}, {u"file"_s, u"screen.mp4"_s}});
        ASSERT_EQ(put.status, 200);
        const QUrl url(put.object()[u"url"_s].toString());
        // The upload goes to the URL the media function returned, with no session headers. Path
        // and query are taken fully encoded so that they are sent back escaped.
        ASSERT_EQ(http.send("PUT", url.path(QUrl::FullyEncoded).toStdString() + "?" + url.query(QUrl::FullyEncoded).toStdString(),
                            {}, "owner's video", "video/mp4").status, 200);
    }

    LocalBackend backend;
    // Holds on to the backend, so it must be declared after it: members are built in order and
    // destroyed in reverse.
    BackendHttp http{backend};
    Session owner;
    Session intruder;
    QString ownerWorkspace;
    QString intruderWorkspace;
};

TEST_F(RowRulesTest, SecondUserReadsNoneOfTheFirstUsersRows)
{
    const httplib::Headers headers = http.headers(intruder.accessToken);
    for (const char* table : {"items", "shares", "requests", "user_settings"}) {
        SCOPED_TRACE(table);
        const HttpReply reply = http.get(std::string("/rest/v1/") + table + "?select=*", headers);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.array().size(), 0) << reply.body;
        // The owner's single row shows that the intruder's zero comes from the row rules and not
        // from an empty table.
        EXPECT_EQ(http.get(std::string("/rest/v1/") + table + "?select=*", http.headers(owner.accessToken)).array().size(), 1);
    }
    // Naming the owner or their workspace in the filter must not widen what the intruder sees.
    EXPECT_EQ(http.get("/rest/v1/items?owner_id=eq." + owner.userId.toStdString(), headers).array().size(), 0);
    EXPECT_EQ(http.get("/rest/v1/items?workspace_id=eq." + ownerWorkspace.toStdString(), headers).array().size(), 0);
    const HttpReply memberships = http.get("/rest/v1/memberships?select=user_id", headers);
    ASSERT_EQ(memberships.array().size(), 1);
    EXPECT_EQ(memberships.array().first()[u"user_id"_s].toString(), intruder.userId);
}

TEST_F(RowRulesTest, SecondUserChangesNothingOfTheFirstUsers)
{
    const httplib::Headers headers = http.headers(intruder.accessToken);
    const HttpReply insert = http.sendJson("POST", "/rest/v1/items", headers, item(ownerWorkspace, u"Planted"_s));
    EXPECT_EQ(insert.status, 403);
    // 42501 is PostgreSQL's code for insufficient privilege.
    EXPECT_EQ(insert.object()[u"code"_s].toString(), u"42501"_s);
    // I1 already exists in the owner's workspace. Had this write gone through, the read at the end
    // would find secret 2 instead of 1.
    const HttpReply upsert = http.sendJson("POST", "/rest/v1/items", http.headers(intruder.accessToken),
                                           item(ownerWorkspace, u"I1"_s, {{u"secret"_s, 2}}));
    EXPECT_EQ(upsert.status, 403);
    // A change or delete whose filter matches no row the caller may touch still answers 204, so
    // these statuses alone prove nothing; the owner's reads at the end do.
    EXPECT_EQ(http.sendJson("PATCH", "/rest/v1/items?id=eq.I1", headers, QJsonObject{{u"deleted"_s, true}}).status, 204);
    EXPECT_EQ(http.send("DELETE", "/rest/v1/items?id=eq.I1", headers).status, 204);
    EXPECT_EQ(http.send("DELETE", "/rest/v1/requests?slug=eq.owner-request", headers).status, 204);
    const HttpReply settings = http.sendJson("POST", "/rest/v1/user_settings", headers,
                                             QJsonObject{{u"user_id"_s, owner.userId}, {u"data"_s, QJsonObject{}}});
    EXPECT_EQ(settings.status, 403);
    // Moving one's own row into someone else's workspace is refused and undone.
    ASSERT_EQ(http.sendJson("POST", "/rest/v1/items", headers, item(intruderWorkspace, u"Own"_s)).status, 201);
    EXPECT_EQ(http.sendJson("PATCH", "/rest/v1/items?id=eq.Own", headers, QJsonObject{{u"workspace_id"_s, ownerWorkspace}}).status, 403);
    EXPECT_EQ(http.get("/rest/v1/items?id=eq.Own", headers).array().size(), 1);

    const HttpReply ownerRows = http.get("/rest/v1/items?select=id,data,deleted", http.headers(owner.accessToken));
    // One row means that I1 survived the delete and that neither Planted nor Own ended up in the
    // owner's view.
    ASSERT_EQ(ownerRows.array().size(), 1);
    EXPECT_EQ(ownerRows.array().first()[u"data"_s].toObject(), (QJsonObject{{u"secret"_s, 1}}));
    EXPECT_FALSE(ownerRows.array().first()[u"deleted"_s].toBool());
    EXPECT_EQ(http.get("/rest/v1/requests", http.headers(owner.accessToken)).array().size(), 1);
}

TEST_F(RowRulesTest, MovingOwnSettingsOntoAnotherUserIsRefusedWithoutNamingThem)
{
    const httplib::Headers headers = http.headers(intruder.accessToken);
    // The intruder needs a settings row first; without one the PATCH would match nothing and
    // answer 204 instead of being refused.
    ASSERT_EQ(http.sendJson("POST", "/rest/v1/user_settings?on_conflict=user_id", headers,
                            QJsonObject{{u"data"_s, QJsonObject{{u"own"_s, 1}}}}).status, 201);
    const HttpReply moved = http.sendJson("PATCH", "/rest/v1/user_settings?user_id=eq." + intruder.userId.toStdString(),
                                          headers, QJsonObject{{u"user_id"_s, owner.userId}});
    EXPECT_EQ(moved.status, 403) << moved.body;
    EXPECT_EQ(moved.object()[u"code"_s].toString(), u"42501"_s);
    // The owner already has a settings row, so the move also collides with an existing user_id.
    // The reply must not give that id away in an error text.
    EXPECT_EQ(moved.body.find(owner.userId.toStdString()), std::string::npos) << moved.body;
    const HttpReply ownerRow = http.get("/rest/v1/user_settings?select=data", http.headers(owner.accessToken));
    ASSERT_EQ(ownerRow.array().size(), 1);
    EXPECT_EQ(ownerRow.array().first()[u"data"_s].toObject(), (QJsonObject{{u"k"_s, 1}}));
}

TEST_F(RowRulesTest, SecondUserReachesNoneOfTheFirstUsersFiles)
{
    const httplib::Headers headers = http.headers(intruder.accessToken);
    const HttpReply download = http.get(ownerFile(), headers);
    // Storage refusals carry two codes: the HTTP status is 400, and the reason is a string in the
    // body, "404" for this read and "403" for the overwrite below.
    EXPECT_EQ(download.status, 400);
    EXPECT_EQ(download.object()[u"statusCode"_s].toString(), u"404"_s);
    const HttpReply overwrite = http.send("PUT", ownerFile(), headers, "intruder's audio", "audio/wav");
    EXPECT_EQ(overwrite.status, 400);
    EXPECT_EQ(overwrite.object()[u"statusCode"_s].toString(), u"403"_s);
    // Bulk removal takes names relative to the bucket, so the route and bucket are cut off,
    // leaving workspace/user/idea/I1/audio.wav.
    const std::string name = ownerFile().substr(std::string("/storage/v1/object/items/").size());
    const HttpReply removal = http.sendJson("DELETE", "/storage/v1/object/items", headers,
                                            QJsonObject{{u"prefixes"_s, QJsonArray{QString::fromStdString(name)}}});
    EXPECT_EQ(removal.status, 200);
    // The reply lists what was removed; an empty list with status 200 means nothing matched.
    EXPECT_EQ(removal.array().size(), 0);
    const HttpReply still = http.get(ownerFile(), http.headers(owner.accessToken));
    EXPECT_EQ(still.status, 200);
    EXPECT_EQ(still.body, "owner's audio");

    // The media function places every caller's objects in the caller's own workspace.
    const HttpReply get = http.sendJson("POST", "/functions/v1/media/get", headers,
                                        QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"R1"_s}, {u"file"_s, u"screen.mp4"_s}});
    ASSERT_EQ(get.status, 200);
    const QUrl url(get.object()[u"url"_s].toString());
    EXPECT_TRUE(url.path().contains(intruderWorkspace));
    // The same kind, id and file name as the owner's upload lead to a different object here. The
    // function hands out a URL although nothing is stored there, so the absence shows only on
    // fetching it.
    EXPECT_EQ(http.get(url.path(QUrl::FullyEncoded).toStdString() + "?" + url.query(QUrl::FullyEncoded).toStdString(), {}).status, 404);
}

}  // namespace
}  // namespace corvane::test
