// The media library through the real engine against the local backend: an item travels to the
// account, comes back into the download cache once its local file is gone, and its share link is real.

#include "sync/BackendFixture.h"

#include "foundation/Defaults.h"
#include "library/MediaLibrary.h"
#include "library/MediaPaths.h"
#include "support/FakeWorkspace.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Puts real libraries on the base fixture's engine, with a fake workspace standing in for the
// desktop. A test opens a library, adds a file, then calls flush and settle before it asks what
// the account holds.
class MediaLibraryAgainstBackend : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // next line would still run and use an engine that may not have been made.
        if (HasFatalFailure())
            return;
        sync->setShareBase(backend.siteUrl());
    }

    void TearDown() override
    {
        sync.reset();  // the engine borrows the libraries: it goes first
        libraries.clear();
    }

    // The list holds pointers, so a returned reference stays valid when a later call makes the
    // list grow. Registering at once lets the engine know the library before a record is added.
    MediaLibrary& open(MediaKind kind)
    {
        libraries.push_back(std::make_unique<MediaLibrary>(kind, MediaLibraryServices{defaults, desktop, clock, *sync}));
        sync->registerSource(*libraries.back());
        return *libraries.back();
    }

    // Both conditions are needed: the queue can be empty while a sync still runs. Running out of
    // time marks the test as failed but lets it go on.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return sync->pending() == 0 && !sync->isSyncing(); }, 60000));
    }

    Defaults defaults{root.path() + u"/defaults.json"_s};
    FakeWorkspace desktop;
    std::vector<std::unique_ptr<MediaLibrary>> libraries;
};

TEST_F(MediaLibraryAgainstBackend, AnItemTravelsAndComesBackIntoTheCache)
{
    const struct {
        MediaKind kind;
        SyncKind syncKind;
        QString name;
        QByteArray bytes;
    } cases[] = {
        {MediaKind::Screenshot, SyncKind::Screenshot, u"Screenshot 1.png"_s, "PNG-pixels"},
        {MediaKind::Recording, SyncKind::Recording, u"Recording 1.m4a"_s, "M4A-sound"},
    };
    for (const auto& [kind, syncKind, name, bytes] : cases) {
        SCOPED_TRACE(name.toStdString());
        MediaLibrary& library = open(kind);
        const MediaRecord record = *library.add(localFile(name, bytes), false);
        flush();
        settle();

        // A row is keyed by the kind's raw value, a slash and the record id. Its path holds the
        // bare file name, since a local folder means nothing on another machine.
        const QJsonObject row = rows().value(rawValue(syncKind) + u'/' + record.id);
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row.value(u"data"_s).toObject().value(u"path"_s).toString(), name);
        const QString cloudName = record.current().file;
        EXPECT_TRUE(sync->isUploaded(syncKind, record.id, cloudName));

        // With the local file gone, ensureFile has to fetch the bytes. The library's own record
        // must then point at the cached copy too, not just the returned one.
        ASSERT_TRUE(QFile::remove(record.path));
        const std::optional<MediaRecord> fetched = runToCompletion(library.ensureFile(record));
        ASSERT_TRUE(fetched);
        EXPECT_TRUE(MediaPaths::isInside(fetched->path, MediaPaths::cacheFolder(kind)));
        EXPECT_EQ(readFile(fetched->path).value(), bytes);
        EXPECT_EQ(library.record(record.id)->path, fetched->path);

        const Result<QUrl> made = runToCompletion(library.shareLink(record));
        ASSERT_TRUE(made.ok()) << made.error().detail.toStdString();
        const QUrl link = made.value();
        EXPECT_EQ(link.host(), backend.siteUrl().host());
        EXPECT_TRUE(link.path().contains(u"/s/"_s)) << link.toString().toStdString();
    }
}

TEST_F(MediaLibraryAgainstBackend, AnUploadedCopyInTheAppsFolderGoesAfterItsThumbnail)
{
    MediaLibrary& library = open(MediaKind::Screenshot);
    const QString path = MediaPaths::fallbackFolder(MediaKind::Screenshot) + u"/Screenshot 2.png"_s;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The picture has to be a real one, because the thumbnail is read back as an image below.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path, "PNG"));
    // Read now, as the library deletes this file once it is uploaded and the bytes are compared at
    // the end.
    const QByteArray bytes = readFile(path).value();
    const MediaRecord record = *library.add(path, false);
    flush();
    settle();

    EXPECT_TRUE(sync->isUploaded(SyncKind::Screenshot, record.id, record.current().file));
    // The removal comes some time after the upload is recorded, so it is waited for. The thumbnail
    // must outlive the file, at 200 by 100 as in the source.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(path); }, 30000)) << "only in the cloud now";
    EXPECT_EQ(QImage(MediaLibrary::thumbnailPath(record)).size(), QSize(200, 100));

    const std::optional<MediaRecord> fetched = runToCompletion(library.ensureFile(*library.record(record.id)));
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(MediaPaths::isInside(fetched->path, MediaPaths::cacheFolder(MediaKind::Screenshot)));
    EXPECT_EQ(readFile(fetched->path).value(), bytes);
}

}  // namespace
}  // namespace corvane::test
