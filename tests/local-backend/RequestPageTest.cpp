// The public page of a request link: its page and script, the names sent files and senders keep,
// recordings kept as MP4 with their length and sound, a full disk answered as the server's fault, and a
// link that goes while a file is on its way.

#include "BackendHttp.h"
#include "support/RawSocket.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Each test gets a fresh backend, one signed-up owner and one request link. Files arrive through
// send(), which posts to the link's public page without a session, while items() reads the kept
// rows with the owner's token. What a visitor sends is therefore judged by what the owner would
// find.
class RequestPageTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test's body, so no test runs without a
    // backend, a session and a link.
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
        // The file part says image/png whatever the bytes are. When clip.MP4 is kept as clip.mp4,
        // the kind must therefore have come from the content or the name, not from the declared
        // type.
        const httplib::MultipartFormDataItems form{{"name", sender, "", ""}, {"file", bytes, fileName, "image/png"}};
        httplib::Headers headers;
        // The Accept header is what sets the page's script apart from a plain form post; both go
        // to the same address.
        if (json)
            headers.emplace("Accept", "application/json");
        const httplib::Result reply = http.client().Post(("/r/" + slug.toStdString()).c_str(), headers, form);
        HttpReply out;
        // Without any answer, out stays as it was constructed, and the wait for recordings below
        // still runs.
        if (reply) {
            out.status = reply->status;
            out.body = reply->body;
            out.headers = reply->headers;
        }
        // A recording's item is written once the backend has measured it, after this answer.
        EXPECT_TRUE(backend.waitForReceivedRecordings());
        return out;
    }

    // The item rows' data, as the owner reads them.
    QJsonArray items()
    {
        return http.get("/rest/v1/items?select=kind,data", http.headers(session.accessToken)).array();
    }

    // Only the eight signature bytes are real; the rest is padding. The size is the whole length
    // and never cuts the signature: png() gives 8 bytes and png(512 * 1024) gives exactly 524288.
    static std::string png(qsizetype size = 0)
    {
        std::string bytes("\x89PNG\r\n\x1a\n", 8);
        bytes.resize(std::max<size_t>(bytes.size(), size_t(size)), 'p');
        return bytes;
    }
    // The length 24 is given because the literal begins with a zero byte, which would otherwise
    // end the string at once. The literal is split after \x18 because the f of ftyp is itself a
    // hex digit and would be read into the escape. The 200 bytes that follow form no movie, so the
    // type can be recognized although no length can be read.
    static std::string mp4() { return std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + std::string(200, 'm'); }

    // A new link of the asker's workspace.
    void addLink(const QString& other)
    {
        // The helper returns nothing because ASSERT macros need a void function. A failure leaves
        // only this helper, not the test that called it.
        const QJsonObject link{{u"slug"_s, other}, {u"workspace_id"_s, http.workspaceOf(session).toUpper()}};
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/requests", http.headers(session.accessToken), link).status, 201);
    }

    // Both helpers look straight at the backend's folder on disk. storedFiles() leaves out
    // directories but includes hidden files, and it lists them in name order, so two of its
    // results can be compared as they are.
    [[nodiscard]] QString blobs() const { return QDir(backend.dataDir()).filePath(u"blobs"_s); }
    // The objects' files: what an upload keeps once it is done.
    [[nodiscard]] QStringList storedFiles() const { return QDir(blobs()).entryList(QDir::Files | QDir::Hidden); }

    // The order of these members matters: http is built from backend, so backend must be declared
    // first, and it is then destroyed after http.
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
    // Each directive is looked for separately, so their order in the header is free, but a missing
    // one is named in the failure.
    for (const QString& directive : {u"default-src 'none'"_s, u"script-src 'self'"_s, u"connect-src 'self'"_s,
                                     u"img-src blob:"_s, u"media-src blob:"_s, u"form-action 'self'"_s})
        EXPECT_TRUE(policy.contains(directive)) << policy.toStdString();
    EXPECT_FALSE(policy.contains(u"unsafe-eval"_s));
    // This is tied to script-src, so that inline content allowed under another directive, such as
    // one for styles, does not fail the test.
    EXPECT_FALSE(policy.contains(u"script-src 'self' 'unsafe-inline'"_s));

    const HttpReply script = http.get("/request-page.js", {});
    ASSERT_EQ(script.status, 200);
    EXPECT_TRUE(script.header("Content-Type").startsWith(u"text/javascript"_s));
    // No browser runs here. The names of the two browser interfaces, for capturing the screen and
    // for recording it, only show that the served script contains code for both buttons.
    EXPECT_NE(script.body.find("getDisplayMedia"), std::string::npos);
    EXPECT_NE(script.body.find("MediaRecorder"), std::string::npos);
}

TEST_F(RequestPageTest, ASentFileKeepsItsOwnNameAsANameNeverAsAPath)
{
    // Directories are dropped with either kind of slash, and then the rest is cleaned: from the
    // Windows path, "bug: checkout.png" remains and its colon becomes a dash. When nothing visible
    // is left before the extension, the content picks Screenshot or Recording. The 300 letters are
    // cut to 120, not counting the extension.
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
        {"\u3164\uFFA0.png", png(), u"Screenshot.png"_s},  // Hangul fillers show nothing
        {"Go \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F.png", png(),
         u"Go \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F.png"_s},  // England's flag
        {".mp4", mp4(), u"Recording.mp4"_s},
        {std::string(300, 'a') + ".png", png(), QString(120, u'a') + u".png"_s},
    };
    // All files are sent before any name is checked, and both lists are sorted because the rows
    // are read without asking for an order. Lists also keep duplicates, which matters here: three
    // cases end as Screenshot.png and two as Recording.mp4, and each must have its own row.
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
    // The picture and the tone are generated by ffmpeg's own test sources, so no sample files are
    // needed. Neither source ends by itself; the -t 2 added after the inputs limits the output to
    // two seconds.
    QStringList arguments{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25"_s};
    if (withSound)
        arguments << u"-f"_s << u"lavfi"_s << u"-i"_s << u"sine=frequency=440"_s;
    arguments << u"-t"_s << u"2"_s << codecs;
    if (name.endsWith(u".webm"_s))
        arguments << u"-f"_s << u"webm"_s << u"-live"_s << u"1"_s;
    // The path comes last because ffmpeg applies options to the next file named after them;
    // anything placed behind it would not reach this output.
    arguments << path;
    QProcess ffmpeg;
    ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s), arguments);
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile file(path);
    // An empty string means there was no file to read, for instance because ffmpeg is not
    // installed. This function returns a value and so cannot use ASSERT; the caller must check for
    // the empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The container ffprobe finds in the bytes, and their length (-1 when it finds none).
std::pair<QString, double> probed(const QString& folder, const std::string& bytes)
{
    // The file has no extension, so ffprobe has to judge the container by its content. Each call
    // overwrites the last file, which is why it is opened with Truncate.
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
    // ffprobe writes the duration as a string in its JSON, so it is read as text and then
    // converted; a missing one becomes "-1" and then -1.0.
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
    // Keyed by path, two rows with the same path would collapse into one. The size check after the
    // loop therefore catches a doubled name as well as a lost or an extra row.
    for (const QJsonValue row : items())
        kept.insert(row[u"data"_s][u"path"_s].toString(), row[u"data"_s].toObject());
    ASSERT_EQ(kept.size(), qsizetype(std::size(cases)));
    int shared = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_TRUE(kept.contains(c.kept)) << QStringList(kept.keys()).join(u", "_s).toStdString();
        const QJsonObject data = kept.value(c.kept);
        // Presence is compared before the value, because a missing field would read as 0 or false.
        // The silent movie must say hasAudio is false, while the broken files must have no such
        // field at all.
        EXPECT_EQ(data.contains(u"seconds"_s), c.seconds.has_value());
        if (c.seconds)
            EXPECT_NEAR(data[u"seconds"_s].toDouble(), *c.seconds, 0.1);
        EXPECT_EQ(data.contains(u"hasAudio"_s), c.hasAudio.has_value());
        if (c.hasAudio)
            EXPECT_EQ(data[u"hasAudio"_s].toBool(), *c.hasAudio);

        // The file behind its share page: the one the record names, and a player reads its length.
        const QString shareSlug = u"sHare"_s + QString::number(++shared);
        // The share points at the item by the id in its record, and its slug is numbered (sHare1,
        // sHare2 and so on) so that every case has a link of its own.
        const QJsonObject link{{u"slug"_s, shareSlug}, {u"workspace_id"_s, http.workspaceOf(session).toUpper()},
                               {u"kind"_s, u"recording"_s}, {u"item_id"_s, data[u"id"_s].toString()}};
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/shares", http.headers(session.accessToken), link).status, 201);
        // The file is fetched with no session, as someone opening the share would.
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
    // The disk stays full through both rounds, so each kind of answer is tested against the same
    // shortage.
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

    // The same picture is accepted once there is room, so only the space was at fault. Exactly one
    // item then shows that the two refused uploads left nothing that turned up later.
    disk.makeRoom();
    const HttpReply sent = send("shot.png", picture, true);
    EXPECT_EQ(sent.status, 201) << sent.body;
    EXPECT_EQ(items().size(), 1);
}

TEST_F(RequestPageTest, ASendersNameIsKeptWithoutMarksThatReorderOrHideIt)
{
    // An empty optional means the record must have no sender field, not an empty one. Invisible
    // marks go but visible text stays: the isolates and marks around "Ana Lima" vanish, and its
    // single space remains. The tag characters survive where they belong to a flag.
    const struct {
        std::string sent;
        std::optional<QString> kept;
    } cases[] = {
        {"abc\u202Egnp.exe", u"abcgnp.exe"_s},
        {"\u2066Ana\u2069 \u200FLima\u200B", u"Ana Lima"_s},
        {"  \u202A\u202C  ", std::nullopt},  // nothing left to show: no sender at all
        {"\u115F\u1160 \u3164\uFFA0", std::nullopt},  // Hangul fillers: a blank name
        {"Ana\u3164 Lima \U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F",
         u"Ana Lima \U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F"_s},  // Wales stays
        {"\u0645\u0631\u064A\u0645", u"\u0645\u0631\u064A\u0645"_s},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        // Every case sends its own file name (shot1.png, shot2.png and so on), since items()
        // returns the rows of the earlier cases too and the name is how this one's row is found.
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
    // The first piece is 262144 bytes of a body slightly over 1048576. The form's headers are far
    // shorter than that, so the cut falls inside the picture.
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
        // Each case needs a new link, because the one before may have been switched off or
        // deleted.
        const QString link = u"midway%1"_s.arg(++number);
        addLink(link);
        // Files and rows from earlier cases remain, so the checks compare with what was there just
        // before this upload.
        const QStringList filesBefore = storedFiles();
        const qsizetype rowsBefore = items().size();

        // The watcher is set up before the request is sent; otherwise the upload's file could
        // appear unnoticed and the wait below would have no change to report.
        QFileSystemWatcher watcher({blobs()});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        RawSocket socket(backend.port());
        ASSERT_TRUE(socket.isConnected());
        ASSERT_TRUE(socket.send("POST /r/" + link.toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Accept: application/json\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
        ASSERT_TRUE(socket.send(std::string_view(body).substr(0, half)));
        const auto receiving = [&] { return !QDir(blobs()).entryList({u"upload-*"_s}, QDir::Files).isEmpty(); };
        // The folder is looked at before each wait, so a file that is already there needs no
        // signal, and a change that concerns some other file only leads to another look.
        while (!receiving())
            ASSERT_TRUE(changed.wait(60000)) << "the backend never began to keep the body";

        if (c.switchOff)
            patch(link);
        if (c.deleteLink)
            remove(link);
        // The owner's requests have been answered by now, so the backend cannot have the whole
        // body before the link's change is made.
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
        // The names are compared, not just their number, so a leftover upload-* file would fail
        // this even if another file had disappeared.
        EXPECT_EQ(filesAfter, filesBefore) << "no stored object, and nothing half-kept";
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object();
        EXPECT_EQ(answer[u"title"_s].toString(), u"Link off"_s) << reply;
        EXPECT_EQ(answer[u"message"_s].toString(),
                  u"This link stopped taking files while yours was being sent. Nothing was kept."_s);
    }
}

}  // namespace
}  // namespace corvane::test
