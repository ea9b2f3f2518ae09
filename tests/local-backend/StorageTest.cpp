// Storage API of the local backend: the "items" bucket.

#include "BackendHttp.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Drives the backend's object storage over HTTP: storing, reading, replacing and removing objects,
// and refusing bad paths, foreign buckets, anonymous callers and oversized bodies. Each test gets
// a fixture of its own, which starts a backend, signs a user up and builds the path prefix that
// the helpers put before object names. Refused requests mostly answer with HTTP 400 and carry the
// specific code as a string in the JSON field statusCode, so the tests check both. Several tests
// also look into the blob folder under the data directory, because whether an object has a file
// there cannot be seen from the replies.
class StorageTest : public ::testing::Test {
protected:
    // Takes further command line options for the backend, so a derived fixture can run the same
    // helpers against a differently configured one. They have to be given here, since SetUp
    // already expects a running backend.
    explicit StorageTest(QStringList extra = {}) : backend({false, std::move(extra)}), http(backend) {}

    // The prefix is built from the session, so sign-up comes first. A failed ASSERT here makes
    // GoogleTest skip the test body, so no test runs without a token.
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        session = http.signUp(u"files@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
        prefix = http.workspaceOf(session).toStdString() + "/" + session.userId.toStdString();
    }

    // The name goes into the URL as it stands, without escaping. The path tests depend on this to
    // send dot segments and percent escapes of their own.
    std::string object(const std::string& name) const { return "/storage/v1/object/items/" + prefix + "/" + name; }

    // The type sent is audio/wav whatever the name ends in. Extra headers are added to the
    // session's and replace none, because httplib::Headers is a multimap: a name already present
    // would then be there twice.
    HttpReply upload(const std::string& method, const std::string& name, const std::string& body,
                     httplib::Headers extra = {})
    {
        httplib::Headers headers = http.headers(session.accessToken);
        headers.insert(extra.begin(), extra.end());
        return http.send(method, object(name), headers, body, "audio/wav");
    }

    // Declared before http, which is constructed from it: members are built in this order and
    // destroyed in reverse, so the backend outlives its client.
    LocalBackend backend;
    BackendHttp http;
    Session session;
    // Workspace id, a slash and the user id, with no slash at either end. It serves both in URLs
    // and in the path lists of removals.
    std::string prefix;
};

TEST_F(StorageTest, UploadedBytesComeBackWithTheirHeaders)
{
    const HttpReply stored = upload("POST", "dictation/D1/audio.wav", "RIFF-bytes", {{"cache-control", "max-age=3600"}});
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.object()[u"Key"_s].toString(), QString::fromStdString("items/" + prefix + "/dictation/D1/audio.wav"));
    EXPECT_FALSE(stored.object()[u"Id"_s].toString().isEmpty());

    // The plain route and the authenticated one must give the same object with the same headers.
    for (const std::string& path : {object("dictation/D1/audio.wav"),
                                    "/storage/v1/object/authenticated/items/" + prefix + "/dictation/D1/audio.wav"}) {
        SCOPED_TRACE(path);
        const HttpReply fetched = http.get(path, http.headers(session.accessToken));
        ASSERT_EQ(fetched.status, 200) << fetched.body;
        EXPECT_EQ(fetched.body, "RIFF-bytes");
        EXPECT_EQ(fetched.header("Content-Type"), u"audio/wav"_s);
        EXPECT_EQ(fetched.header("Cache-Control"), u"max-age=3600"_s);
        EXPECT_TRUE(fetched.header("Last-Modified").endsWith(u" GMT"_s));
        EXPECT_FALSE(fetched.header("ETag").isEmpty());
    }
    httplib::Headers ranged = http.headers(session.accessToken);
    // Both ends of a byte range count, from zero: in "RIFF-bytes" bytes 2 to 5 are F, F, the
    // hyphen and b, four in all.
    ranged.emplace("Range", "bytes=2-5");
    const HttpReply part = http.get(object("dictation/D1/audio.wav"), ranged);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "FF-b");

    httplib::Headers conditional = http.headers(session.accessToken);
    // The tag comes from a fresh read of the unchanged object, so sending it back must give 304
    // instead of the body.
    conditional.emplace("If-None-Match", http.get(object("dictation/D1/audio.wav"), http.headers(session.accessToken)).header("ETag").toStdString());
    EXPECT_EQ(http.get(object("dictation/D1/audio.wav"), conditional).status, 304);

    const HttpReply missing = http.get(object("dictation/D1/other.wav"), http.headers(session.accessToken));
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.object()[u"statusCode"_s].toString(), u"404"_s);
    EXPECT_EQ(missing.object()[u"error"_s].toString(), u"not_found"_s);
}

TEST_F(StorageTest, OverwritingNeedsUpsert)
{
    ASSERT_EQ(upload("POST", "idea/I/audio.wav", "first").status, 200);
    const HttpReply duplicate = upload("POST", "idea/I/audio.wav", "second");
    EXPECT_EQ(duplicate.status, 400);
    EXPECT_EQ(duplicate.object()[u"statusCode"_s].toString(), u"409"_s);
    EXPECT_EQ(duplicate.object()[u"error"_s].toString(), u"Duplicate"_s);
    // The refused second upload must leave the stored bytes alone, not merely report the
    // duplicate.
    EXPECT_EQ(http.get(object("idea/I/audio.wav"), http.headers(session.accessToken)).body, "first");

    EXPECT_EQ(upload("POST", "idea/I/audio.wav", "second", {{"x-upsert", "true"}}).status, 200);
    EXPECT_EQ(http.get(object("idea/I/audio.wav"), http.headers(session.accessToken)).body, "second");
    // PUT replaces an existing object without the x-upsert header that POST needs.
    EXPECT_EQ(upload("PUT", "idea/I/audio.wav", "third").status, 200);
    const HttpReply latest = http.get(object("idea/I/audio.wav"), http.headers(session.accessToken));
    EXPECT_EQ(latest.body, "third");
    // None of these uploads sent a cache-control header, so this is the value the backend supplies
    // itself.
    EXPECT_EQ(latest.header("Cache-Control"), u"no-cache"_s);
    // Objects this small live in their rows: no file at all, replaced or not.
    EXPECT_TRUE(QDir(backend.dataDir() + u"/blobs"_s).entryList(QDir::Files).isEmpty());
}

// Bodies up to 64 KiB are kept in the database, larger ones in files; either way the same bytes, ranges
// and headers come back, and a replacement leaves no file of the object it replaced.
TEST_F(StorageTest, SmallAndLargeObjectsComeBackTheSameAndReplacementsLeaveNoFile)
{
    // Marks every 997th byte with a letter. 997 leaves 9 when divided by 26, so the marks run a,
    // j, s, b and so on. The two fill characters keep an object and its replacement apart even
    // when both are 300 KiB long.
    const auto body = [](int size, char fill) {
        std::string bytes(size_t(size), fill);
        for (size_t i = 0; i < bytes.size(); i += 997)
            bytes[i] = char('a' + i % 26);  // not one repeated byte: a wrong offset shows
        return bytes;
    };
    struct Case {
        int size;
        int files;  // in the blob folder once it is stored
    };
    // The boundary is tested from both sides: 65536 bytes still make no file, 65537 make one. Size
    // 0 covers an empty object.
    const Case cases[] = {{0, 0}, {1, 0}, {64 * 1024, 0}, {64 * 1024 + 1, 1}, {300 * 1024, 1}};
    const QDir blobs(backend.dataDir() + u"/blobs"_s);
    for (const Case& one : cases) {
        SCOPED_TRACE(one.size);
        const std::string name = "idea/S" + std::to_string(one.size) + "/audio.wav";
        const std::string bytes = body(one.size, 'x');
        ASSERT_EQ(upload("POST", name, bytes).status, 200);
        EXPECT_EQ(int(blobs.entryList(QDir::Files).size()), one.files);
        const HttpReply fetched = http.get(object(name), http.headers(session.accessToken));
        ASSERT_EQ(fetched.status, 200);
        EXPECT_TRUE(fetched.body == bytes);
        if (one.size > 0)  // an empty body is sent without its type
            EXPECT_EQ(fetched.header("Content-Type"), u"audio/wav"_s);
        // Sizes 0 and 1 are left out, as the range would start below zero. For 65536 bytes it
        // starts at 65526 and runs to the end, which is the last ten bytes.
        if (one.size > 10) {
            httplib::Headers ranged = http.headers(session.accessToken);
            ranged.emplace("Range", "bytes=" + std::to_string(one.size - 10) + "-");
            const HttpReply tail = http.get(object(name), ranged);
            EXPECT_EQ(tail.status, 206);
            EXPECT_EQ(tail.body, bytes.substr(bytes.size() - 10));
        }
        // The last byte is at size - 1, so a start at size + 5 lies outside every object here, the
        // empty one included, and must give 416.
        httplib::Headers pastTheEnd = http.headers(session.accessToken);
        pastTheEnd.emplace("Range", "bytes=" + std::to_string(one.size + 5) + "-");
        EXPECT_EQ(http.get(object(name), pastTheEnd).status, 416);

        // Replaced by a large body, by a small one, and by a large one again.
        for (const int size : {300 * 1024, 10, 70 * 1024}) {
            const std::string replacement = body(size, 'y');
            ASSERT_EQ(upload("PUT", name, replacement).status, 200);
            EXPECT_TRUE(http.get(object(name), http.headers(session.accessToken)).body == replacement);
            // The count is of the whole folder, so it also shows that the replaced object's file
            // is gone: 1 after 300 KiB, 0 after 10 bytes, 1 after 70 KiB.
            EXPECT_EQ(int(blobs.entryList(QDir::Files).size()), size > 64 * 1024 ? 1 : 0);
        }
        const HttpReply removed = http.sendJson("DELETE", "/storage/v1/object/items", http.headers(session.accessToken),
                                                QJsonObject{{u"prefixes"_s, QJsonArray{QString::fromStdString(prefix + "/" + name)}}});
        ASSERT_EQ(removed.status, 200) << removed.body;
        ASSERT_EQ(removed.array().size(), 1);
        // The last replacement had a file, so removal must delete that too. The next case relies
        // on it, since its file counts start from an empty folder.
        EXPECT_TRUE(blobs.entryList(QDir::Files).isEmpty());
        EXPECT_EQ(http.get(object(name), http.headers(session.accessToken)).status, 400);
    }
}

// The form's cacheControl field of 3600 comes back as max-age=3600, and the stored type is that of
// the file part, not the request's multipart type.
TEST_F(StorageTest, MultipartUploadTakesTheFirstFilePart)
{
    const std::string boundary = "----corvane-boundary";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
                             "--" + boundary + "\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                             "Content-Type: image/png\r\n\r\nPNG-BYTES\r\n"
                             "--" + boundary + "\r\nContent-Disposition: form-data; name=\"\"; filename=\"second\"\r\n"
                             "Content-Type: text/plain\r\n\r\nIGNORED\r\n"
                             "--" + boundary + "--\r\n";
    const HttpReply stored = http.send("POST", object("screenshot/S/shot.png"), http.headers(session.accessToken), body,
                                       "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(stored.status, 200) << stored.body;
    const HttpReply fetched = http.get(object("screenshot/S/shot.png"), http.headers(session.accessToken));
    EXPECT_EQ(fetched.body, "PNG-BYTES");
    EXPECT_EQ(fetched.header("Content-Type"), u"image/png"_s);
    EXPECT_EQ(fetched.header("Cache-Control"), u"max-age=3600"_s);
}

TEST_F(StorageTest, RemovalTakesSeveralPathsAndSkipsMissingOnes)
{
    ASSERT_EQ(upload("POST", "task/T/a.wav", "a").status, 200);
    ASSERT_EQ(upload("POST", "task/T/b.wav", "bb").status, 200);
    const QString base = QString::fromStdString(prefix);
    const HttpReply removed = http.sendJson("DELETE", "/storage/v1/object/items", http.headers(session.accessToken),
                                            QJsonObject{{u"prefixes"_s, QJsonArray{base + u"/task/T/a.wav"_s, base + u"/task/T/b.wav"_s,
                                                                                   base + u"/task/T/missing.wav"_s}}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    // Three paths were asked for and two existed: the missing one neither fails the request nor
    // gets an entry.
    ASSERT_EQ(removed.array().size(), 2);
    const QJsonObject entry = removed.array().at(1).toObject();
    EXPECT_EQ(entry[u"name"_s].toString(), base + u"/task/T/b.wav"_s);
    EXPECT_EQ(entry[u"bucket_id"_s].toString(), u"items"_s);
    EXPECT_EQ(entry[u"metadata"_s][u"size"_s].toInt(), 2);
    EXPECT_EQ(http.get(object("task/T/a.wav"), http.headers(session.accessToken)).status, 400);

    // An empty list and a value that is no list are both refused, unlike a list naming a missing
    // object.
    for (const QJsonValue& prefixes : {QJsonValue(QJsonArray{}), QJsonValue(u"not a list"_s)}) {
        const HttpReply refused = http.sendJson("DELETE", "/storage/v1/object/items", http.headers(session.accessToken),
                                                QJsonObject{{u"prefixes"_s, prefixes}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.object()[u"statusCode"_s].toString(), u"400"_s);
    }
}

TEST_F(StorageTest, PathsThatWouldLeaveTheBucketAreRefused)
{
    // The escapes stand for a slash (%2F), dot (%2E), NUL (%00), newline (%0A) and backslash
    // (%5C). For example, a%2F..%2F..%2Fb.wav decodes to a/../../b.wav, which climbs out just as
    // the unescaped form does.
    const std::string names[] = {"../outside.wav", "a/../../outside.wav", "a/./b.wav", "a//b.wav", "a%2F..%2F..%2Fb.wav",
                                 "a/%2E%2E/b.wav", "a%00b.wav", "a%0Ab.wav", "a%5C..%5Cb.wav", "%2Fetc%2Fpasswd"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const HttpReply refused = upload("POST", name, "x");
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.object()[u"statusCode"_s].toString(), u"400"_s);
        EXPECT_EQ(refused.object()[u"code"_s].toString(), u"InvalidKey"_s);
    }
    const HttpReply absolute = http.send("POST", "/storage/v1/object/items//etc/passwd", http.headers(session.accessToken), "x");
    EXPECT_EQ(absolute.status, 400);
    // Nothing was written anywhere.
    QDirIterator files(backend.dataDir(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        EXPECT_FALSE(files.next().endsWith(u".wav"_s));
    // The search above goes by the .wav ending, so this also catches a blob stored under some
    // other name.
    EXPECT_TRUE(QDir(backend.dataDir() + u"/blobs"_s).entryList(QDir::Files).isEmpty());
}

TEST_F(StorageTest, OtherBucketsAndAnonymousCallersAreRefused)
{
    const HttpReply bucket = http.send("POST", "/storage/v1/object/avatars/" + prefix + "/a.png", http.headers(session.accessToken), "x");
    EXPECT_EQ(bucket.status, 400);
    EXPECT_EQ(bucket.object()[u"statusCode"_s].toString(), u"404"_s);
    EXPECT_EQ(bucket.object()[u"code"_s].toString(), u"NoSuchBucket"_s);

    // The path is the signed-up user's own and well formed; only the session token is replaced by
    // the publishable key, so the 403 is about the caller.
    const HttpReply anonymous = http.send("POST", object("idea/A/a.wav"), http.headers(backend.publishableKey()), "x");
    EXPECT_EQ(anonymous.status, 400);
    EXPECT_EQ(anonymous.object()[u"statusCode"_s].toString(), u"403"_s);
}

class StorageLimitTest : public StorageTest {
protected:
    StorageLimitTest() : StorageTest({u"--storage-size-limit"_s, u"1000"_s}) {}
};

// The limit is inclusive: exactly 1000 bytes are stored.
TEST_F(StorageLimitTest, ObjectsOverTheSizeLimitAreRefusedWith413)
{
    EXPECT_EQ(upload("POST", "idea/A/fits.wav", std::string(1000, 'a')).status, 200);
    const HttpReply declared = upload("POST", "idea/A/large.wav", std::string(2000, 'a'));
    EXPECT_EQ(declared.status, 400);
    EXPECT_EQ(declared.object()[u"statusCode"_s].toString(), u"413"_s);
    EXPECT_EQ(declared.object()[u"code"_s].toString(), u"EntityTooLarge"_s);

    // A chunked body has no length up front: it is cut off once it passes the limit.
    size_t sent = 0;
    // httplib calls this provider repeatedly until done() is called, here after six chunks of 500
    // bytes. The third brings the total to 1500, past the limit of 1000.
    const auto chunked = http.client().Post(object("idea/A/chunked.wav"), http.headers(session.accessToken),
                                            [&sent](size_t, httplib::DataSink& sink) {
                                                const std::string chunk(500, 'c');
                                                sink.write(chunk.data(), chunk.size());
                                                if ((sent += chunk.size()) >= 3000)
                                                    sink.done();
                                                return true;
                                            },
                                            "audio/wav");
    // The result is false when no response arrived, so it has to be checked before it is
    // dereferenced below.
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 400);
    EXPECT_NE(chunked->body.find("\"413\""), std::string::npos);
    // Nothing of the cut-off body may remain as an object, while the one stored earlier stays
    // readable.
    EXPECT_EQ(http.get(object("idea/A/chunked.wav"), http.headers(session.accessToken)).status, 400);
    EXPECT_EQ(http.get(object("idea/A/fits.wav"), http.headers(session.accessToken)).status, 200);
}

}  // namespace
}  // namespace corvane::test
