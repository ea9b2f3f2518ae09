/*
 * Checks the media library against a fake sync engine, with files, index and cache on disk. A test
 * makes files under the fixture's root, opens a library for one kind and changes it through local
 * calls or through applyRemote, which stands for a pull. The outcome is read in three places: the
 * records, the reports the fake engine collected, and the stored index. Setup itself causes
 * reports, so tests clear them just before the step they measure. Work that ends later, such as
 * downloads, fetches and the ordering of pulled records, needs a wait or a turn of the event loop
 * before it can be checked.
 */
#include "LibraryFixture.h"

#include "library/MediaIndex.h"

#include "backend/Sync.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "library/MediaPaths.h"
#include "support/Async.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A private home and data home while it lives, so the trash used is one the test owns.
class PrivateTrash {
public:
    explicit PrivateTrash(const QString& root) : m_root(root)
    {
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_DATA_HOME", (root + u"/share"_s).toUtf8());
        QDir().mkpath(root + u"/share"_s);
    }
    ~PrivateTrash()
    {
        qputenv("HOME", m_home);
        // A null value means the variable was not set at all, which differs from set but empty, so
        // it is removed again rather than set to an empty string.
        m_dataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", m_dataHome);
    }
    // Ends in a slash, so callers append a bare file name. The layout below the data home is that
    // of the freedesktop trash: files beside info.
    [[nodiscard]] QString files() const { return m_root + u"/share/Trash/files/"_s; }

private:
    QString m_root;
    // Member initialisers run before the constructor's body, so both old values are saved before
    // the body overwrites them.
    QByteArray m_home = qgetenv("HOME");
    QByteArray m_dataHome = qgetenv("XDG_DATA_HOME");
};

// Runs a table of actions and compares the reports each one causes. Both libraries share one
// engine, so a report must carry the right kind as well as the right id.
TEST_F(MediaLibraryStore, WhatTheEngineHears)
{
    // A record whose title was made empty elsewhere.
    const QString emptyTitle = json::newIdentifier();
    const QJsonObject stored{{u"id"_s, emptyTitle}, {u"date"_s, u"2025-01-01T00:00:00Z"_s},
                             {u"path"_s, makeFile(u"Shots/e.png"_s)}, {u"title"_s, u""_s}};
    // The index is written before the library opens, which is how a record with an empty title
    // gets in without passing through edit.
    ASSERT_TRUE(writeFileAtomically(MediaPaths::indexPath(MediaKind::Screenshot),
                                    QJsonDocument(QJsonArray{stored}).toJson()).ok());
    auto recordings = open(MediaKind::Recording);
    auto screenshots = open(MediaKind::Screenshot);
    QString movie;
    QString audio;
    const QString untitled = screenshots->add(makeFile(u"Shots/b.png"_s), false)->id;
    const QString cloudOnly = screenshots->add(makeFile(u"Shots/c.png"_s), false)->id;
    // The file goes but the record stays. The engine does not hold it as uploaded either, so the
    // trash step below can drop it at once, with nothing to fetch.
    ASSERT_TRUE(QFile::remove(screenshots->record(cloudOnly)->path));
    const QString unknown = json::newIdentifier();

    // The order matters: the first step sets the movie's id that the second one uses. New ids are
    // not known while the table is built, so it holds the markers <movie> and <audio>, swapped for
    // the real ids after each action.
    const struct {
        const char* label;
        std::function<void()> act;
        std::vector<FakeSyncEngine::Report> heard;
    } steps[] = {
        {"a movie added with processing waits",
         [&] { movie = recordings->add(makeFile(u"Rec/Screen Recording 1.mp4"_s), true)->id; }, {}},
        {"its processing ends", [&] { recordings->finishProcessing(movie); }, {{SyncKind::Recording, u"<movie>"_s}}},
        {"audio added without processing",
         [&] { audio = recordings->add(makeFile(u"Rec/Recording 2.m4a"_s), false)->id; },
         {{SyncKind::Recording, u"<audio>"_s}}},
        {"named after the app without a title", [&] { screenshots->nameAfterApp(untitled, u"Firefox"_s); },
         {{SyncKind::Screenshot, untitled}}},
        {"an empty title is a title; an unknown id is nothing",
         [&] {
             // A title that is present but empty counts as chosen and is left alone, while a
             // record with no title takes the app's name. An unknown id changes nothing and
             // reports nothing.
             screenshots->nameAfterApp(emptyTitle, u"Files"_s);
             screenshots->nameAfterApp(unknown, u"Files"_s);
         },
         {}},
        {"the end of processing of an unknown id", [&] { screenshots->finishProcessing(unknown); },
         {{SyncKind::Screenshot, unknown}}},
        {"trash of an unknown and a cloud-only item", [&] { screenshots->trash({unknown, cloudOnly.toLower()}); },
         {{SyncKind::Screenshot, unknown}, {SyncKind::Screenshot, cloudOnly}}},
    };
    for (const auto& [label, act, heard] : steps) {
        SCOPED_TRACE(label);
        // Clearing before each action ties the reports to that step. It also means the batch count
        // after the loop speaks for the last step alone.
        sync.reports.clear();
        sync.batches.clear();
        act();
        std::vector<FakeSyncEngine::Report> expected = heard;
        // This must follow the action, because the action is what fills in the two ids.
        for (FakeSyncEngine::Report& report : expected) {
            if (report.id == u"<audio>"_s)
                report.id = audio;
            if (report.id == u"<movie>"_s)
                report.id = movie;
        }
        // The last step passes the cloud-only id in lower case and expects it back as stored, so
        // ids are matched without regard to case and reported in the record's own form.
        EXPECT_EQ(sync.reports, expected);
    }
    EXPECT_EQ(screenshots->record(untitled)->title, u"Screenshot \u00B7 Firefox"_s);
    EXPECT_EQ(screenshots->record(emptyTitle)->title, u""_s);
    EXPECT_FALSE(screenshots->record(cloudOnly));
    // Two ids went into one trash call and must reach the engine together, not as two batches.
    EXPECT_EQ(sync.batches.size(), 1u) << "trash reports in one batch";
}

// The second add of a path returns nothing, and it must not signal either, or receivers would redo
// their work for an unchanged list.
TEST_F(MediaLibraryStore, AddingAPathTwiceKeepsOneRecord)
{
    auto library = open(MediaKind::Screenshot);
    const QString path = makeFile(u"Shots/a.png"_s);
    QSignalSpy changes(library.get(), &MediaLibrary::recordsChanged);
    ASSERT_TRUE(library->add(path, false));
    EXPECT_FALSE(library->add(path, false));
    EXPECT_EQ(library->records().size(), 1);
    EXPECT_EQ(changes.count(), 1);
}

// Follows a recording from one file to two versions. The record stays busy and unreported until
// its processing ends, so the engine does not hear of it half prepared.
TEST_F(MediaLibraryStore, ANewVersionFromTake2)
{
    auto library = open(MediaKind::Recording);
    const MediaRecord original = *library->add(makeFile(u"Rec/Screen Recording 1.mov"_s), false);
    sync.reports.clear();
    QSignalSpy processing(library.get(), &MediaLibrary::processingChanged);
    const QString take2 = makeFile(u"Rec/Take 2.MP4"_s);

    library->addVersion(original.id, take2);

    const MediaRecord record = *library->record(original.id);
    ASSERT_TRUE(record.versions);
    ASSERT_EQ(record.versions->size(), 2);
    // The versions list starts with the original, which takes the record's own id. Its cloud name
    // is "file" plus the extension, so "Screen Recording 1.mov" becomes file.mov while the name
    // keeps the full text.
    const MediaVersion first = record.versions->at(0);
    const MediaVersion second = record.versions->at(1);
    EXPECT_EQ(first.id, original.id);
    EXPECT_EQ(first.file, u"file.mov"_s);
    EXPECT_EQ(first.name, u"Screen Recording 1.mov"_s);
    // A later version is stored as v-, a lower-case identifier and the extension in lower case, so
    // "Take 2.MP4" ends in .mp4. The shown name keeps its capitals.
    EXPECT_TRUE(QRegularExpression(u"^v-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.mp4$"_s)
                    .match(second.file)
                    .hasMatch())
        << second.file.toStdString();
    // Skips the two characters of "v-" and takes the 36 of the identifier. In upper case it must
    // still differ from the version's id: the file name has an identifier of its own.
    EXPECT_NE(second.file.mid(2, 36).toUpper(), second.id);
    EXPECT_EQ(second.name, u"Take 2.MP4"_s);
    EXPECT_EQ(record.current().id, second.id);
    EXPECT_EQ(record.path, take2);
    EXPECT_FALSE(record.seconds);
    EXPECT_TRUE(library->processing().contains(original.id));
    EXPECT_EQ(processing.count(), 1);
    EXPECT_TRUE(sync.reports.empty());
    EXPECT_EQ(library->syncLocal(original.id).state, SyncLocal::State::Busy);

    // The lower-case id must find the record, and the report that follows carries the id as
    // stored.
    library->finishProcessing(original.id.toLower());
    EXPECT_FALSE(library->processing().contains(original.id));
    EXPECT_EQ(sync.reportedIds(SyncKind::Recording), QStringList{original.id});
}

// Four records lose the file they point at and one is dropped: the one that is not uploaded, not
// being processed and has no second version. The others each have one reason to stay.
TEST_F(MediaLibraryStore, RefreshDropsOnlyWhatIsGoneForGood)
{
    auto library = open(MediaKind::Recording);
    const QString gone = library->add(makeFile(u"Rec/gone.mp4"_s), false)->id;
    const QString uploaded = library->add(makeFile(u"Rec/uploaded.mp4"_s), false)->id;
    const QString preparing = library->add(makeFile(u"Rec/preparing.mp4"_s), true)->id;
    const QString switched = library->add(makeFile(u"Rec/one.mp4"_s), false)->id;
    library->addVersion(switched, makeFile(u"Rec/two.mp4"_s));
    library->finishProcessing(switched);
    // The first version never reached the account; the user switches to it and the local files go.
    library->switchVersion(switched, switched);
    // The switch above passes one id twice because the first version shares the record's id. Each
    // record's current file goes here, and one.mp4 is removed by its own path afterwards in case
    // the record points elsewhere.
    for (const MediaRecord& record : library->records())
        QFile::remove(record.path);
    QFile::remove(root.path() + u"/Rec/one.mp4"_s);
    // The key uses the cloud name file.mp4, not uploaded.mp4, because the first version is stored
    // under that fixed name.
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Recording, uploaded, u"file.mp4"_s));
    sync.reports.clear();
    QSignalSpy changes(library.get(), &MediaLibrary::recordsChanged);

    QCoro::waitFor(library->refresh());

    QStringList left;
    for (const MediaRecord& record : library->records())
        left.append(record.id);
    // The list runs from the latest added to the earliest, so the survivors appear in the reverse
    // of the order they were added.
    EXPECT_EQ(left, (QStringList{switched, preparing, uploaded}));
    EXPECT_EQ(sync.reportedIds(SyncKind::Recording), QStringList{gone});
    EXPECT_EQ(changes.count(), 1);

    QCoro::waitFor(library->refresh());  // nothing more is gone: no signal, no report
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(sync.reportedIds(SyncKind::Recording), QStringList{gone});
}

// A long list is weighed a slice at a time: the engine's answers land on the right records in every slice.
TEST_F(MediaLibraryStore, RefreshWeighsEverySliceOfALongList)
{
    QJsonArray stored;
    QStringList uploaded;
    for (int index = 0; index < 2345; ++index) {
        MediaRecord record;
        record.id = json::newIdentifier();
        // Each date is one second before the last, so the stored order is already newest first and
        // the ids left can be compared with the uploaded list position by position.
        record.date = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC).addSecs(-index);
        // None of these files exists, so the engine's answer alone decides which records stay.
        record.path = root.path() + u"/Gone/%1.png"_s.arg(index);
        stored.append(record.toJson());
        // Every third record is uploaded, starting at index 1, so answers shifted by one place
        // would keep the wrong ids. Index 1000 already fits that pattern and 999 is added, which
        // puts two kept records side by side.
        if (index % 3 == 1 || index == 999 || index == 1000) {
            uploaded.append(record.id);
            sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Screenshot, record.id, u"file.png"_s));
        }
    }
    ASSERT_TRUE(writeFileAtomically(MediaPaths::indexPath(MediaKind::Screenshot),
                                    QJsonDocument(stored).toJson()).ok());
    auto library = open(MediaKind::Screenshot);
    ASSERT_EQ(library->records().size(), stored.size());

    QCoro::waitFor(library->refresh());

    EXPECT_EQ(library->syncIDs(), uploaded);
    // Of 2345 records, 782 fit the pattern and index 999 makes 783 kept, so 1562 must be reported
    // as gone. Comparing counts also catches a record reported twice.
    EXPECT_EQ(sync.reportedIds(SyncKind::Screenshot).size(), stored.size() - uploaded.size());
}

TEST_F(MediaLibraryStore, ARefreshAskedWhileOneRunsLooksAgainWhenItEnds)
{
    auto library = open(MediaKind::Screenshot);
    const QString firstPath = makeFile(u"Shots/first.png"_s);
    const QString secondPath = makeFile(u"Shots/second.png"_s);
    library->add(firstPath, false);
    library->add(secondPath, false);
    const QString kept = library->add(makeFile(u"Shots/kept.png"_s), false)->id;
    QFile::remove(firstPath);

    // The call is held rather than waited for, so it is still unfinished when the next one is
    // made.
    auto running = library->refresh();
    // The look has seen every file, but its answer waits for the event loop: the second file goes
    // after the look, and the page that asks now must not lose that.
    backgroundPool().waitForDone();
    QFile::remove(secondPath);
    QCoro::waitFor(library->refresh());
    // The first call is waited for as well, so both have ended before the list is read. The second
    // file is missing from the result only if the later request led to another look.
    QCoro::waitFor(std::move(running));

    QStringList left;
    for (const MediaRecord& record : library->records())
        left.append(record.id);
    EXPECT_EQ(left, QStringList{kept});
}

// Texts are trimmed before they are compared, and an edit or switch that leaves the record as it
// was gives neither a signal nor a report.
TEST_F(MediaLibraryStore, EditsAndSwitchesSignalOnlyRealChanges)
{
    auto library = open(MediaKind::Screenshot);
    const QString id = library->add(makeFile(u"Shots/Shot 1.png"_s), false)->id;
    sync.reports.clear();
    QSignalSpy changes(library.get(), &MediaLibrary::recordsChanged);

    // Trimmed, the title is "Shot 1", the same as the file name without its extension, so none is
    // stored. The description is blank and counts as none.
    library->edit(id, u"  Shot 1 \n"_s, u"  "_s);  // the file's own name: no title
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(library->record(id)->title);
    // The comparison with the file name heeds case: "shot 1" differs from "Shot 1" and is kept as
    // a title.
    library->edit(id, u"shot 1"_s, u" Notes "_s);
    EXPECT_EQ(library->record(id)->title, u"shot 1"_s);
    EXPECT_EQ(library->record(id)->description, u"Notes"_s);
    EXPECT_EQ(changes.count(), 1);
    library->switchVersion(id, id);  // already current
    // An id no record has must be ignored quietly, just like a switch to the version already in
    // use.
    library->switchVersion(json::newIdentifier(), id);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(sync.reportedIds(SyncKind::Screenshot), QStringList{id}) << "an edit that changes nothing is not sent";
}

TEST_F(MediaLibraryStore, DownloadCleansTheNameAndNumbersClashes)
{
    auto library = open(MediaKind::Screenshot);
    const QString id = library->add(makeFile(u"Shots/a.png"_s), false)->id;
    // The slash and the colon cannot stay in the file name. Each becomes a hyphen, so the title
    // turns into "Plan-B- final".
    library->edit(id, u"Plan/B: final"_s, {});
    // With the plain name and number 2 both taken, the download must land on number 3 and leave
    // the two existing files alone.
    makeFile(u"Downloads/Plan-B- final.png"_s, "taken");
    makeFile(u"Downloads/Plan-B- final 2.png"_s, "taken");

    library->download(*library->record(id), root.path() + u"/Downloads"_s);

    const QString expected = root.path() + u"/Downloads/Plan-B- final 3.png"_s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(expected); }, 10000));
    EXPECT_EQ(readFile(expected).value(), "media");
    // Without a file manager on the session bus, the folder itself is opened.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is checked first, so the interface is asked only on a live bus. Where a file
    // manager is registered, nothing is checked about the folder being shown.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(u"org.freedesktop.FileManager1"_s)) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.opened.isEmpty(); }, 10000));
        EXPECT_EQ(workspace.opened.last(), QUrl::fromLocalFile(root.path() + u"/Downloads"_s));
    }
}

TEST_F(MediaLibraryStore, TrashMovesTheFileToTheDesktopTrash)
{
    // Made before the library, so it is destroyed after it: the private trash stays in place for
    // as long as the library lives.
    const PrivateTrash trash(root.path());
    auto library = open(MediaKind::Screenshot);
    const MediaRecord record = *library->add(makeFile(u"Shots/Screenshot 1.png"_s, "pixels"), false);
    const QString thumbnail = MediaLibrary::thumbnailPath(record);
    // Any bytes will do, since the test only looks at whether the thumbnail is still there after
    // the record has gone.
    ASSERT_TRUE(writeFileAtomically(thumbnail, "jpeg").ok());

    library->trash({record.id});

    EXPECT_FALSE(QFileInfo::exists(record.path));
    EXPECT_EQ(readFile(trash.files() + u"Screenshot 1.png"_s).value(), "pixels");
    // The desktop trash pairs each file with a .trashinfo entry, which a plain move into the
    // folder would not create.
    EXPECT_TRUE(QFileInfo::exists(root.path() + u"/share/Trash/info/Screenshot 1.png.trashinfo"_s));
    EXPECT_FALSE(QFileInfo::exists(thumbnail));
    EXPECT_TRUE(library->records().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(indexBytes(*library)).array().size(), 0);
}

TEST_F(MediaLibraryStore, TrashOfAnItemOnlyTheAccountHoldsFetchesItFirstAndKeepsOneThatCannotBeFetched)
{
    const PrivateTrash trash(root.path());
    auto library = open(MediaKind::Screenshot);
    const MediaRecord cloudOnly = *library->add(makeFile(u"Shots/Cart.png"_s, "pixels"), false);
    const MediaRecord unreachable = *library->add(makeFile(u"Shots/Coupon.png"_s, "other"), false);
    const MediaRecord neverUploaded = *library->add(makeFile(u"Shots/Gone.png"_s, "gone"), false);
    for (const MediaRecord& record : {cloudOnly, unreachable, neverUploaded})
        ASSERT_TRUE(QFile::remove(record.path));
    // The three records now differ in what the engine can do: it holds the bytes of the first,
    // counts the second as uploaded but was given no bytes for it, and knows nothing of the third.
    sync.putInCloud(SyncKind::Screenshot, cloudOnly.id, cloudOnly.current().file, "pixels");
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Screenshot, unreachable.id, unreachable.current().file));
    sync.reports.clear();

    library->trash({cloudOnly.id, unreachable.id, neverUploaded.id});
    // Nothing of it was here to keep: it goes at once.
    EXPECT_FALSE(library->record(neverUploaded.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->record(cloudOnly.id); }, 20000));
    // Gives whatever is still queued a turn, so that a late removal of the unreachable record
    // would show in the checks below.
    QCoreApplication::processEvents();

    EXPECT_EQ(readFile(trash.files() + u"Cart.png"_s).value(), "pixels") << "fetched, then put in the trash";
    EXPECT_TRUE(library->record(unreachable.id)) << "not fetched: it stays rather than being lost";
    // The never uploaded item comes last in the call but first in the reports, as it is dropped
    // within the call while the other waits for its fetch.
    EXPECT_EQ(sync.reportedIds(SyncKind::Screenshot), (QStringList{neverUploaded.id, cloudOnly.id}));
    EXPECT_FALSE(QDir(trash.files()).entryList(QDir::Files).contains(u"Coupon.png"_s));
}

// Covers which names count as earlier captures, that one folder is scanned once however it is
// spelled, and that the import runs a single time for each kind.
TEST_F(MediaLibraryStore, ImportTakesEarlierCapturesOnce)
{
    const QString recordings = root.path() + u"/Recs"_s;
    // A name must begin with "Recording " or "Screen Recording ", capitals and space included, so
    // "Recording.mp4" fails. The extension may be in either case, as M4A shows, but a .mov is left
    // out.
    const struct {
        QString name;
        bool taken;
    } files[] = {
        {u"Screen Recording 2024-05-01 at 10.00.00.mov"_s, false},
        {u"Screen Recording 2024-05-01 at 10.00.01.mp4"_s, true},
        {u"Recording 2024-05-01 at 10.00.00.M4A"_s, true},
        {u"Recording 2024-05-02.mp4"_s, true},
        {u"recording 2024-05-02.mp4"_s, false},
        {u"Screenshot 2024-05-01.png"_s, false},
        {u"Recording.mp4"_s, false},
    };
    QStringList expected;
    for (const auto& [name, taken] : files) {
        const QString path = makeFile(u"Recs/"_s + name);
        if (taken)
            expected.append(path);
    }
    // Looks like a capture but lies one folder down: the scan does not descend. The folder also
    // has to exist for the "sub/.." spelling below.
    makeFile(u"Recs/sub/Recording 3.mp4"_s);
    auto library = open(MediaKind::Recording);
    const QString known = library->add(recordings + u"/Recording 2024-05-02.mp4"_s, false)->id;
    sync.reports.clear();

    // All three paths mean the same folder, so each file in it may be added once.
    library->importExisting({recordings, recordings + u"/"_s, recordings + u"/sub/.."_s});

    EXPECT_TRUE(defaults.boolValue(u"library.imported.recordings.json"_s));
    QStringList paths;
    for (const MediaRecord& record : library->records())
        paths.append(record.path);
    paths.sort();
    expected.sort();
    EXPECT_EQ(paths, expected);
    // Three files match, and one of them was already in the library before the import, so two
    // reports remain.
    EXPECT_EQ(sync.reports.size(), 2u);  // the two new ones, not the known one
    // Newest first, with equal dates allowed, since files made in quick succession may share one.
    for (qsizetype index = 1; index < library->records().size(); ++index)
        EXPECT_GE(library->records().at(index - 1).date, library->records().at(index).date);
    EXPECT_TRUE(library->record(known));

    makeFile(u"Recs/Recording 2024-06-01.mp4"_s);
    // The new file has a fitting name, yet the count stays at three because this kind's import has
    // already been spent.
    library->importExisting({recordings});
    EXPECT_EQ(library->records().size(), 3);

    // The flag is set before the scan: an import that found nothing is spent all the same.
    auto screenshots = open(MediaKind::Screenshot);
    screenshots->importExisting({root.path() + u"/nowhere"_s});
    EXPECT_TRUE(defaults.boolValue(u"library.imported.screenshots.json"_s));
    makeFile(u"nowhere/Screenshot 1.png"_s);
    screenshots->importExisting({root.path() + u"/nowhere"_s});
    EXPECT_TRUE(screenshots->records().isEmpty());
}

TEST_F(MediaLibraryStore, TheShareLinkIsTheEnginesForTheRecordsKind)
{
    auto library = open(MediaKind::Screenshot);
    const MediaRecord record = *library->add(makeFile(u"Shots/a.png"_s), false);
    // The fake engine has no link yet, so the call must hand back its error. The request count at
    // the end shows that this failed attempt reached the engine too and that the second was not
    // answered from memory.
    EXPECT_FALSE(runToCompletion(library->shareLink(record)).ok());

    sync.shareLink = QUrl(u"https://share.example/s/abc"_s);
    const Result<QUrl> link = runToCompletion(library->shareLink(record));
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link.value(), QUrl(u"https://share.example/s/abc"_s));
    EXPECT_EQ(sync.linkRequests, 2);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// Gives a record as the compact JSON bytes that applyRemote takes, so a test can play the part of
// a pull.
QByteArray rowOf(const MediaRecord& record)
{
    return json::encode(record.toJson(), json::Format::Compact);
}

TEST_F(MediaLibraryStore, PulledRecordsLandInsideTheCacheAndAreNotReportedBack)
{
    auto library = open(MediaKind::Recording);
    const MediaRecord local = *library->add(makeFile(u"Rec/a.mp4"_s), false);
    sync.reports.clear();

    MediaRecord renamed = local;
    renamed.title = u"Named elsewhere"_s;
    // A row carries the bare file name. Applying it must not replace the full local path, as the
    // current version is the same one.
    renamed.path = u"a.mp4"_s;
    library->applyRemote(local.id, rowOf(renamed));
    EXPECT_EQ(library->record(local.id)->title, u"Named elsewhere"_s);
    EXPECT_EQ(library->record(local.id)->path, local.path) << "the same current version keeps its local file";

    MediaRecord hostile = renamed;
    MediaVersion second = local.allVersions().first();
    second.id = json::newIdentifier();
    second.file = u"v-x.mp4"_s;
    // Only the last part of a pulled name may be used. The cached path is the cache folder, the
    // record id, then the version id with "-x.mp4", so the leading "../" steps cannot lead out of
    // the cache.
    second.name = u"../../../Documents/x.mp4"_s;
    hostile.versions = QList<MediaVersion>{local.allVersions().first(), second};
    hostile.currentVersion = second.id;
    library->applyRemote(local.id.toLower(), rowOf(hostile));
    const QString cached = library->record(local.id)->path;
    EXPECT_EQ(cached, MediaPaths::cacheFolder(MediaKind::Recording) + u'/' + local.id + u'/' + second.id + u"-x.mp4"_s);

    MediaRecord older;
    older.id = json::newIdentifier();
    older.date = local.date.addDays(-1);
    older.path = u"b.mp4"_s;
    MediaRecord other = older;
    other.id = json::newIdentifier();
    // The key says one id and the data another, so the row is ignored and neither record appears
    // from it.
    library->applyRemote(other.id, rowOf(older));  // data naming another record
    // An empty versions list is treated like none at all: the current version is then the
    // original, which has the record's own id.
    library->applyRemote(older.id, R"({"id":")" + older.id.toUtf8() +
                                       R"(","date":"2026-03-03T09:15:27Z","path":"b.mp4","versions":[]})");
    ASSERT_EQ(library->records().size(), 2);
    EXPECT_EQ(library->records().at(1).id, older.id);
    EXPECT_EQ(library->records().at(1).current().id, older.id);
    EXPECT_FALSE(library->record(other.id));

    // A deletion removes a fetched copy in the cache, never a file elsewhere.
    ASSERT_TRUE(writeFileAtomically(cached, "fetched").ok());
    EXPECT_TRUE(sync.reports.empty()) << "nothing pulled is pushed back";
    const MediaRecord users = *library->add(makeFile(u"Rec/elsewhere.mp4"_s), false);
    sync.reports.clear();
    // No data means the record was deleted elsewhere. Neither deletion may be reported, or the
    // engine would send back what it has just delivered.
    library->applyRemote(local.id, std::nullopt);
    library->applyRemote(users.id, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_TRUE(QFileInfo::exists(users.path));
    EXPECT_FALSE(library->record(local.id));
    EXPECT_FALSE(library->record(users.id));
    EXPECT_TRUE(sync.reports.empty());
}

// Arrivals are put in place one by one when few, sorted with the rest when many: either way the
// order is that of a stable sort by date, ties after what came before them.
TEST_F(MediaLibraryStore, FewOrManyArrivalsTakeTheOrderOfAStableSortByDate)
{
    auto library = open(MediaKind::Screenshot);
    const QDateTime start(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    QList<std::pair<QDateTime, QString>> expected;
    int made = 0;
    // The list starts with forty arrivals at once, then takes three and then one, so both ways of
    // placing them are used.
    for (const int count : {40, 3, 1}) {
        for (int i = 0; i < count; ++i, ++made) {
            MediaRecord record;
            record.id = json::newIdentifier();
            // The hours run 0, 2, 4, 1, 3 and repeat, so arrivals come out of order and the dates
            // keep meeting.
            record.date = start.addSecs(3600 * ((made * 7) % 5));  // five dates, met many times
            record.path = record.id + u".png"_s;
            library->applyRemote(record.id, rowOf(record));
            expected.append({record.date, record.id});
        }
        // New entries were appended after the sorted ones, so a stable sort leaves them behind
        // earlier records of the same date, which is the order the library must give.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& left, const auto& right) { return left.first > right.first; });
        // Arrivals take their places when the turn of the event loop ends, so the order cannot be
        // read before this.
        QCoreApplication::processEvents();
        QStringList ids;
        for (const MediaRecord& record : library->records())
            ids << record.id;
        QStringList wanted;
        for (const auto& [date, id] : std::as_const(expected))
            wanted << id;
        EXPECT_EQ(ids, wanted) << count << " arriving";
        // Placing records moves others along, so each id is looked up again to show that none
        // leads to an old position.
        for (const QString& id : std::as_const(wanted)) {
            const std::optional<MediaRecord> found = library->record(id);
            EXPECT_EQ(found ? found->id : QString(), id) << "found by id after " << count << " arriving";
        }
    }
}

// A pull hands many rows over in one turn: each is found by id at once, deletions shift nothing out
// of reach, and the arrivals take their places by date (ties after the records already there) once
// the turn ends, in the list and in the index.
TEST_F(MediaLibraryStore, APullOfManyRowsEndsInDateOrder)
{
    using namespace std::chrono_literals;
    auto library = open(MediaKind::Screenshot);
    QStringList local;
    for (const QString& name : {u"a.png"_s, u"b.png"_s, u"c.png"_s}) {
        // Prepending while the clock moves on gives the newest first: c, b, a, one hour apart.
        local.prepend(library->add(makeFile(u"Shots/"_s + name), false)->id);
        clock.advance(1h);
    }
    const QDateTime middle = library->record(local.at(1))->date;
    // Applies a record and looks it up straight away, before the turn ends and before it has its
    // place by date.
    const auto arriving = [&](const QDateTime& date) {
        MediaRecord record;
        record.id = json::newIdentifier();
        record.date = date;
        record.path = record.id + u".png"_s;
        library->applyRemote(record.id, rowOf(record));
        EXPECT_TRUE(library->record(record.id)) << "found within the turn";
        return record.id;
    };
    const QString oldest = arriving(middle.addDays(-30));
    const QString newest = arriving(middle.addDays(30));
    // Deletes a.png, the oldest local record, between arrivals, so later lookups in the same turn
    // have to allow for the change.
    library->applyRemote(local.at(2), std::nullopt);
    const QString tie = arriving(middle);
    // 1800 seconds is half an hour after b.png and as much before c.png, so this one must land
    // between the two.
    const QString between = arriving(middle.addSecs(1800));
    for (const QString& id : {local.at(0), local.at(1), oldest, newest, tie, between})
        EXPECT_EQ(library->record(id).value_or(MediaRecord()).id, id) << "after a deletion within the turn";
    EXPECT_FALSE(library->record(local.at(2)));

    QCoreApplication::processEvents();
    const QStringList expected{newest, local.at(0), between, local.at(1), tie, oldest};
    QStringList ids;
    for (const MediaRecord& record : library->records())
        ids << record.id;
    EXPECT_EQ(ids, expected);
    // The stored index is decoded and compared as well, since an order kept in memory alone would
    // be lost at the next start.
    const std::optional<corvane::MediaIndex> index = corvane::MediaIndex::decode(indexBytes(*library));
    ASSERT_TRUE(index);
    ids.clear();
    for (const MediaRecord& record : index->records)
        ids << record.id;
    EXPECT_EQ(ids, expected);
}

// A hand-edited index may hold one id twice: the later record gets an id of its own, so a delete of the
// one the user picked takes that record and its file alone. A file that another record names stays.
TEST_F(MediaLibraryStore, ARepeatedIdIsKeptApartAndATrashTakesOnlyThePickedRecordsOwnFile)
{
    const PrivateTrash trash(root.path());
    QStringList logs;
    // The sink writes to a local list, so it has to be taken off before that list goes. The guard
    // does this even when a fatal assertion leaves the test early.
    Log::setSink([&logs](Log::Level, const QString& line) { logs << line; });
    const auto restoreLog = qScopeGuard([] { Log::setSink({}); });
    const QString id = u"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01"_s;
    const QString sharing = u"2C5F39CB-3F22-4E32-B1A2-4D3C2B6E0F12"_s;
    const QString first = makeFile(u"Shots/first.png"_s, "first");
    const QString second = makeFile(u"Shots/second.png"_s, "second");
    // The first two entries share one id but name different files, and the last two share one file
    // under different ids.
    ASSERT_TRUE(writeFileAtomically(MediaPaths::indexPath(MediaKind::Screenshot),
                                    (uR"([{"id":"%1","date":"2025-03-04T09:15:27Z","path":"%3"},)"
                                     uR"({"id":"%1","date":"2025-03-03T09:15:27Z","path":"%4"},)"
                                     uR"({"id":"%2","date":"2025-03-02T09:15:27Z","path":"%4"}])"_s)
                                        .arg(id, sharing, first, second)
                                        .toUtf8())
                    .ok());
    auto library = open(MediaKind::Screenshot);
    ASSERT_EQ(library->records().size(), 3);
    EXPECT_EQ(library->record(id)->path, first);
    const QString apart = library->records().at(1).id;
    EXPECT_NE(apart, id);
    EXPECT_EQ(library->record(apart)->path, second);
    // Giving a record a new id is logged once, in a line that names the repeated id.
    EXPECT_EQ(logs.filter(id).size(), 1);

    library->trash({id});
    EXPECT_FALSE(library->record(id));
    EXPECT_EQ(readFile(trash.files() + u"first.png"_s).value(), "first");
    EXPECT_EQ(readFile(second).value(), "second") << "the other record's file is not the picked one's";
    // The record goes but its file stays, because the record that was given a new id still names
    // it.
    library->trash({sharing});
    EXPECT_EQ(readFile(second).value(), "second") << "a file another record still names stays";
    // The index has to be on disk before a second library reads it, or the reopened one could see
    // the old list.
    library->waitUntilWritten();

    auto reopened = open(MediaKind::Screenshot);
    ASSERT_EQ(reopened->records().size(), 1);
    // The replacement id was stored, so it is the same after reopening rather than made anew each
    // time.
    EXPECT_EQ(reopened->records().first().id, apart);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// The ids and own positions are kept between changes: each change, whatever its kind, is seen at once,
// by a receiver of recordsChanged too.
TEST_F(MediaLibraryStore, IdsAndOwnItemsFollowEveryChange)
{
    auto library = open(MediaKind::Screenshot);
    // Builds the expected lists afresh from the records and compares them with the three the
    // library keeps. A record counts as own when it has no request.
    const auto expectCurrent = [&library](const char* step) {
        SCOPED_TRACE(step);
        QStringList ids;
        QList<qsizetype> own;
        QStringList ownIds;
        for (qsizetype index = 0; index < library->records().size(); ++index) {
            ids.append(library->records().at(index).id);
            if (!library->records().at(index).request) {
                own.append(index);
                ownIds.append(library->records().at(index).id);
            }
        }
        EXPECT_EQ(library->syncIDs(), ids);
        EXPECT_EQ(library->ownPositions(), own);
        EXPECT_EQ(library->ownIDs(), ownIds);
    };
    int seenBySignal = 0;
    // Checking inside the receiver catches a signal sent before the kept lists are brought up to
    // date, which the checks between steps would miss.
    QObject::connect(library.get(), &MediaLibrary::recordsChanged, library.get(), [&] {
        ++seenBySignal;
        expectCurrent("as recordsChanged is emitted");
    });
    expectCurrent("empty");
    const MediaRecord first = *library->add(makeFile(u"Shots/a.png"_s), false);
    const MediaRecord second = *library->add(makeFile(u"Shots/b.png"_s), false);
    expectCurrent("two added");

    MediaRecord sent;
    sent.id = json::newIdentifier();
    sent.date = first.date.addDays(1);
    sent.path = u"sent.png"_s;
    sent.request = u"req"_s;
    MediaRecord older = sent;
    older.id = json::newIdentifier();
    // One arrival is newer than the local records and one older, so they belong at opposite ends
    // of the list. With its request taken off, the older one counts as own.
    older.date = first.date.addDays(-1);
    older.request.reset();
    library->applyRemote(sent.id, rowOf(sent));
    library->applyRemote(older.id, rowOf(older));
    expectCurrent("pulled, not yet in date order");
    // Waiting for the write also puts the arrivals in date order, with no turn of the event loop
    // needed here.
    library->waitUntilWritten();
    EXPECT_EQ(library->records().first().id, sent.id);
    expectCurrent("pulled, in date order");

    MediaRecord unsent = sent;
    // The record keeps its id and date but becomes an own one, so the list of ids stays the same
    // while the own positions must change.
    unsent.request.reset();
    library->applyRemote(sent.id, rowOf(unsent));
    expectCurrent("the request link taken off");
    library->applyRemote(second.id, std::nullopt);
    expectCurrent("one deleted elsewhere");
    // Guards against a receiver that never ran. Six calls change the records, so seven signals
    // also show that a signal is not simply one for each call.
    EXPECT_EQ(seenBySignal, 7);
}

}  // namespace
}  // namespace corvane::test
