// The object-store client against the local backend's media function and signed URLs.

#include "BackendFixture.h"
#include "foundation/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The address sanitizer keeps freed buffers resident (256 MB by default), which would hide whether a
// transfer streams or holds the file. A small quarantine keeps the memory checks meaningful.
extern "C" const char* __asan_default_options()
{
    // The sanitizer runtime finds this function by its C name at startup, so the name and linkage
    // must stay. In a build without the sanitizer nothing calls it.
    return "quarantine_size_mb=4";
}

namespace corvane::test {
namespace {

// Peak resident memory of this process, in KiB.
qint64 peakMemoryKiB()
{
    // The kernel provides this file on Linux. Where it can't be opened the result is -1, which the
    // callers reject.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

using R2MediaAgainstBackend = BackendFixture;

// The second round puts longer content under the same object name and downloads to the same path,
// so both the stored object and the local file have to be replaced.
TEST_F(R2MediaAgainstBackend, DownloadReplacesAnExistingFileAndCreatesMissingFolders)
{
    ASSERT_TRUE(runToCompletion(media.upload(localFile(u"a.mp4"_s, "FIRST"), SyncKind::Recording, u"R"_s, u"a.mp4"_s)).ok());
    const QString into = root.path() + u"/new/folder/a.mp4"_s;
    ASSERT_TRUE(runToCompletion(media.download(SyncKind::Recording, u"R"_s, u"a.mp4"_s, into)).ok());
    EXPECT_EQ(readFile(into).value(), "FIRST");

    // The local file is b.mp4 but the object is still a.mp4, so this overwrites the first upload.
    ASSERT_TRUE(runToCompletion(media.upload(localFile(u"b.mp4"_s, "SECOND, LONGER"), SyncKind::Recording, u"R"_s, u"a.mp4"_s)).ok());
    ASSERT_TRUE(runToCompletion(media.download(SyncKind::Recording, u"R"_s, u"a.mp4"_s, into)).ok());
    EXPECT_EQ(readFile(into).value(), "SECOND, LONGER");
    // Hidden files are listed as well, so a temporary file left beside the target would make this
    // fail.
    EXPECT_EQ(QDir(QFileInfo(into).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.mp4"_s});
}

TEST_F(R2MediaAgainstBackend, AMissingObjectIsA404WithAnEmptyMessage)
{
    const QString into = root.path() + u"/missing.wav"_s;
    const Result<Done> fetched = runToCompletion(media.download(SyncKind::Note, u"N"_s, u"never.wav"_s, into));
    ASSERT_FALSE(fetched.ok());
    // The text ends after the colon and the blank. FakeSyncRemote answers a missing object with
    // the same detail and status, so the two have to be changed together.
    EXPECT_EQ(fetched.error().detail, u"R2 404: "_s);
    EXPECT_EQ(fetched.error().status, 404);
    EXPECT_FALSE(QFileInfo::exists(into));
}

TEST_F(R2MediaAgainstBackend, DeleteRemovesTheNamedObjects)
{
    // Each object's content is its own name, which lets the check below tell that system.wav is
    // still the right one.
    for (const QString& name : {u"mic.wav"_s, u"system.wav"_s})
        ASSERT_TRUE(runToCompletion(media.upload(localFile(name, name.toUtf8()), SyncKind::Note, u"N"_s, name)).ok());
    // absent.wav was not uploaded: naming it neither fails the call nor keeps mic.wav from being
    // removed.
    ASSERT_TRUE(runToCompletion(media.remove(SyncKind::Note, u"N"_s, {u"mic.wav"_s, u"absent.wav"_s})).ok());
    EXPECT_FALSE(inObjectStore(SyncKind::Note, u"N"_s, u"mic.wav"_s));
    EXPECT_EQ(inObjectStore(SyncKind::Note, u"N"_s, u"system.wav"_s), QByteArray("system.wav"));
    // An empty list of names is a valid request and succeeds.
    EXPECT_TRUE(runToCompletion(media.remove(SyncKind::Note, u"N"_s, {})).ok());
}

TEST_F(R2MediaAgainstBackend, WithoutASessionNothingIsAsked)
{
    ASSERT_TRUE(runToCompletion(client.auth().signOut()).ok());
    // The local file does exist, which leaves the missing session as the reason to fail.
    const Result<Done> uploaded = runToCompletion(media.upload(localFile(u"a.wav"_s, "A"), SyncKind::Note, u"N"_s, u"a.wav"_s));
    ASSERT_FALSE(uploaded.ok());
    EXPECT_EQ(uploaded.error().code, ErrorCode::Unauthorized);
    EXPECT_FALSE(uploaded.error().detail.startsWith(u"R2 "_s));  // the client's own error, passed on
}

// Sparse: cheap to make, still every byte to read. Ends with a marker that shows the whole file went.
void makeLargeFile(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
    // The marker overwrites the last five bytes, so the size stays as set. For 1 GiB, 1073741824
    // bytes, writing starts at 1073741819.
    ASSERT_TRUE(file.seek(size - 5));
    ASSERT_EQ(file.write("LAST!"), 5);
}

class R2MediaLargeObjects : public R2MediaAgainstBackend {
protected:
    // Far below the objects' sizes: a client that held a file whole would not pass.
    static constexpr qint64 allowedGrowthKiB = 64 * 1024;

    // The last five bytes of an object, read through a signed URL with a range.
    QByteArray tailOf(SyncKind kind, const QString& id, const QString& name)
    {
        // media.download would fetch the whole object, so this asks the media function for a
        // signed URL itself and then reads just the end. A step that fails or times out gives an
        // empty array, which doesn't equal the marker the caller expects.
        const auto session = runToCompletion(client.auth().session());
        if (!session.ok())
            return {};
        QNetworkRequest sign(QUrl(backend.baseUrl().toString() + u"/functions/v1/media/get"_s));
        sign.setRawHeader("Authorization", "Bearer " + session.value().accessToken.toUtf8());
        sign.setRawHeader("apikey", backend.publishableKey().toUtf8());
        sign.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const QJsonObject body{{u"kind"_s, rawValue(kind)}, {u"id"_s, id}, {u"file"_s, name}};
        // The manager is the parent of the replies it creates, so both are freed when it goes out
        // of scope, on the early returns too.
        QNetworkAccessManager network;
        QNetworkReply* signedReply = network.post(sign, QJsonDocument(body).toJson());
        // Waiting this way keeps the event loop running, which the reply needs in order to finish.
        if (!QTest::qWaitFor([&] { return signedReply->isFinished(); }, 20000))
            return {};
        const Result<QUrl> url = R2Media::signedUrl(signedReply->readAll());
        if (!url.ok())
            return {};
        // The signed URL carries its own authorization, so the token and key headers are not
        // repeated here.
        QNetworkRequest ranged(url.value());
        // A range without a start counts from the end: the last five bytes, the length of the
        // marker.
        ranged.setRawHeader("Range", "bytes=-5");
        QNetworkReply* tail = network.get(ranged);
        if (!QTest::qWaitFor([&] { return tail->isFinished(); }, 20000))
            return {};
        return tail->readAll();
    }
};

TEST_F(R2MediaLargeObjects, AGigabyteUploadStreamsFromTheFile)
{
    constexpr qint64 size = qint64(1) << 30;
    const QString source = root.path() + u"/large.mp4"_s;
    makeLargeFile(source, size);
    // Read after the file was made, so that writing it doesn't count towards the growth.
    const qint64 before = peakMemoryKiB();
    // Rejects the -1 of a failed reading, which would distort the difference below.
    ASSERT_GT(before, 0);

    const Result<Done> uploaded = runToCompletion(media.upload(source, SyncKind::Recording, u"BIG"_s, u"large.mp4"_s));
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().detail.toStdString();
    // The peak can rise but not fall, so a short spike during the upload still shows. The
    // allowance is 65536 KiB, while the file is 1048576 KiB.
    EXPECT_LT(peakMemoryKiB() - before, allowedGrowthKiB);
    // With the source gone, the tail read next can come only from the store.
    QFile::remove(source);
    EXPECT_EQ(tailOf(SyncKind::Recording, u"BIG"_s, u"large.mp4"_s), "LAST!");
}

TEST_F(R2MediaLargeObjects, ALargeDownloadStreamsIntoTheFile)
{
    // 256 MiB, four times the allowed growth, so holding the object whole would go past the limit.
    constexpr qint64 size = qint64(256) << 20;
    const QString source = root.path() + u"/large.mp4"_s;
    makeLargeFile(source, size);
    ASSERT_TRUE(runToCompletion(media.upload(source, SyncKind::Note, u"BIG"_s, u"system.wav"_s)).ok());
    QFile::remove(source);
    // Taken after the upload, whose own memory use is then already part of the peak and isn't
    // charged to the download.
    const qint64 before = peakMemoryKiB();

    const QString back = root.path() + u"/back/system.wav"_s;
    const Result<Done> fetched = runToCompletion(media.download(SyncKind::Note, u"BIG"_s, u"system.wav"_s, back));
    ASSERT_TRUE(fetched.ok()) << fetched.error().detail.toStdString();
    EXPECT_LT(peakMemoryKiB() - before, allowedGrowthKiB);
    QFile result(back);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    // The size and the last bytes show that the whole object arrived without reading all of it
    // back.
    EXPECT_EQ(result.size(), size);
    ASSERT_TRUE(result.seek(size - 5));
    EXPECT_EQ(result.read(5), "LAST!");
}

}  // namespace
}  // namespace corvane::test
