// The public page of a request link: its page and script, the names sent files keep, and a full disk
// answered as the server's fault.

#include "BackendHttp.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class RequestPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        session = http.signUp(u"asker@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
        const QJsonObject link{{u"slug"_s, slug}, {u"workspace_id"_s, http.workspaceOf(session).toUpper()},
                               {u"message"_s, u"Bug"_s}};
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/requests", http.headers(session.accessToken), link).status, 201);
    }

    // The page's form as a browser posts it, the file part named as given.
    HttpReply send(const std::string& fileName, const std::string& bytes, bool json = false)
    {
        const httplib::MultipartFormDataItems form{{"name", "Ana", "", ""}, {"file", bytes, fileName, "image/png"}};
        httplib::Headers headers;
        if (json)
            headers.emplace("Accept", "application/json");
        const httplib::Result reply = http.client().Post(("/r/" + slug.toStdString()).c_str(), headers, form);
        HttpReply out;
        if (reply) {
            out.status = reply->status;
            out.body = reply->body;
            out.headers = reply->headers;
        }
        return out;
    }

    // The item rows' data, as the owner reads them.
    QJsonArray items()
    {
        return http.get("/rest/v1/items?select=kind,data", http.headers(session.accessToken)).array();
    }

    static std::string png(qsizetype size = 0)
    {
        std::string bytes("\x89PNG\r\n\x1a\n", 8);
        bytes.resize(std::max<size_t>(bytes.size(), size_t(size)), 'p');
        return bytes;
    }
    static std::string mp4() { return std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + std::string(200, 'm'); }

    LocalBackend backend;
    BackendHttp http{backend};
    Session session;
    QString slug = u"Zq3pQa9_x-1reQuest0000"_s;
};

TEST_F(RequestPageTest, ThePageLoadsItsOwnScriptUnderAPolicyThatAllowsLittleElse)
{
    const HttpReply page = http.get("/r/" + slug.toStdString(), {});
    ASSERT_EQ(page.status, 200);
    const QString body = QString::fromStdString(page.body);
    EXPECT_TRUE(body.contains(u"<script src=\"/request-page.js\" defer></script>"_s));
    EXPECT_TRUE(body.contains(u"Take a screenshot"_s) && body.contains(u"Record your screen"_s));
    EXPECT_TRUE(body.contains(u"type=\"file\""_s)) << "the file picker stays";
    const QString policy = page.header("Content-Security-Policy");
    for (const QString& directive : {u"default-src 'none'"_s, u"script-src 'self'"_s, u"connect-src 'self'"_s,
                                     u"img-src blob:"_s, u"media-src blob:"_s, u"form-action 'self'"_s})
        EXPECT_TRUE(policy.contains(directive)) << policy.toStdString();
    EXPECT_FALSE(policy.contains(u"unsafe-eval"_s));
    EXPECT_FALSE(policy.contains(u"script-src 'self' 'unsafe-inline'"_s));

    const HttpReply script = http.get("/request-page.js", {});
    ASSERT_EQ(script.status, 200);
    EXPECT_TRUE(script.header("Content-Type").startsWith(u"text/javascript"_s));
    EXPECT_NE(script.body.find("getDisplayMedia"), std::string::npos);
    EXPECT_NE(script.body.find("MediaRecorder"), std::string::npos);
}

TEST_F(RequestPageTest, ASentFileKeepsItsOwnNameAsANameNeverAsAPath)
{
    const struct {
        std::string sent;
        std::string bytes;
        QString kept;
    } cases[] = {
        {"share1.png", png(), u"share1.png"_s},
        {"clip.MP4", mp4(), u"clip.mp4"_s},
        {"../../etc/passwd.png", png(), u"passwd.png"_s},
        {"C:\\Users\\ana\\Desktop\\bug: checkout.png", png(), u"bug- checkout.png"_s},
        {"picture.jpg", png(), u"picture.png"_s},  // the content decides the extension
        {"..png", png(), u"Screenshot.png"_s},
        {"", png(), u"Screenshot.png"_s},
        {"\x01\x02.mp4", mp4(), u"Recording.mp4"_s},
        {".mp4", mp4(), u"Recording.mp4"_s},
        {std::string(300, 'a') + ".png", png(), QString(120, u'a') + u".png"_s},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const HttpReply reply = send(c.sent, c.bytes);
        EXPECT_EQ(reply.status, 201) << reply.body;
        expected.append(c.kept);
    }
    QStringList kept;
    for (const QJsonValue row : items())
        kept.append(row[u"data"_s][u"path"_s].toString());
    kept.sort();
    expected.sort();
    EXPECT_EQ(kept, expected);
}

TEST_F(RequestPageTest, AFullDiskIsTheServersFaultWithAMessageForTheSenderAndKeepsNothing)
{
    SmallDisk disk(QDir(backend.dataDir()).filePath(u"blobs"_s), 4 * 1024 * 1024);
    if (!disk.isOwnFileSystem())
        GTEST_SKIP() << "needs a file system of its own for the backend's objects (root may mount one)";
    disk.fill();
    const std::string picture = png(512 * 1024);  // over what a row holds: it goes to a file
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "the page's script" : "the plain form");
        const HttpReply full = send("shot.png", picture, json);
        EXPECT_TRUE(full.status == 507 || full.status == 500) << full.status;
        const QString body = QString::fromStdString(full.body);
        EXPECT_TRUE(body.contains(u"try again later"_s)) << full.body;
        if (json) {
            EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(full.body)).object()[u"message"_s].toString(),
                      u"The server has no room to keep your file just now. Nothing was kept; please try again later."_s);
        }
    }
    EXPECT_TRUE(items().isEmpty()) << "no row without its file";

    disk.makeRoom();
    const HttpReply sent = send("shot.png", picture, true);
    EXPECT_EQ(sent.status, 201) << sent.body;
    EXPECT_EQ(items().size(), 1);
}

}  // namespace
}  // namespace corvane::test
