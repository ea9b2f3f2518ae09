// A recording sent through a request link, seen from two computers signed in to one account, each
// with a data folder of its own: the first brings it in, transcribes it and shows its frame in the
// open fold; the second pulls it with that transcript and shows the same frame on its Requests page.
#include "TranscribingRequestsFixture.h"

#include "foundation/AppPaths.h"
#include "library/MediaPaths.h"

#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace corvane::test {
namespace {

class ReceivedRecordingOnASecondComputer : public TranscribingRequestsBackend {
protected:
    // The page's fold of the link, which opened by itself; null when it is not there or not open.
    static RequestFold* openedFold(const RequestsView& view, const QString& slug)
    {
        RequestFold* fold = view.fold(slug);
        EXPECT_NE(fold, nullptr);
        EXPECT_TRUE(view.open().contains(slug)) << "opens by itself: it holds a new item";
        return fold && view.open().contains(slug) ? fold : nullptr;
    }

    // The fold's row of the record painted its picture.
    static bool rowShowsPicture(const RequestFold& fold, const LastPaints& paints, const QString& id)
    {
        const MediaRow* row = fold.row(id);
        return row && paints.withPicture.value(row->thumbnail(), false);
    }

    // This process becomes the second computer: the first's engine, libraries and page state go, and
    // a fresh set is made on another data folder, signed in to the same account.
    void becomeSecondComputer()
    {
        links.reset();
        screenshots.reset();
        recordings.reset();
        sync.reset();
        AppPaths::setRootOverride(elsewhere.path());
        otherDefaults = std::make_unique<Defaults>(elsewhere.path() + u"/defaults.json"_s);  // transcribes, by default
        RequestsSeen::save(*otherDefaults, {});
        sync = std::make_unique<Sync>(recording, clock, elsewhere.path() + u"/sync.json"_s);
        MediaLibraryServices services{*otherDefaults, workspaceFolders, clock, *sync};
        screenshots = std::make_unique<MediaLibrary>(MediaKind::Screenshot, services);
        recordings = std::make_unique<MediaLibrary>(MediaKind::Recording, recordingServices(services));
        sync->registerSource(*screenshots);
        sync->registerSource(*recordings);
        links = std::make_unique<RequestLinks>(RequestCalls::of(*sync), *screenshots, *recordings, *otherDefaults, clock);
    }

    QTemporaryDir elsewhere;
    std::unique_ptr<Defaults> otherDefaults;  // outlives the libraries made on it, which go in TearDown
};

TEST_F(ReceivedRecordingOnASecondComputer, ShowsTheFrameTheFirstComputerShows)
{
    RequestsSeen::save(defaults, {});
    const QString slug = make(u"Checkout bug"_s);
    const QByteArray sent =
        spokenMovie(u"mp4"_s, {u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s}, false, 3.0);
    ASSERT_FALSE(sent.isEmpty());
    const auto [status, reply] = send(slug, u"Ana Lima"_s, sent, "video/mp4", "Checkout.mp4");
    ASSERT_EQ(status, 201) << reply.toStdString();
    pull();
    settle();
    ASSERT_EQ(recordings->records().size(), 1);
    const QString id = recordings->records().first().id;

    // The first computer transcribes it as it arrives; the file fetched for that, once, is pictured in
    // the fold that opened by itself.
    QSize firstFrame;
    {
        MediaWindow window;
        LastPaints paints(*recordings);
        RequestsView* view = showPage(window);
        RequestFold* fold = openedFold(*view, slug);
        ASSERT_NE(fold, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return recordings->transcribing().isEmpty() && recordings->record(id)->current().transcript; },
            120000))
            << "transcribed on arrival";
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowShowsPicture(*fold, paints, id); }, 60000))
            << "the first computer shows its frame";
        firstFrame = recordings->thumbnails().value(id).size();
        EXPECT_EQ(recording.readsStartingWith(u"r2-get"_s).size(), 1u) << "one download, for the transcript and the picture";
        delete view;
    }
    // The transcript goes to the account, where the second computer finds it.
    flush();
    const QJsonArray lines =
        rows().value(u"recording/"_s + id)[u"data"_s].toObject()[u"versions"_s].toArray().first()[u"transcript"_s].toArray();
    ASSERT_FALSE(lines.isEmpty());

    becomeSecondComputer();
    recording.reads.clear();
    runToCompletion(sync->start(user));
    settle();
    const std::optional<MediaRecord> pulled = recordings->record(id);
    ASSERT_TRUE(pulled);
    ASSERT_TRUE(pulled->current().transcript) << "pulled with the first computer's transcript";
    EXPECT_FALSE(QFileInfo::exists(pulled->path)) << "only in the account";

    // Its Requests page: the fold opens by itself, and the row shows the frame, made here from the
    // file fetched once for it.
    MediaWindow window;
    LastPaints paints(*recordings);
    RequestsView* view = showPage(window);
    RequestFold* fold = openedFold(*view, slug);
    ASSERT_NE(fold, nullptr);
    ASSERT_NE(fold->row(id), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowShowsPicture(*fold, paints, id); }, 60000))
        << "the second computer shows no frame";
    EXPECT_EQ(recordings->thumbnails().value(id).size(), firstFrame);
    ASSERT_FALSE(fold->thumbs().isEmpty());
    EXPECT_TRUE(fold->thumbs().last()->hasPicture()) << "the header's stack too";
    const QString stored = MediaLibrary::thumbnailPath(*recordings->record(id));
    EXPECT_TRUE(MediaPaths::isInside(stored, elsewhere.path()));
    EXPECT_EQ(QImageReader(stored).size(), firstFrame) << "kept in this computer's own folder";
    EXPECT_EQ(recording.readsStartingWith(u"r2-get"_s).size(), 1u);
    EXPECT_FALSE(recordings->transcribing().contains(id)) << "not transcribed again";
    flush();
    EXPECT_EQ(recording.readsStartingWith(u"upsert"_s), std::vector<QString>{}) << "nothing sent back";
    EXPECT_EQ(recording.readsStartingWith(u"r2-put"_s), std::vector<QString>{});
    delete view;
}

}  // namespace
}  // namespace corvane::test
