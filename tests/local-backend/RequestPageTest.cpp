// The public page of a request link: its page and script, the names sent files and senders keep, a full
// disk answered as the server's fault, and a link that goes while a file is on its way.

#include "BackendHttp.h"
#include "support/RawSocket.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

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
    HttpReply send(const std::string& fileName, const std::string& bytes, bool json = false,
                   const std::string& sender = "Ana")
    {
        const httplib::MultipartFormDataItems form{{"name", sender, "", ""}, {"file", bytes, fileName, "image/png"}};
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

    // A new link of the asker's workspace.
    void addLink(const QString& other)
    {
        const QJsonObject link{{u"slug"_s, other}, {u"workspace_id"_s, http.workspaceOf(session).toUpper()}};
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/requests", http.headers(session.accessToken), link).status, 201);
    }

    [[nodiscard]] QString blobs() const { return QDir(backend.dataDir()).filePath(u"blobs"_s); }
    // The objects' files: what an upload keeps once it is done.
    [[nodiscard]] QStringList storedFiles() const { return QDir(blobs()).entryList(QDir::Files | QDir::Hidden); }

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
        {"abc\u202Egnp.exe.png", png(), u"abcgnp.exe.png"_s},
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

TEST_F(RequestPageTest, ASendersNameIsKeptWithoutMarksThatReorderOrHideIt)
{
    const struct {
        std::string sent;
        std::optional<QString> kept;
    } cases[] = {
        {"abc\u202Egnp.exe", u"abcgnp.exe"_s},
        {"\u2066Ana\u2069 \u200FLima\u200B", u"Ana Lima"_s},
        {"  \u202A\u202C  ", std::nullopt},  // nothing left to show: no sender at all
        {"\u0645\u0631\u064A\u0645", u"\u0645\u0631\u064A\u0645"_s},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::string file = "shot" + std::to_string(++number) + ".png";
        const HttpReply reply = send(file, png(), false, c.sent);
        ASSERT_EQ(reply.status, 201) << reply.body;
        QJsonObject data;
        for (const QJsonValue row : items()) {
            if (row[u"data"_s][u"path"_s].toString() == QString::fromStdString(file))
                data = row[u"data"_s].toObject();
        }
        ASSERT_FALSE(data.isEmpty()) << "the item was kept";
        EXPECT_EQ(data.contains(u"sender"_s), c.kept.has_value());
        if (c.kept)
            EXPECT_EQ(data[u"sender"_s].toString(), *c.kept);
    }
    // A control character is still refused, as it always was.
    EXPECT_EQ(send("shot.png", png(), false, "Ana\nLima").status, 400);
}

TEST_F(RequestPageTest, AnUploadWhoseLinkGoesWhileItIsOnItsWayKeepsNothing)
{
    // The file goes in two halves; between them the owner acts on the link. The first half is more
    // than a row holds, so the backend writes it to a file of its own: that file appearing is the sign
    // that the link was found and the body is being kept.
    const std::string boundary = "----midway-boundary";
    const std::string picture = png(1024 * 1024);
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAna\r\n--" +
                             boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"shot.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n" + picture + "\r\n--" + boundary + "--\r\n";
    const size_t half = 256 * 1024;
    const auto patch = [&](const QString& link) {
        const HttpReply off = http.sendJson("PATCH", "/rest/v1/requests?slug=eq." + link.toStdString(),
                                            http.headers(session.accessToken), QJsonObject{{u"active"_s, false}});
        EXPECT_TRUE(off.status == 200 || off.status == 204) << off.status << off.body;
    };
    const auto remove = [&](const QString& link) {
        const HttpReply gone =
            http.send("DELETE", "/rest/v1/requests?slug=eq." + link.toStdString(), http.headers(session.accessToken));
        EXPECT_TRUE(gone.status == 200 || gone.status == 204) << gone.status << gone.body;
    };

    const struct {
        const char* label;
        bool switchOff;
        bool deleteLink;
        int status;
    } cases[] = {
        {"left alone", false, false, 201},
        {"switched off", true, false, 410},
        {"deleted", false, true, 410},
        {"switched off and then deleted", true, true, 410},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString link = u"midway%1"_s.arg(++number);
        addLink(link);
        const QStringList filesBefore = storedFiles();
        const qsizetype rowsBefore = items().size();

        QFileSystemWatcher watcher({blobs()});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        RawSocket socket(backend.port());
        ASSERT_TRUE(socket.isConnected());
        ASSERT_TRUE(socket.send("POST /r/" + link.toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Accept: application/json\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
        ASSERT_TRUE(socket.send(std::string_view(body).substr(0, half)));
        const auto receiving = [&] { return !QDir(blobs()).entryList({u"upload-*"_s}, QDir::Files).isEmpty(); };
        while (!receiving())
            ASSERT_TRUE(changed.wait(60000)) << "the backend never began to keep the body";

        if (c.switchOff)
            patch(link);
        if (c.deleteLink)
            remove(link);
        ASSERT_TRUE(socket.send(std::string_view(body).substr(half)));
        EXPECT_EQ(socket.readStatus(std::chrono::seconds(60)), c.status) << socket.lastHead();
        const std::string reply = socket.readUntilClosed(std::chrono::seconds(60));

        const QJsonArray rows = items();
        const QStringList filesAfter = storedFiles();
        if (c.status == 201) {
            EXPECT_EQ(rows.size(), rowsBefore + 1);
            EXPECT_EQ(filesAfter.size(), filesBefore.size() + 1);
            continue;
        }
        EXPECT_EQ(rows.size(), rowsBefore) << "no row for a link that is gone";
        EXPECT_EQ(filesAfter, filesBefore) << "no stored object, and nothing half-kept";
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object();
        EXPECT_EQ(answer[u"title"_s].toString(), u"Link off"_s) << reply;
        EXPECT_EQ(answer[u"message"_s].toString(),
                  u"This link stopped taking files while yours was being sent. Nothing was kept."_s);
    }
}

}  // namespace
}  // namespace corvane::test
