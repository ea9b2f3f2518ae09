// The download cache of the media library: where a version's file goes in it, what counts as the user's
// own copy outside it, the fetch of a missing file (one download for all who ask while it comes) and the
// cache emptied at start.
#include "LibraryFixture.h"

#include "foundation/Json.h"
#include "library/MediaPaths.h"
#include "support/Async.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A record with one version keeps the plain file name in a folder named by its id. With two, each
// file name starts with its version id, which keeps versions of equal name apart.
TEST_F(MediaLibraryStore, CacheNamesStayInsideTheCache)
{
    auto library = open(MediaKind::Recording);
    const MediaRecord record = *library->add(makeFile(u"Rec/one.mp4"_s), false);
    const QString cache = MediaPaths::cacheFolder(MediaKind::Recording) + u'/' + record.id + u'/';
    EXPECT_EQ(library->cachePath(record, record.current()), cache + u"one.mp4"_s);

    library->addVersion(record.id, makeFile(u"Rec/two.mp4"_s));
    const MediaRecord two = *library->record(record.id);
    for (const MediaVersion& version : two.allVersions())
        EXPECT_EQ(library->cachePath(two, version), cache + version.id + u'-' + version.name);

    // Only this copy is changed, so the name reaches cachePath as it stands. Just its last
    // component survives: ../../x becomes x behind the version id.
    MediaRecord hostile = two;
    (*hostile.versions)[1].name = u"../../x"_s;
    EXPECT_EQ(library->cachePath(hostile, hostile.versions->at(1)), cache + hostile.versions->at(1).id + u"-x"_s);
    // Names without a usable last component fall back to the version id, giving id-id. The entry
    // x\.. shows that a backslash separates components as well.
    for (const QString& name : {u".."_s, u"a/.."_s, u""_s, u"/"_s, u"x\\.."_s}) {
        (*hostile.versions)[1].name = name;
        const std::optional<QString> path = library->cachePath(hostile, hostile.versions->at(1));
        ASSERT_TRUE(path) << name.toStdString();
        EXPECT_EQ(*path, cache + hostile.versions->at(1).id + u'-' + hostile.versions->at(1).id) << name.toStdString();
    }
}

TEST_F(MediaLibraryStore, EnsureFileFetchesAndDropsAResultOvertakenByASwitch)
{
    auto library = open(MediaKind::Screenshot);
    const MediaRecord record = *library->add(makeFile(u"Shots/a.png"_s), false);
    library->addVersion(record.id, makeFile(u"Shots/b.png"_s));
    library->finishProcessing(record.id);
    const MediaRecord two = *library->record(record.id);
    // With the current version's file gone, the library has to fetch. The cloud holds different
    // bytes for each version, so a mix-up would show.
    ASSERT_TRUE(QFile::remove(two.path));
    sync.putInCloud(SyncKind::Screenshot, record.id, two.current().file, "second");
    sync.putInCloud(SyncKind::Screenshot, record.id, two.allVersions().first().file, "first");

    // The file is there: the record comes back as passed in.
    const MediaRecord first = *library->record(record.id);
    const std::optional<MediaRecord> present = runToCompletion(library->ensureFile(*library->add(makeFile(u"Shots/c.png"_s), false)));
    ASSERT_TRUE(present);
    EXPECT_EQ(sync.fetchCount, 0);

    sync.holdFetches = true;
    // The outer optional tells whether the coroutine finished, the inner one what ensureFile
    // returned.
    std::optional<std::optional<MediaRecord>> outcome;
    auto run = [&]() -> QCoro::Task<> { outcome = co_await library->ensureFile(first); };
    QCoro::Task<> task = run();
    // A QCoro task runs as soon as it is created, so the fetch is already held here. It is for the
    // second version, current when the record was read.
    ASSERT_EQ(sync.heldFetches(), 1u);
    library->switchVersion(record.id, record.id);  // back to the first version while the fetch is held
    sync.releaseFetches();
    runToCompletion(std::move(task));
    ASSERT_TRUE(outcome);
    // The download belongs to a version no longer current, so the caller gets nothing.
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(library->record(record.id)->current().id, record.id);
    EXPECT_EQ(library->record(record.id)->path,
              *library->cachePath(*library->record(record.id), library->record(record.id)->current()));

    // Three ask while the download comes (a transcription, a picture, an open): one download, and
    // each gets the record with its file; one that fails leaves them all without it.
    for (const bool succeeds : {false, true}) {
        // Failure comes first because a success leaves the file in the cache, with nothing to
        // fetch in the next round. The second round also shows that a failed download can be tried
        // again.
        SCOPED_TRACE(succeeds ? "the download goes through" : "the download fails");
        // Sized up front and not grown: each coroutine writes through a reference to its element,
        // which a reallocation would leave dangling.
        std::vector<std::optional<MediaRecord>> outcomes(3);
        std::vector<QCoro::Task<>> askers;
        auto ask = [&](std::optional<MediaRecord>& into) -> QCoro::Task<> {
            into = co_await library->ensureFile(*library->record(record.id));
        };
        for (std::optional<MediaRecord>& into : outcomes)
            askers.push_back(ask(into));
        ASSERT_EQ(sync.heldFetches(), 1u) << "one download for all three";
        sync.releaseFetches(succeeds);
        for (QCoro::Task<>& asker : askers)
            runToCompletion(std::move(asker));
        for (const std::optional<MediaRecord>& outcome : outcomes) {
            ASSERT_EQ(outcome.has_value(), succeeds);
            if (outcome) {
                EXPECT_EQ(readFile(outcome->path).value(), "first");
                EXPECT_TRUE(MediaPaths::isInside(outcome->path, MediaPaths::cacheFolder(MediaKind::Screenshot)));
            }
        }
    }
    EXPECT_EQ(sync.heldFetches(), 0u);
}

TEST_F(MediaLibraryStore, DownloadedMeansOutsideTheAppsFoldersComponentWise)
{
    // Opened before the files are made, as opening empties the screenshot cache: f.png would
    // otherwise give false for being missing, not for its place.
    auto library = open(MediaKind::Screenshot);
    const QString fallback = MediaLibrary::fallbackFolder(MediaKind::Screenshot);
    const struct {
        QString path;
        bool downloaded;
    } cases[] = {
        {makeDataFile(u"Screenshots old/a.png"_s), true},
        {makeDataFile(u"Cloudy/b.png"_s), true},
        {makeFile(u"Pictures/c.png"_s), true},
        {makeDataFile(u"Screenshots/d.png"_s), false},
        {makeDataFile(u"Screenshots/inner/e.png"_s), false},
        {makeDataFile(u"Cloud/screenshot/ID/f.png"_s), false},
        {root.path() + u"/Pictures/missing.png"_s, false},
    };
    // Ties the folder name typed in the table to the real fallback folder. Without this, a renamed
    // folder would make the "Screenshots old" row pass without testing a shared prefix.
    ASSERT_EQ(QFileInfo(cases[3].path).absolutePath(), QDir::cleanPath(fallback));
    for (const auto& [path, downloaded] : cases) {
        SCOPED_TRACE(path.toStdString());
        MediaRecord record;
        record.id = json::newIdentifier();
        record.path = path;
        EXPECT_EQ(library->isDownloaded(record), downloaded);
    }
}

TEST_F(MediaLibraryStore, StartingEmptiesOnlyThisKindsCache)
{
    // Both files have to exist before the library opens, since that is when the cache is emptied.
    makeDataFile(u"Cloud/screenshot/ID/a.png"_s);
    makeDataFile(u"Cloud/recording/ID/b.mp4"_s);
    auto library = open(MediaKind::Screenshot);
    EXPECT_FALSE(QFileInfo::exists(MediaPaths::cacheFolder(MediaKind::Screenshot)));
    EXPECT_TRUE(QFileInfo::exists(MediaPaths::cacheFolder(MediaKind::Recording) + u"/ID/b.mp4"_s));
}

}  // namespace
}  // namespace corvane::test
