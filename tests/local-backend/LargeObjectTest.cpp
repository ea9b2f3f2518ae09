// A 300 MB object through the object store and through the bucket, with the server's memory flat.

#include "BackendHttp.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Streams one generated body through the backend twice, once over signed URLs and once over the
// bucket's own path, and checks that what comes back has the same hash and that the backend's
// memory did not grow with it. The fixture starts a backend, signs up and notes the peak memory;
// each test then uploads, downloads, compares and measures again, in that order.
constexpr size_t objectSize = 300ull * 1024 * 1024;
// Far below the object: a server that held the body whole would pass it.
constexpr qint64 allowedGrowthKiB = 100 * 1024;

// Deterministic bytes at any offset, so neither side ever holds the whole body.
void fillPattern(size_t offset, char* out, size_t length)
{
    // Each byte depends on its position alone, so pieces of any size join into the same body. It
    // is bits 13 to 20 of the product: position 1 gives 2654435761 >> 13 = 324027, whose low byte
    // is 187.
    for (size_t i = 0; i < length; ++i) {
        const quint64 position = offset + i;
        out[i] = char((position * 2654435761u) >> 13);
    }
}

// VmHWM (peak resident memory) or VmRSS of a process, in KiB.
qint64 memoryKiB(qint64 pid, const char* field)
{
    // The field is passed with its colon, since what follows it up to the next space must parse as
    // a number. An unreadable file or a missing field gives -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

class LargeObjectTest : public ::testing::Test {
protected:
    // The limit is exactly the object's size, 314572800 bytes, so the upload sits right on it.
    LargeObjectTest() : backend({false, {u"--storage-size-limit"_s, QString::number(objectSize)}}), http(backend) {}

    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        session = http.signUp(u"large@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
        // Measured after the sign-up, whose password hashing has its own fixed peak.
        peakBefore = memoryKiB(backend.processId(), "VmHWM:");
        ASSERT_GT(peakBefore, 0);
    }

    // Uploads the pattern; the hash of what was sent.
    QByteArray upload(const std::string& path, const httplib::Headers& headers, const std::string& method)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::vector<char> buffer(1024 * 1024);
        // httplib asks again from the new offset until the whole length is written. Each call
        // offers at most the 1 MiB buffer, so the body takes about 300 calls, and the hash holds
        // because the offsets come in order.
        const auto provider = [&](size_t offset, size_t length, httplib::DataSink& sink) {
            const size_t count = std::min(length, buffer.size());
            fillPattern(offset, buffer.data(), count);
            hash.addData(QByteArrayView(buffer.data(), qsizetype(count)));
            return sink.write(buffer.data(), count);
        };
        const httplib::Result result = method == "PUT" ? http.client().Put(path, headers, objectSize, provider, "video/mp4")
                                                       : http.client().Post(path, headers, objectSize, provider, "video/mp4");
        // EXPECT does not end the function, so the status is read only when there is a response.
        EXPECT_TRUE(result);
        if (result) {
            EXPECT_EQ(result->status, 200) << result->body;
        }
        return hash.result();
    }

    // Downloads and hashes the body as it arrives; the hash, with the byte count in `received`.
    QByteArray download(const std::string& path, const httplib::Headers& headers, size_t* received)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        *received = 0;
        const httplib::Result result = http.client().Get(path, headers, [&](const char* data, size_t length) {
            hash.addData(QByteArrayView(data, qsizetype(length)));
            *received += length;
            // Returning false here would cancel the transfer.
            return true;
        });
        EXPECT_TRUE(result);
        if (result) {
            EXPECT_EQ(result->status, 200);
        }
        return hash.result();
    }

    void expectFlatMemory()
    {
        // The peak does not fall when memory is freed, so a body held only briefly still shows.
        // With 150000 KiB before, 252400 KiB after already fails.
        const qint64 peakAfter = memoryKiB(backend.processId(), "VmHWM:");
        const qint64 residentAfter = memoryKiB(backend.processId(), "VmRSS:");
        EXPECT_LT(peakAfter - peakBefore, allowedGrowthKiB) << "peak before " << peakBefore << " KiB, after " << peakAfter;
        EXPECT_LT(residentAfter, peakBefore + allowedGrowthKiB);
    }

    // Declared before the client, which is constructed from it and destroyed first.
    LocalBackend backend;
    BackendHttp http;
    Session session;
    qint64 peakBefore = 0;
};

TEST_F(LargeObjectTest, ThreeHundredMegabytesThroughSignedUrlsKeepMemoryFlat)
{
    // Only the path and query are kept, still percent-encoded, because the client already knows
    // its host. The transfers then send no headers: the URL alone carries the permission.
    const auto signedTarget = [&](const char* operation) {
        const HttpReply reply = http.sendJson("POST", std::string("/functions/v1/media/") + operation, http.headers(session.accessToken),
                                              QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"BIG"_s}, {u"file"_s, u"screen.mp4"_s}});
        const QUrl url(reply.object()[u"url"_s].toString());
        return url.path(QUrl::FullyEncoded).toStdString() + "?" + url.query(QUrl::FullyEncoded).toStdString();
    };
    const QByteArray sent = upload(signedTarget("put"), {}, "PUT");
    size_t received = 0;
    const QByteArray fetched = download(signedTarget("get"), {}, &received);
    EXPECT_EQ(received, objectSize);
    EXPECT_EQ(fetched, sent);
    expectFlatMemory();
}

TEST_F(LargeObjectTest, ThreeHundredMegabytesThroughTheBucketKeepMemoryFlat)
{
    // The same path serves both directions, this time with the owner's token in the headers.
    const std::string path = "/storage/v1/object/items/" + http.workspaceOf(session).toStdString() + "/" +
                             session.userId.toStdString() + "/screenshot/BIG/capture.mp4";
    const QByteArray sent = upload(path, http.headers(session.accessToken), "POST");
    size_t received = 0;
    const QByteArray fetched = download(path, http.headers(session.accessToken), &received);
    EXPECT_EQ(received, objectSize);
    EXPECT_EQ(fetched, sent);
    expectFlatMemory();
}

}  // namespace
}  // namespace corvane::test
