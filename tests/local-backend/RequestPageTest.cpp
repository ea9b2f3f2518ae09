// The public page of a request link: its page and script, the names sent files keep, recordings kept
// as MP4 with their length and sound, and a full disk answered as the server's fault.

#include "BackendHttp.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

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

// A two-second movie made by the ffmpeg program with these codecs: WebM written as a browser's
// recorder writes it (live, so with no length in it), or an MP4 as any other program does.
std::string movie(const QString& folder, const QString& name, const QStringList& codecs, bool withSound = true)
{
    const QString path = QDir(folder).filePath(name);
    QStringList arguments{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25"_s};
    if (withSound)
        arguments << u"-f"_s << u"lavfi"_s << u"-i"_s << u"sine=frequency=440"_s;
    arguments << u"-t"_s << u"2"_s << codecs;
    if (name.endsWith(u".webm"_s))
        arguments << u"-f"_s << u"webm"_s << u"-live"_s << u"1"_s;
    arguments << path;
    QProcess ffmpeg;
    ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s), arguments);
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The container ffprobe finds in the bytes, and their length (-1 when it finds none).
std::pair<QString, double> probed(const QString& folder, const std::string& bytes)
{
    const QString path = QDir(folder).filePath(u"probed"_s);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), qint64(bytes.size()));
    file.close();
    QProcess ffprobe;
    ffprobe.start(QStandardPaths::findExecutable(u"ffprobe"_s),
                  {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=format_name,duration"_s, u"-of"_s, u"json"_s, path});
    EXPECT_TRUE(ffprobe.waitForFinished(60000));
    const QJsonObject format = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object()[u"format"_s].toObject();
    return {format[u"format_name"_s].toString(), format[u"duration"_s].toString(u"-1"_s).toDouble()};
}

TEST_F(RequestPageTest, ARecordingIsKeptAsAnMp4WithItsLengthAndSoundInItsRecord)
{
    QTemporaryDir folder;
    const QString vp9 = u"libvpx-vp9"_s;
    const struct {
        std::string sent;
        std::string bytes;
        QString kept;                   // the record's path
        std::optional<double> seconds;  // and what the record says of its length and sound
        std::optional<bool> hasAudio;
    } cases[] = {
        // Chromium's recorder: the streams are copied into MP4.
        {"chromium.webm", movie(folder.path(), u"a.webm"_s, {u"-c:v"_s, vp9, u"-deadline"_s, u"realtime"_s, u"-c:a"_s, u"libopus"_s}),
         u"chromium.mp4"_s, 2.0, true},
        // VP8 (Firefox's recorder) has no place in MP4: encoded.
        {"firefox.webm", movie(folder.path(), u"b.webm"_s, {u"-c:v"_s, u"libvpx"_s, u"-deadline"_s, u"realtime"_s, u"-c:a"_s, u"libopus"_s}),
         u"firefox.mp4"_s, 2.0, true},
        {"silent.webm", movie(folder.path(), u"c.webm"_s, {u"-c:v"_s, vp9, u"-deadline"_s, u"realtime"_s}, false),
         u"silent.mp4"_s, 2.0, false},
        {"clip.mp4", movie(folder.path(), u"d.mp4"_s, {u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s}),
         u"clip.mp4"_s, 2.0, true},
        // What cannot be read is kept as it came, without a length: nothing sent is lost.
        {"broken.webm", std::string("\x1a\x45\xdf\xa3", 4) + std::string(300, 'w'), u"broken.webm"_s, std::nullopt,
         std::nullopt},
        {"broken.mp4", mp4(), u"broken.mp4"_s, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_FALSE(c.bytes.empty());
        const HttpReply reply = send(c.sent, c.bytes, true);
        EXPECT_EQ(reply.status, 201) << reply.body;
    }

    QHash<QString, QJsonObject> kept;  // by path
    for (const QJsonValue row : items())
        kept.insert(row[u"data"_s][u"path"_s].toString(), row[u"data"_s].toObject());
    ASSERT_EQ(kept.size(), qsizetype(std::size(cases)));
    int shared = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_TRUE(kept.contains(c.kept)) << QStringList(kept.keys()).join(u", "_s).toStdString();
        const QJsonObject data = kept.value(c.kept);
        EXPECT_EQ(data.contains(u"seconds"_s), c.seconds.has_value());
        if (c.seconds)
            EXPECT_NEAR(data[u"seconds"_s].toDouble(), *c.seconds, 0.1);
        EXPECT_EQ(data.contains(u"hasAudio"_s), c.hasAudio.has_value());
        if (c.hasAudio)
            EXPECT_EQ(data[u"hasAudio"_s].toBool(), *c.hasAudio);

        // The file behind its share page: the one the record names, and a player reads its length.
        const QString shareSlug = u"sHare"_s + QString::number(++shared);
        const QJsonObject link{{u"slug"_s, shareSlug}, {u"workspace_id"_s, http.workspaceOf(session).toUpper()},
                               {u"kind"_s, u"recording"_s}, {u"item_id"_s, data[u"id"_s].toString()}};
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/shares", http.headers(session.accessToken), link).status, 201);
        const HttpReply file = http.get("/s/" + shareSlug.toStdString() + "/file", {});
        ASSERT_EQ(file.status, 200);
        const bool isMp4 = c.kept.endsWith(u".mp4"_s);
        EXPECT_EQ(file.header("Content-Type"), isMp4 ? u"video/mp4"_s : u"video/webm"_s);
        if (c.seconds) {
            const auto [format, seconds] = probed(folder.path(), file.body);
            EXPECT_TRUE(format.contains(u"mp4"_s)) << format.toStdString();
            EXPECT_NEAR(seconds, *c.seconds, 0.1);
        } else {
            EXPECT_EQ(file.body, c.bytes) << "kept byte for byte";
        }
    }
    EXPECT_TRUE(QDir(backend.dataDir() + u"/blobs"_s).entryList({u"received-*"_s}, QDir::Dirs).isEmpty())
        << "no work file is left behind";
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
