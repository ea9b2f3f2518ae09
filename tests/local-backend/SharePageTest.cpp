// The public page of a share link: the item's name, description and file, open to anyone with the link.

#include "BackendHttp.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Runs a backend with one signed-up account, through which the tests store items and shares as
// their owner and then read the public pages as a stranger. A test calls share() to put in an
// item's row and the link to it, then upload() if the file itself is to be served, and open() to
// fetch the page or the file without any credentials. The session and the workspace from SetUp()
// go into both writing helpers, so the two agree on whose item it is.
class SharePageTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so slugs and items of one test are not seen by
    // another. A fatal failure here keeps the test's body from running with an empty token.
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        session = http.signUp(u"share@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
        workspace = http.workspaceOf(session);
    }

    // The row of an item as the sync engine pushes it, and its share under `slug`.
    void share(const QString& slug, const QString& kind, const QString& id, const QJsonObject& data,
               const QJsonArray& files, const QJsonValue& objectStoreFiles = QJsonValue::Null, bool deleted = false)
    {
        // "files" and "r2_files" say where the item's files are: the first lists those in the
        // bucket, the second those in the object store, null when the caller names none.
        const QJsonObject row{{u"workspace_id"_s, workspace.toUpper()}, {u"kind"_s, kind}, {u"id"_s, id},
                              {u"data"_s, data}, {u"files"_s, files}, {u"r2_files"_s, objectStoreFiles},
                              {u"deleted"_s, deleted}};
        // ASSERT in a helper returns from the helper only. The test is marked failed but its body
        // goes on, so a 404 further down may just be the result of a failure here.
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/items", http.headers(session.accessToken), row).status, 201);
        const QJsonObject link{{u"slug"_s, slug}, {u"workspace_id"_s, workspace.toUpper()}, {u"kind"_s, kind},
                               {u"item_id"_s, id}};
        ASSERT_EQ(http.sendJson("POST", "/rest/v1/shares", http.headers(session.accessToken), link).status, 201);
    }

    // Stored in the bucket under the path the sync engine gives it, with whatever type the uploader says.
    void upload(const QString& kind, const QString& id, const QString& file, const std::string& bytes,
                const std::string& type)
    {
        // The last two parts have to be the item's id and a file name from its record, or the
        // share finds no file to serve.
        const std::string path = "/storage/v1/object/items/" + workspace.toStdString() + "/" +
                                 session.userId.toStdString() + "/" + kind.toStdString() + "/" + id.toStdString() +
                                 "/" + file.toStdString();
        ASSERT_EQ(http.send("POST", path, http.headers(session.accessToken), bytes, type).status, 200);
    }

    // Opened as a browser would: no API key, no session.
    HttpReply open(const std::string& path, httplib::Headers headers = {}) { return http.get(path, headers); }

    // The order matters: http is built from backend, so backend is declared before it and is also
    // destroyed after it.
    LocalBackend backend;
    BackendHttp http{backend};
    Session session;
    QString workspace;
};

// The title holds each kind of character that could break out of the page's markup, and the
// description a script, so both places are seen to be escaped.
TEST_F(SharePageTest, AScreenshotShowsItsEscapedNameAndDescriptionAndItsPicture)
{
    const QString id = u"3F2504E0-4F89-41D3-9A0C-0305E82C3301"_s;
    share(u"Zk3pQa9_x-1"_s, u"screenshot"_s, id,
          QJsonObject{{u"id"_s, id}, {u"path"_s, u"Screenshot 1.png"_s}, {u"date"_s, u"2026-03-04T09:15:00Z"_s},
                      {u"title"_s, u"<b>Checkout</b> & \"cart\""_s},
                      {u"description"_s, u"<script>alert(1)</script>"_s}},
          QJsonArray{u"file.png"_s});
    // Declared as a page by whoever uploaded it: still served as the picture it is named as.
    upload(u"screenshot"_s, id, u"file.png"_s, "\x89PNG-bytes", "text/html");

    const HttpReply page = open("/s/Zk3pQa9_x-1");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_TRUE(page.header("Content-Type").startsWith(u"text/html"_s));
    // With 'none' as the default, the browser loads nothing that the policy does not allow by
    // name, which is a second barrier behind the escaping.
    EXPECT_TRUE(page.header("Content-Security-Policy").contains(u"default-src 'none'"_s));
    const QString body = QString::fromStdString(page.body);
    EXPECT_TRUE(body.contains(u"<h1>&lt;b&gt;Checkout&lt;/b&gt; &amp; &quot;cart&quot;</h1>"_s)) << page.body;
    EXPECT_TRUE(body.contains(u"&lt;script&gt;alert(1)&lt;/script&gt;"_s));
    // Looks for the raw tag anywhere in the page, while the check above only shows that an escaped
    // copy is there.
    EXPECT_FALSE(body.contains(u"<script>"_s));
    EXPECT_TRUE(body.contains(u"<img src=\"/s/Zk3pQa9_x-1/file\""_s));

    const HttpReply file = open("/s/Zk3pQa9_x-1/file");
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "\x89PNG-bytes");
    // The upload said text/html, yet the answer says image/png. Together with nosniff this keeps a
    // browser from running an uploaded file as a page of this site.
    EXPECT_EQ(file.header("Content-Type"), u"image/png"_s);
    EXPECT_EQ(file.header("X-Content-Type-Options"), u"nosniff"_s);
}

// The file goes to the object store through a signed address instead of the bucket, and only the
// second version's bytes are ever stored. Whatever the file link returns must therefore come from
// the version that currentVersion names.
TEST_F(SharePageTest, ARecordingPlaysItsCurrentVersionFromTheObjectStoreAtTheSecondAsked)
{
    const QString id = u"6BA7B810-9DAD-41D1-80B4-00C04FD430C8"_s;
    // The current version is the second; its file is in the object store.
    const QJsonArray versions{
        QJsonObject{{u"id"_s, id}, {u"file"_s, u"file.mp4"_s}, {u"name"_s, u"a.mp4"_s}, {u"date"_s, u"2026-03-01T10:00:00Z"_s}},
        QJsonObject{{u"id"_s, u"C56A4180-65AA-42EC-A945-5FD21DEC0538"_s}, {u"file"_s, u"v-c56a.mp4"_s},
                    {u"name"_s, u"b.mp4"_s}, {u"date"_s, u"2026-03-02T10:00:00Z"_s}}};
    // The first list is empty and the second names both files, so the page has to look in the
    // object store.
    share(u"rec0rding"_s, u"recording"_s, id,
          QJsonObject{{u"id"_s, id}, {u"path"_s, u"Screen Recording 2.mp4"_s}, {u"date"_s, u"2026-03-01T10:00:00Z"_s},
                      {u"versions"_s, versions}, {u"currentVersion"_s, u"C56A4180-65AA-42EC-A945-5FD21DEC0538"_s}},
          QJsonArray{}, QJsonArray{u"file.mp4"_s, u"v-c56a.mp4"_s});
    // The session is needed only to ask for the address; the PUT that follows sends no headers,
    // its permission being in the address itself.
    const HttpReply signedUrl = http.sendJson(
        "POST", "/functions/v1/media/put", http.headers(session.accessToken),
        QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, id}, {u"file"_s, u"v-c56a.mp4"_s}});
    ASSERT_EQ(signedUrl.status, 200) << signedUrl.body;
    const QUrl put(signedUrl.object()[u"url"_s].toString());
    // Path and query are taken fully encoded so that they are sent as they were signed. Decoding
    // them could change characters the signature covers.
    ASSERT_EQ(http.send("PUT", put.path(QUrl::FullyEncoded).toStdString() + "?" + put.query(QUrl::FullyEncoded).toStdString(),
                        {}, "0123456789", "video/mp4")
                  .status,
              200);

    // The third query decodes to 3"><script>, which would close the attribute if it were copied
    // in. It begins with a digit, so it also shows that a leading number is not enough: the whole
    // value has to be one.
    const struct {
        std::string query;
        QString source;
    } cases[] = {
        {"?t=3", u"src=\"/s/rec0rding/file#t=3\""_s},
        {"", u"src=\"/s/rec0rding/file\""_s},
        {"?t=3%22%3E%3Cscript%3E", u"src=\"/s/rec0rding/file\""_s},  // not a number: from the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpReply page = open("/s/rec0rding" + c.query);
        ASSERT_EQ(page.status, 200);
        const QString body = QString::fromStdString(page.body);
        EXPECT_TRUE(body.contains(u"<h1>Screen Recording 2</h1>"_s)) << page.body;
        EXPECT_TRUE(body.contains(u"<video controls preload=\"metadata\" "_s + c.source + u"></video>"_s)) << page.body;
    }

    // A video seeks by byte ranges.
    const HttpReply part = open("/s/rec0rding/file", {{"Range", "bytes=3-6"}});
    // Both ends of a byte range count, so 3-6 is four bytes, and in "0123456789" each byte is its
    // own offset.
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "3456");
    EXPECT_EQ(part.header("Content-Type"), u"video/mp4"_s);
    EXPECT_EQ(open("/s/rec0rding/file").body, "0123456789");
}

// Checks the exact HTML for a transcript, including the order of the page's parts. The stored file
// is no real movie, which does not matter as nothing here plays it.
TEST_F(SharePageTest, ARecordingShowsItsCleanedNameAndItsTranscriptEscapedUnderTheVideo)
{
    const QString id = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    // The second line holds only a filler and must vanish with its time. The third starts at 75.5
    // seconds, which is shown as 1:15, the fraction dropped.
    const QJsonArray transcript{
        QJsonObject{{u"start"_s, 0.5}, {u"text"_s, u"<script>alert(1)</script> & \"more\""_s}},
        QJsonObject{{u"start"_s, 75}, {u"text"_s, u"\u3164"_s}},
        QJsonObject{{u"start"_s, 75.5}, {u"text"_s, u"second\u3164 line"_s}}};
    share(u"tr4nscript"_s, u"recording"_s, id,
          QJsonObject{{u"id"_s, id}, {u"path"_s, u"Screen Recording 4.mp4"_s}, {u"date"_s, u"2026-03-01T10:00:00Z"_s},
                      {u"title"_s, u"\u3164Demo\u3164"_s}, {u"description"_s, u"\u3164"_s},
                      {u"versions"_s, QJsonArray{QJsonObject{{u"id"_s, id}, {u"file"_s, u"file.mp4"_s},
                                                             {u"transcript"_s, transcript}}}}},
          QJsonArray{u"file.mp4"_s});
    upload(u"recording"_s, id, u"file.mp4"_s, "not really a movie", "video/mp4");

    const HttpReply page = open("/s/tr4nscript");
    ASSERT_EQ(page.status, 200) << page.body;
    const QString body = QString::fromStdString(page.body);
    EXPECT_FALSE(body.contains(u"\u3164"_s)) << page.body;
    EXPECT_TRUE(body.contains(u"<title>Demo</title>"_s)) << page.body;
    // The description was a filler alone: its paragraph is still written, but empty.
    EXPECT_TRUE(body.contains(u"<h1>Demo</h1><p></p><video"_s)) << page.body;
    // indexOf() gives -1 for text that is not found. The check that video is above 0 comes first
    // for that reason, and a missing transcript then fails the second comparison, since -1 is not
    // past the video.
    const qsizetype video = body.indexOf(u"</video>"_s);
    const qsizetype lines = body.indexOf(u"<section class=\"transcript\"><h2>Transcript</h2><ol>"
                                         u"<li><time>0:00</time><span>&lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                                         u"&quot;more&quot;</span></li>"
                                         u"<li><time>1:15</time><span>second line</span></li></ol></section>"_s);
    EXPECT_GT(video, 0);
    EXPECT_GT(lines, video) << "under the video: " << page.body;
    EXPECT_FALSE(body.contains(u"<script>"_s));

    // A recording not transcribed yet shows none.
    const QString later = u"1B9D6BCD-BBFD-4B2D-9B5D-AB8DFBBD4BED"_s;
    // This row has no "versions" at all and its file is never uploaded; the page must still open
    // with the name taken from the path.
    share(u"n0tyet"_s, u"recording"_s, later,
          QJsonObject{{u"id"_s, later}, {u"path"_s, u"Screen Recording 5.mp4"_s}, {u"date"_s, u"2026-03-01T10:00:00Z"_s}},
          QJsonArray{u"file.mp4"_s});
    const HttpReply untranscribed = open("/s/n0tyet");
    ASSERT_EQ(untranscribed.status, 200);
    EXPECT_TRUE(QString::fromStdString(untranscribed.body).contains(u"<h1>Screen Recording 5</h1>"_s));
    // The tag is left open in the search so that a section with any attributes would be found.
    EXPECT_FALSE(QString::fromStdString(untranscribed.body).contains(u"<section"_s)) << untranscribed.body;
}

// A server may ignore a Range header and send everything with 200, which is what is expected for
// several ranges. One range gets 206, and ranges that all start past the end get 416.
TEST_F(SharePageTest, SeveralRangesGetTheWholeFileAndOneRangeItsBytes)
{
    // A small picture kept in its row and a larger one in a file of its own: both ways of serving.
    const std::string small(1000, 's');
    // 204800 bytes, the first ten of them distinct, so that a range served from the wrong offset
    // would not look right by chance as it could in a run of equal letters.
    std::string large(200 * 1024, 'l');
    large.replace(0, 10, "0123456789");
    // Points at the two strings above instead of copying them; they outlive the table.
    const struct {
        QString slug;
        QString id;
        const std::string* bytes;
    } items[] = {{u"sm4ll"_s, u"1B4E28BA-2FA1-41D2-883F-0016D3CCA427"_s, &small},
                 {u"l4rge"_s, u"9A4E28BA-2FA1-41D2-883F-0016D3CCA427"_s, &large}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.slug.toStdString());
        share(item.slug, u"screenshot"_s, item.id,
              QJsonObject{{u"id"_s, item.id}, {u"path"_s, u"Shot.png"_s}, {u"date"_s, u"2026-03-01T10:00:00Z"_s}},
              QJsonArray{u"file.png"_s});
        upload(u"screenshot"_s, item.id, u"file.png"_s, *item.bytes, "image/png");
        const std::string path = "/s/" + item.slug.toStdString() + "/file";
        const std::string size = std::to_string(item.bytes->size());
        // Two plain ranges, then a space and a suffix range meaning the last three bytes, then
        // ranges out of order with one that starts past the end of both files. The last must not
        // turn into a 416, since its other ranges can be met.
        for (const char* ranges : {"bytes=0-4,6-8", "bytes=0-4, -3", "bytes=2-3,0-1,900000-"}) {
            SCOPED_TRACE(ranges);
            const HttpReply whole = open(path, {{"Range", ranges}});
            EXPECT_EQ(whole.status, 200);
            EXPECT_EQ(whole.body.size(), item.bytes->size());
            // Compared inside EXPECT_TRUE so that a failure does not print 200 KB of text, as
            // EXPECT_EQ would.
            EXPECT_TRUE(whole.body == *item.bytes);
            EXPECT_EQ(whole.header("Content-Length"), QString::fromStdString(size));
            EXPECT_TRUE(whole.header("Content-Range").isEmpty()) << whole.header("Content-Range").toStdString();
            EXPECT_EQ(whole.header("Content-Type"), u"image/png"_s);
        }
        const HttpReply one = open(path, {{"Range", "bytes=0-4"}});
        EXPECT_EQ(one.status, 206);
        EXPECT_EQ(one.body, item.bytes->substr(0, 5));
        // The number after the slash is the size of the whole file, not of the part: "bytes
        // 0-4/1000" for the small picture and "bytes 0-4/204800" for the large one.
        EXPECT_EQ(one.header("Content-Range"), QString::fromStdString("bytes 0-4/" + size));
        // Both ranges begin beyond either file, so nothing can be sent; the header gives the size
        // with a star in place of a range, from which a client can ask again.
        const HttpReply past = open(path, {{"Range", "bytes=900000-900001,950000-"}});
        EXPECT_EQ(past.status, 416);
        EXPECT_EQ(past.header("Content-Range"), QString::fromStdString("bytes */" + size));
    }
}

// A note is a kind without a file: its page opens with its title, while its file link is a 404.
TEST_F(SharePageTest, UnknownDeletedAndOtherLinksGetAPlainPage)
{
    const QString note = u"2026-03-04-091500"_s;
    share(u"n0te"_s, u"note"_s, note, QJsonObject{{u"id"_s, note}, {u"title"_s, u"Weekly sync"_s}}, QJsonArray{});
    const QString gone = u"7C9E6679-7425-40DE-944B-E07FC1F90AE7"_s;
    // The last argument marks the row deleted. Its share is still put in, so the link exists but
    // leads to an item that is gone.
    share(u"g0ne"_s, u"screenshot"_s, gone, QJsonObject{{u"id"_s, gone}, {u"path"_s, u"x.png"_s}},
          QJsonArray{u"file.png"_s}, QJsonValue::Null, true);

    const HttpReply other = open("/s/n0te");
    ASSERT_EQ(other.status, 200);
    EXPECT_TRUE(QString::fromStdString(other.body).contains(u"<h1>Weekly sync</h1>"_s));
    EXPECT_EQ(open("/s/n0te/file").status, 404);

    // A slug nobody shared, the deleted item's page and file, a slug with a quote in it and one of
    // 70 characters. All get the same answer, so a visitor cannot tell a deleted item from one
    // that never was.
    for (const std::string& path : {std::string("/s/n0such"), std::string("/s/g0ne"), std::string("/s/g0ne/file"),
                                    std::string("/s/a'b"), "/s/" + std::string(70, 'x')}) {
        SCOPED_TRACE(path);
        const HttpReply missing = open(path);
        EXPECT_EQ(missing.status, 404);
        EXPECT_TRUE(missing.header("Content-Type").startsWith(u"text/html"_s));
        EXPECT_TRUE(QString::fromStdString(missing.body).contains(u"Not found"_s));
    }
}

}  // namespace
}  // namespace corvane::test
