// The local backend against hostile or careless clients on the same machine: unknown methods, heads and
// forms without end, bodies past every cap, idle and slow connections, bursts of password checks. Each
// test sends the request that showed the fault; where memory was the fault, the server's own peak
// (VmHWM) is read from /proc before and after and must stay within a bound.

#include "BackendHttp.h"
#include "support/RawSocket.h"

#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// Far longer than any of these replies takes on a loaded machine, far shorter than the faults' delays.
constexpr auto replyWait = 20s;
constexpr long megabyte = 1024;  // in the kB of /proc

class AbuseTest : public ::testing::Test {
protected:
    explicit AbuseTest(QStringList extra = {}) : backend({false, withoutLocalDecoding(std::move(extra))}), http(backend) {}

    // The peaks measured here are what requests cost. A backend that recognises speech itself loads a
    // spare decoder beside them after it starts; sending recognition elsewhere keeps that out of the figures.
    static QStringList withoutLocalDecoding(QStringList extra)
    {
        return extra << u"--transcription-url"_s << u"http://127.0.0.1:9/v1/audio/transcriptions"_s;
    }

    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        session = http.signUp(u"abuse@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
    }

    // A request head with the API key and the session's bearer, ending with the empty line.
    std::string head(const std::string& requestLine, const std::string& extraLines = {}) const
    {
        return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend.publishableKey().toStdString()
               + "\r\nAuthorization: Bearer " + session.accessToken.toStdString() + "\r\n" + extraLines + "\r\n";
    }

    [[nodiscard]] long peakKb() const { return processMemoryKb(backend.processId(), "VmHWM"); }

    // The growth of the server's peak since `before`, also written to the test's XML output.
    long peakGrowthKb(long before, const std::string& what) const
    {
        const long growth = peakKb() - before;
        ::testing::Test::RecordProperty("peak_growth_kb_" + what, std::to_string(growth));
        return growth;
    }

    // Sends up to `limit` megabytes of `chunk`s; how many went out before the server closed.
    static int flood(RawSocket& socket, const std::string& chunk, int limit)
    {
        int sent = 0;
        while (sent < limit && socket.send(chunk))
            ++sent;
        return sent;
    }

    LocalBackend backend;
    BackendHttp http;
    Session session;
};

TEST_F(AbuseTest, UnroutedMethodIsRefusedBeforeItsBodyIsRead)
{
    const std::string megabyteOfBody(1 << 20, 'x');
    for (const char* method : {"PRI", "TRACE"}) {
        SCOPED_TRACE(method);
        const long before = peakKb();
        RawSocket socket(backend.port());
        ASSERT_TRUE(socket.send(std::string(method) + " / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n"));
        EXPECT_EQ(socket.readStatus(replyWait), 400);
        // The body the request announced finds the connection closed, and none of it is kept.
        EXPECT_LT(flood(socket, megabyteOfBody, 512), 512);
        EXPECT_LT(peakGrowthKb(before, method), 32 * megabyte);
    }
}

TEST_F(AbuseTest, RequestHeadPastItsLineCountOrSizeIsRefusedWith431)
{
    struct Case {
        const char* name;
        int lines;
        size_t lineLength;
    };
    for (const Case& c : {Case{"many short lines", 300, 10}, Case{"a few long lines", 9, 8000}}) {
        SCOPED_TRACE(c.name);
        std::string lines;
        for (int i = 0; i < c.lines; ++i)
            lines += "X-Filler-" + std::to_string(i) + ": " + std::string(c.lineLength, 'a') + "\r\n";
        RawSocket socket(backend.port());
        ASSERT_TRUE(socket.send(head("GET /rest/v1/items?select=id", lines)));
        EXPECT_EQ(socket.readStatus(replyWait), 431);
    }
    // Just under both caps still works.
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(400, 'a') + "\r\n";
    RawSocket socket(backend.port());
    ASSERT_TRUE(socket.send(head("GET /rest/v1/items?select=id", lines)));
    EXPECT_EQ(socket.readStatus(replyWait), 200);
}

TEST_F(AbuseTest, EndlessHeaderLinesLeaveTheServersMemoryAlone)
{
    const long before = peakKb();
    RawSocket socket(backend.port());
    ASSERT_TRUE(socket.send("GET /rest/v1/items HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::string megabyteOfLines;
    while (megabyteOfLines.size() < (1 << 20))
        megabyteOfLines += "X-Filler: " + std::string(8000, 'a') + "\r\n";
    EXPECT_LT(flood(socket, megabyteOfLines, 256), 256);
    EXPECT_TRUE(socket.waitForClose(replyWait));
    EXPECT_LT(peakGrowthKb(before, "header_flood"), 32 * megabyte);
}

TEST_F(AbuseTest, TwoContentLengthsAreRefused)
{
    // A row that one of the two lengths frames exactly: taken by whoever trusts that one.
    const std::string row = R"({"workspace_id":")" + http.workspaceOf(session).toStdString()
                            + R"(","kind":"idea","id":"TWICE","data":{}})";
    const std::string lengths = "Content-Length: " + std::to_string(row.size()) + "\r\nContent-Length: "
                                + std::to_string(row.size() + 40) + "\r\n";
    RawSocket socket(backend.port());
    ASSERT_TRUE(socket.send(head("POST /rest/v1/items", "Content-Type: application/json\r\n" + lengths) + row));
    EXPECT_EQ(socket.readStatus(replyWait), 400);
    EXPECT_TRUE(socket.waitForClose(replyWait));
    EXPECT_EQ(http.get("/rest/v1/items?id=eq.TWICE", http.headers(session.accessToken)).array().size(), 0);
}

TEST_F(AbuseTest, RestBodyPastTheCapIsRefusedBeforeItIsRead)
{
    // Announced: answered at once, without a byte of the body sent, and none of what follows is kept.
    const long before = peakKb();
    const std::string megabyteOfJson = "[" + std::string((1 << 20) - 1, ' ');
    for (int i = 0; i < 8; ++i) {
        RawSocket announced(backend.port());
        ASSERT_TRUE(announced.send(head("POST /rest/v1/items", "Content-Type: application/json\r\nContent-Length: 31457280\r\n")));
        EXPECT_EQ(announced.readStatus(replyWait), 413);
        EXPECT_LT(flood(announced, megabyteOfJson, 30), 30);
    }
    EXPECT_LT(peakGrowthKb(before, "rest_bodies"), 32 * megabyte);

    // Chunked: read up to the cap, no further.
    RawSocket chunked(backend.port());
    ASSERT_TRUE(chunked.send(head("POST /rest/v1/items", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n")));
    std::string chunk(1 << 20, ' ');
    chunk = "100000\r\n" + chunk + "\r\n";
    EXPECT_LT(flood(chunked, chunk, 64), 64);
    EXPECT_EQ(chunked.readStatus(replyWait), 413);

    // A body of ordinary size is still taken.
    EXPECT_EQ(http.sendJson("POST", "/rest/v1/items", http.headers(session.accessToken),
                            QJsonObject{{u"workspace_id"_s, http.workspaceOf(session)}, {u"kind"_s, u"idea"_s},
                                        {u"id"_s, u"SMALL"_s}, {u"data"_s, QJsonObject{{u"text"_s, QString(100000, u'a')}}}})
                  .status,
              201);
}

// A multipart form of `parts` small text fields, then a 5-byte file.
std::string formOf(int parts, size_t fieldSize, const std::string& boundary)
{
    std::string body;
    for (int i = 0; i < parts; ++i)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"field" + std::to_string(i) + "\"\r\n\r\n"
                + std::string(fieldSize, 'f') + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\nRIFF!\r\n--" + boundary + "--\r\n";
    return body;
}

TEST_F(AbuseTest, StorageFormsCountEveryPartAndByte)
{
    const std::string path = "/storage/v1/object/items/" + http.workspaceOf(session).toStdString() + "/"
                             + session.userId.toStdString() + "/idea/F1/a.wav";
    const std::string boundary = "abuse-boundary";
    const long before = peakKb();
    // 1000 fields of 60 kB: refused at the part cap, long before the fields fill memory. The form is made
    // before connecting: the server drops a connection that stays silent past the head's deadline.
    const std::string form = formOf(1000, 60 * 1024, boundary);
    RawSocket socket(backend.port());
    ASSERT_TRUE(socket.send(head("POST " + path, "Content-Type: multipart/form-data; boundary=" + boundary
                                                    + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n")));
    socket.send(form);
    EXPECT_EQ(socket.readStatus(replyWait), 400);
    EXPECT_NE(socket.received().find("too many parts"), std::string::npos) << socket.received();
    EXPECT_LT(peakGrowthKb(before, "storage_form"), 32 * megabyte);

    // A few parts are fine.
    const HttpReply small = http.send("POST", path, http.headers(session.accessToken), formOf(3, 100, boundary),
                                      "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(small.status, 200) << small.body;
}

class SmallStorageTest : public AbuseTest {
protected:
    SmallStorageTest() : AbuseTest({u"--storage-size-limit"_s, u"1048576"_s}) {}
};

TEST_F(SmallStorageTest, FormFieldsCountAgainstTheSizeLimit)
{
    const std::string path = "/storage/v1/object/items/" + http.workspaceOf(session).toStdString() + "/"
                             + session.userId.toStdString() + "/idea/F2/a.wav";
    // Twenty fields of 60 kB and a 5-byte file: 1.2 MB against a 1 MB limit.
    const HttpReply reply = http.send("POST", path, http.headers(session.accessToken), formOf(20, 60 * 1024, "b"),
                                      "multipart/form-data; boundary=b");
    EXPECT_EQ(reply.status, 400);  // the storage API's status, with 413 in the body
    EXPECT_EQ(reply.object()[u"statusCode"_s].toString(), u"413"_s) << reply.body;
}

TEST_F(AbuseTest, TranscriptionFormOfEndlessEmptyPartsIsRefused)
{
    const long before = peakKb();
    RawSocket socket(backend.port());
    ASSERT_TRUE(socket.send(head("POST /functions/v1/ai/groq/audio/transcriptions",
                                 "Content-Type: multipart/form-data; boundary=e\r\nTransfer-Encoding: chunked\r\n")));
    // About 2,000,000 empty parts of distinct names, sent in chunks of 1 MB.
    int part = 0;
    int chunks = 0;
    for (; chunks < 128; ++chunks) {
        std::string parts;
        while (parts.size() < (1 << 20))
            parts += "--e\r\nContent-Disposition: form-data; name=\"p" + std::to_string(part++) + "\"\r\n\r\n\r\n";
        char size[16];
        std::snprintf(size, sizeof(size), "%zx\r\n", parts.size());
        if (!socket.send(size + parts + "\r\n"))
            break;
    }
    EXPECT_LT(chunks, 128);
    EXPECT_EQ(socket.readStatus(replyWait), 400);
    EXPECT_NE(socket.received().find("more than"), std::string::npos) << socket.received();
    EXPECT_LT(peakGrowthKb(before, "transcription_form"), 32 * megabyte);
}

TEST_F(AbuseTest, IdleAndKeptAliveConnectionsHoldNoWorkers)
{
    // Kept alive after two pipelined requests each, then left idle.
    std::vector<std::unique_ptr<RawSocket>> keptAlive;
    for (int i = 0; i < 32; ++i) {
        auto socket = std::make_unique<RawSocket>(backend.port());
        const std::string request = head("GET /rest/v1/items?select=id");
        ASSERT_TRUE(socket->send(request + request));
        ASSERT_EQ(socket->readStatus(replyWait), 200);
        ASSERT_EQ(socket->received().find("HTTP/1.1"), socket->received().find("HTTP/1.1 200"));
        keptAlive.push_back(std::move(socket));
    }
    // Connected and silent.
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < 480; ++i) {
        idle.push_back(std::make_unique<RawSocket>(backend.port()));
        ASSERT_TRUE(idle.back()->isConnected());
    }
    RawSocket client(backend.port());
    ASSERT_TRUE(client.send(head("GET /rest/v1/items?select=id")));
    EXPECT_EQ(client.readStatus(replyWait), 200);
    // Idle connections do not stay forever.
    EXPECT_TRUE(idle.front()->waitForClose(replyWait));
}

TEST_F(AbuseTest, SlowHeadSendersAreCutOffAndStarveNoOne)
{
    constexpr int slowCount = 20;
    constexpr int rounds = 30;  // one header line a second: six times the head's deadline
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < slowCount; ++i) {
        slow.push_back(std::make_unique<RawSocket>(backend.port()));
        ASSERT_TRUE(slow.back()->send("GET /rest/v1/items HTTP/1.1\r\n"));
    }
    std::atomic<int> open = slowCount;
    std::vector<bool> cutOff(slowCount, false);
    std::thread trickle([&] {
        for (int round = 0; round < rounds && open > 0; ++round) {
            std::this_thread::sleep_for(1s);
            for (int i = 0; i < slowCount; ++i) {
                if (!cutOff[size_t(i)] && !slow[size_t(i)]->send("X-Slow-" + std::to_string(round) + ": 1\r\n")) {
                    cutOff[size_t(i)] = true;
                    --open;
                }
            }
        }
    });
    std::this_thread::sleep_for(1500ms);  // the slow ones have started their heads
    RawSocket client(backend.port());
    ASSERT_TRUE(client.send(head("GET /rest/v1/items?select=id")));
    EXPECT_EQ(client.readStatus(replyWait), 200);
    trickle.join();
    EXPECT_EQ(open, 0) << "slow senders still connected after " << rounds << " header lines";
    for (auto& socket : slow) {
        // A refusal, not a silent drop: 408 came before the close.
        EXPECT_NE(socket->readUntilClosed(1s).find("408"), std::string::npos);
    }
}

TEST_F(AbuseTest, PasswordChecksAreBoundedAndTheExcessToldWhenToRetry)
{
    constexpr int attempts = 40;
    const long before = peakKb();
    const std::string body = R"({"email":"nobody@example.org","password":"wrong horse staple"})";
    const std::string request = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                + backend.publishableKey().toStdString()
                                + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                                + "\r\n\r\n" + body;
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (int i = 0; i < attempts; ++i)
        sockets.push_back(std::make_unique<RawSocket>(backend.port()));
    std::vector<int> statuses(attempts, 0);
    std::vector<std::string> heads(attempts);
    std::latch start(attempts);
    std::vector<std::thread> threads;
    for (int i = 0; i < attempts; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            sockets[size_t(i)]->send(request);
            statuses[size_t(i)] = sockets[size_t(i)]->readStatus(60s);
            heads[size_t(i)] = sockets[size_t(i)]->lastHead();
        });
    }
    for (auto& thread : threads)
        thread.join();
    int busy = 0;
    for (int i = 0; i < attempts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(statuses[size_t(i)] == 400 || statuses[size_t(i)] == 429) << statuses[size_t(i)];
        if (statuses[size_t(i)] == 429) {
            ++busy;
            EXPECT_NE(heads[size_t(i)].find("\r\nRetry-After: 1"), std::string::npos) << heads[size_t(i)];
        }
    }
    EXPECT_GT(busy, 0);
    // Four checks of 64 MB at once at most, with room for the allocator, not one per worker.
    EXPECT_LT(peakGrowthKb(before, "password_checks"), 448 * megabyte);
}

TEST_F(AbuseTest, RangeAppliesToObjectDownloadsOnly)
{
    // A JSON reply is never cut.
    RawSocket json(backend.port());
    ASSERT_TRUE(json.send(head("GET /rest/v1/items?select=id", "Range: bytes=0-4\r\nConnection: close\r\n")));
    const std::string reply = json.readUntilClosed(replyWait);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "[]");

    const std::string path = "/storage/v1/object/items/" + http.workspaceOf(session).toStdString() + "/"
                             + session.userId.toStdString() + "/idea/R1/digits.txt";
    ASSERT_EQ(http.send("POST", path, http.headers(session.accessToken), "0123456789", "text/plain").status, 200);
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* contentRange;
    };
    for (const Case& c : {Case{"bytes=2-4", 206, "234", "bytes 2-4/10"}, Case{"bytes=-3", 206, "789", "bytes 7-9/10"},
                          Case{"bytes=10-", 416, "", "bytes */10"}, Case{"bytes=20-30", 416, "", "bytes */10"}}) {
        SCOPED_TRACE(c.range);
        httplib::Headers headers = http.headers(session.accessToken);
        headers.emplace("Range", c.range);
        const HttpReply object = http.get(path, headers);
        EXPECT_EQ(object.status, c.status);
        EXPECT_EQ(object.body, c.body);
        EXPECT_EQ(object.header("Content-Range").toStdString(), c.contentRange);
    }
}

TEST_F(AbuseTest, ControlCharactersInStoredHeadersAreRefused)
{
    const std::string folder = "/storage/v1/object/items/" + http.workspaceOf(session).toStdString() + "/"
                               + session.userId.toStdString() + "/idea/";
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n60\x01x\r\n"
                             "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                             "Content-Type: text/plain\r\n\r\nabc\r\n--b--\r\n";
    struct Case {
        const char* name;
        std::string lines;
        std::string body;
    };
    int attempt = 0;
    for (const Case& c : {Case{"content type", "Content-Type: text/plain\x01; x=1\r\nContent-Length: 3\r\n", "abc"},
                          Case{"cache control", "Content-Type: text/plain\r\nCache-Control: max-age=6\x7f\r\nContent-Length: 3\r\n", "abc"},
                          Case{"form's cache control", "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: "
                                                           + std::to_string(form.size()) + "\r\n", form}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "C" + std::to_string(++attempt) + "/a.txt";
        RawSocket socket(backend.port());
        ASSERT_TRUE(socket.send(head("POST " + path, c.lines + "Connection: close\r\n") + c.body));
        EXPECT_EQ(socket.readStatus(replyWait), 400);
        EXPECT_NE(socket.readUntilClosed(replyWait).find("Invalid"), std::string::npos);
        const HttpReply stored = http.get(path, http.headers(session.accessToken));
        EXPECT_EQ(stored.object()[u"statusCode"_s].toString(), u"404"_s) << "nothing was stored";
    }
}

TEST_F(AbuseTest, SignedUploadRefusesControlCharactersInItsContentType)
{
    const HttpReply put = http.sendJson("POST", "/functions/v1/media/put", http.headers(session.accessToken),
                                        QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"R9"_s}, {u"file"_s, u"a.mp4"_s}});
    ASSERT_EQ(put.status, 200);
    const QUrl url(put.object()[u"url"_s].toString());
    RawSocket socket(backend.port());
    ASSERT_TRUE(socket.send("PUT " + url.path(QUrl::FullyEncoded).toStdString() + "?" + url.query(QUrl::FullyEncoded).toStdString()
                            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: video/mp4\x02\r\nContent-Length: 3\r\n\r\nabc"));
    EXPECT_EQ(socket.readStatus(replyWait), 400);
}

class SmallObjectStoreTest : public AbuseTest {
protected:
    SmallObjectStoreTest() : AbuseTest({u"--object-size-limit"_s, u"1000"_s}) {}

    std::string signedPut(const QString& file)
    {
        const HttpReply put = http.sendJson("POST", "/functions/v1/media/put", http.headers(session.accessToken),
                                            QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"R1"_s}, {u"file"_s, file}});
        EXPECT_EQ(put.status, 200) << put.body;
        const QUrl url(put.object()[u"url"_s].toString());
        return url.path(QUrl::FullyEncoded).toStdString() + "?" + url.query(QUrl::FullyEncoded).toStdString();
    }
};

TEST_F(SmallObjectStoreTest, SignedUploadIsCappedAtTheObjectSizeLimit)
{
    EXPECT_EQ(http.send("PUT", signedPut(u"fits.mp4"_s), {}, std::string(1000, 'v'), "video/mp4").status, 200);
    const HttpReply announced = http.send("PUT", signedPut(u"big.mp4"_s), {}, std::string(1001, 'v'), "video/mp4");
    EXPECT_EQ(announced.status, 413);
    EXPECT_NE(announced.body.find("EntityTooLarge"), std::string::npos) << announced.body;

    // Without a length the bytes are counted as they come.
    RawSocket socket(backend.port());
    ASSERT_TRUE(socket.send("PUT " + signedPut(u"chunked.mp4"_s)
                            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n"
                            + "7d0\r\n" + std::string(2000, 'v') + "\r\n0\r\n\r\n"));
    EXPECT_EQ(socket.readStatus(replyWait), 413);
}

TEST(LocalBackendFolder, SecondServerOnALockedFolderExitsNamingTheFolderAndThePid)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    QProcess second;
    second.start(QStringLiteral(CORVANE_LOCAL_BACKEND_PATH),
                 {u"--data"_s, backend.dataDir(), u"--port"_s, u"0"_s, u"--realtime-port"_s, u"0"_s});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_NE(second.exitCode(), 0);
    const QString message = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(message.contains(backend.dataDir())) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::number(backend.processId()))) << message.toStdString();
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty()) << "it never served";

    // The first one still serves, and after it stops the folder is free again.
    BackendHttp http(backend);
    EXPECT_FALSE(http.signUp(u"still@example.org"_s).accessToken.isEmpty());
    ASSERT_TRUE(backend.stop());
    ASSERT_TRUE(backend.start()) << backend.errorString().toStdString();
}

}  // namespace
}  // namespace corvane::test
