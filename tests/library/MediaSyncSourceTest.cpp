// What a media library does when the sync engine has pushed a record, and the share link opened in
// the browser.
#include "LibraryFixture.h"

#include "backend/Sync.h"
#include "foundation/Json.h"
#include "library/MediaPaths.h"

#include <QCoreApplication>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class MediaSyncSource : public LibraryFixture {
protected:
    // A small picture, so that a thumbnail can be made from it.
    QString makePicture(const QString& relative)
    {
        const QString path = makeFile(relative, "");
        QImage image(64, 32, QImage::Format_RGB32);
        image.fill(Qt::green);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QString inData(const QString& relative)
    {
        return QDir(root.path()).relativeFilePath(AppPaths::dataFolder()) + u'/' + relative;
    }
};

TEST_F(MediaSyncSource, AfterUploadOnlyTheAppsOwnCopiesGo)
{
    auto screenshots = open(MediaKind::Screenshot);
    auto recordings = open(MediaKind::Recording);
    const auto uploaded = [&](MediaLibrary& library, const QString& path) {
        const MediaRecord record = *library.add(path, false);
        sync.uploaded.insert(FakeSyncEngine::key(library.syncKind(), record.id, record.current().file));
        return record;
    };

    // Kept: a file of the user's own, one in a folder merely named like the fallback folder, one that
    // was never uploaded, and one still being prepared.
    const MediaRecord users = uploaded(*screenshots, makePicture(u"Pictures/mine.png"_s));
    const MediaRecord lookalike = uploaded(*screenshots, makePicture(inData(u"Screenshots old/shot.png"_s)));
    const MediaRecord notYet = *screenshots->add(makePicture(inData(u"Screenshots/local.png"_s)), false);
    const MediaRecord preparing = *recordings->add(makeDataFile(u"Recordings/busy.mp4"_s), true);
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Recording, preparing.id, preparing.current().file));
    for (const MediaRecord& kept : {users, lookalike, notYet})
        screenshots->didUpload(kept.id);
    recordings->didUpload(preparing.id);

    // Removed: a screenshot in the fallback folder, its thumbnail made first, and a voice recording,
    // which never gets one.
    const MediaRecord shot = uploaded(*screenshots, makePicture(inData(u"Screenshots/shot.png"_s)));
    const MediaRecord voice = uploaded(*recordings, makeDataFile(u"Recordings/voice.m4a"_s));
    screenshots->didUpload(shot.id.toLower());
    EXPECT_TRUE(QFileInfo::exists(shot.path)) << "a lower-case id names no record";
    screenshots->didUpload(shot.id);
    recordings->didUpload(voice.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(shot.path) && !QFileInfo::exists(voice.path); }, 30000));
    EXPECT_FALSE(QImage(MediaLibrary::thumbnailPath(shot)).isNull()) << "the picture is made before the file goes";
    EXPECT_FALSE(QFileInfo::exists(MediaLibrary::thumbnailPath(voice)));
    EXPECT_EQ(screenshots->record(shot.id)->path, shot.path) << "the record keeps its path, now cloud-only";

    for (const MediaRecord& kept : {users, lookalike, notYet, preparing})
        EXPECT_TRUE(QFileInfo::exists(kept.path)) << kept.path.toStdString();
    EXPECT_TRUE(screenshots->loadingThumbnails().isEmpty());
}

TEST_F(MediaSyncSource, AFileSwitchedAwayWhileItsThumbnailIsMadeStays)
{
    auto recordings = open(MediaKind::Recording);
    // Not a movie: the picture cannot be made, and the deletion goes ahead all the same.
    const MediaRecord broken = *recordings->add(makeDataFile(u"Recordings/broken.mp4"_s, "not a movie"), false);
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Recording, broken.id, broken.current().file));
    recordings->didUpload(broken.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(broken.path); }, 30000));

    // The workers are held, so the picture is still being made when the user adds a version.
    HeldWorkers held;
    const MediaRecord other = *recordings->add(makeDataFile(u"Recordings/other.mp4"_s, "not a movie"), false);
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Recording, other.id, other.current().file));
    recordings->didUpload(other.id);
    recordings->addVersion(other.id, makeDataFile(u"Recordings/take2.mp4"_s, "take 2"));
    // The workers' results are queued to this thread by the time the pool is idle.
    held.letGo();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(other.path)) << "the record no longer points at this file";
}

TEST_F(MediaSyncSource, ShareLinksOpenAtWholeSecondsAndFallBackToTheFile)
{
    auto recordings = open(MediaKind::Recording);
    const MediaRecord record = *recordings->add(makeFile(u"Movies/talk.mp4"_s), false);
    const struct {
        std::optional<double> seconds;
        QString query;
    } cases[] = {{83.9, u"t=83"_s}, {0.4, u"t=0"_s}, {std::nullopt, QString()}};
    const QUrl link(u"https://share.example/s/abc"_s);
    for (const auto& [seconds, query] : cases) {
        workspace.opened.clear();
        recordings->openInBrowser(record, link, seconds);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.opened.isEmpty(); }, 10000));
        EXPECT_EQ(workspace.opened.first().host(), u"share.example"_s) << workspace.opened.first().toString().toStdString();
        EXPECT_EQ(workspace.opened.first().query(), query);
    }

    workspace.opened.clear();
    recordings->openInBrowser(record, Error{ErrorCode::Network, u"offline"_s}, 12.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.opened.isEmpty(); }, 10000));
    EXPECT_EQ(workspace.opened.first(), QUrl::fromLocalFile(record.path));
}

}  // namespace
}  // namespace corvane::test
