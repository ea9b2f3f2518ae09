// What the requests page lists: the order of what was received, kept up to date through each change of
// the libraries, search, and the empty page after a load.
#include "RequestsPageTesting.h"

#include "pages/RequestFold.h"
#include "pages/RequestReceived.h"
#include "ui/ListPage.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Reads the ids through the records and not from the items' own id field, so a comparison also
// tests that the items find their records. An item whose record is gone gives an empty string.
QStringList idsOf(const QList<ReceivedItem>& items)
{
    QStringList ids;
    for (const ReceivedItem& item : items)
        ids.append(item.record().id);
    return ids;
}

// Six records with fixed ages are checked first in the worked-out lists, with no link loaded, then
// in the rows of an open fold. Slugs "a" and "A" are different links, and the expected lists name
// records by their index in the cases.
TEST_F(RequestsPageTest, ReceivedItemsAreNewestFirstAcrossBothLibrariesWithScreenshotsFirstAtEqualDates)
{
    // (kind, slug, minutes ago); the expected order by index.
    struct Case {
        MediaKind kind;
        QString slug;
        int minutesAgo;
    };
    const QList<Case> cases{
        {MediaKind::Recording, u"a"_s, 5},  // 0
        {MediaKind::Screenshot, u"a"_s, 5}, // 1: same date as 0, screenshot first
        {MediaKind::Screenshot, u"a"_s, 1}, // 2: newest
        {MediaKind::Recording, u"A"_s, 2},  // 3: another slug by case
        {MediaKind::Screenshot, u"gone"_s, 0},  // 4: no loaded link
        {MediaKind::Recording, u"a"_s, 9},  // 5: oldest
    };
    QList<MediaRecord> shots;
    QList<MediaRecord> movies;
    QStringList ids;
    for (const Case& item : cases) {
        // Ids are kept in the order of the cases, whichever library a record goes to, so ids[4] is
        // always case 4.
        const MediaRecord made = sent(item.kind, item.slug, item.minutesAgo);
        ids.append(made.id);
        (item.kind == MediaKind::Screenshot ? shots : movies).append(made);
    }
    shots.append(record(MediaKind::Screenshot, u"own.png"_s, 0));  // the user's own: never received
    openLibraries(shots, movies);

    const RequestReceived received(*screenshots, *recordings);
    // Ages 0, 1, 2, 5, 5 and 9 minutes belong to cases 4, 2, 3, 1, 0 and 5; the tie at 5 goes to
    // the screenshot, case 1. Case 4 counts although no link "gone" is loaded.
    EXPECT_EQ(idsOf(received.all()), (QStringList{ids[4], ids[2], ids[3], ids[1], ids[0], ids[5]}));
    // Case 3 is missing because slugs are compared with their case.
    EXPECT_EQ(idsOf(received.of(u"a"_s)), (QStringList{ids[2], ids[1], ids[0], ids[5]}));
    EXPECT_EQ(idsOf(received.of(u"A"_s)), QStringList{ids[3]});

    account.links = {requestLink(u"a"_s, u"Lower"_s), requestLink(u"A"_s, u"Upper"_s)};
    RequestsView* view = showPage();
    // Nothing was stored before this first load, so all items count as seen and the fold starts
    // closed; this opens it.
    view->toggleOpen(u"a"_s);
    QStringList shown;
    for (MediaRow* row : view->fold(u"a"_s)->rows())
        shown.append(row->record().id);
    EXPECT_EQ(shown, (QStringList{ids[2], ids[1], ids[0], ids[5]}));
    for (const QString& slug : {u"a"_s, u"A"_s})
        EXPECT_FALSE(view->fold(slug)->state().items.isEmpty());
    EXPECT_EQ(view->fold(u"gone"_s), nullptr) << "a record of no loaded link shows nowhere";
    closePage(view);
}

// After each change the received items are worked out in three ways: carried over from the
// previous ones, updated in place by the links, and from nothing. The last is the measure for
// order, counts and new items, so a shortcut in the other two that misses a change shows as a
// difference.
TEST_F(RequestsPageTest, ItemsWorkedOutFromThoseBeforeAChangeMatchThemWorkedOutAfresh)
{
    QList<MediaRecord> shots{sent(MediaKind::Screenshot, u"a"_s, 10), sent(MediaKind::Screenshot, u"b"_s, 20),
                             record(MediaKind::Screenshot, u"own.png"_s, 15)};
    QList<MediaRecord> movies{sent(MediaKind::Recording, u"a"_s, 30), sent(MediaKind::Recording, u"b"_s, 40)};
    for (int i = 0; i < 12; ++i)  // enough that a move is not a few records changed
        movies.append(sent(MediaKind::Recording, u"b"_s, 50 + i));
    openLibraries(shots, movies);
    // These are the two items that link "a" has at the start.
    const QSet<QString> seen{shots.at(0).id, movies.at(0).id};
    (void)links->received().fresh(u"a"_s, seen);  // counted before the changes, with the same set
    // Each change, then the items carried over from the last ones, and those the page shares kept
    // up to date in place, against those worked out afresh: in the turn of the change (an arrival
    // is appended) and after it (sorted into place by date).
    const MediaRecord newest = sent(MediaKind::Screenshot, u"b"_s, 0);
    const MediaRecord middle = sent(MediaKind::Recording, u"c"_s, 35);
    const MediaRecord oldest = sent(MediaKind::Screenshot, u"a"_s, 90);
    // Made by a lambda called at once, so that the changed copy can be const and the original
    // stays as it was.
    const MediaRecord relinked = [&] {
        MediaRecord moved = shots.at(1);
        moved.request = u"c"_s;  // the same item, now under another link
        return moved;
    }();
    // Sixty minutes more make its age 100, past the oldest arrival at 90, so it must move to the
    // very end.
    const MediaRecord older = [&] {
        MediaRecord moved = movies.at(1);
        moved.date = moved.date.addSecs(-60 * 60);  // the same item, dated below the others
        return moved;
    }();
    // Ages from 32 to 41 minutes, which fall among the items already there and not at one end.
    QList<MediaRecord> burst;  // more arrivals in one turn than a few
    for (int i = 0; i < 10; ++i)
        burst.append(sent(MediaKind::Recording, u"a"_s, 32 + i));
    const auto encoded = [](const MediaRecord& made) { return json::encode(made.toJson(), json::Format::Compact); };
    // One call of applyRemote: with data the record arrives or is replaced, without data it goes.
    struct Change {
        MediaLibrary* store;
        QString id;
        std::optional<QByteArray> data;
    };
    // The steps build on one another and must keep their order: the newest that arrives in the
    // first is the one removed when both libraries change, and the last step removes one of the
    // burst.
    const struct {
        const char* change;
        QList<Change> changes;
    } steps[] = {
        {"the newest arrives", {{screenshots.get(), newest.id, encoded(newest)}}},
        {"one in the middle arrives, of a new link", {{recordings.get(), middle.id, encoded(middle)}}},
        {"the oldest arrives", {{screenshots.get(), oldest.id, encoded(oldest)}}},
        {"one goes", {{recordings.get(), movies.at(0).id, std::nullopt}}},
        {"one moves to another link", {{screenshots.get(), relinked.id, encoded(relinked)}}},
        {"one gets an older date", {{recordings.get(), older.id, encoded(older)}}},
        {"one of the user's own goes", {{screenshots.get(), shots.at(2).id, std::nullopt}}},
        {"both libraries change at once",
         {{screenshots.get(), newest.id, std::nullopt}, {recordings.get(), movies.at(3).id, std::nullopt}}},
        {"many arrive at once", [&] {
             QList<Change> all;
             for (const MediaRecord& made : burst)
                 all.append({recordings.get(), made.id, encoded(made)});
             return all;
         }()},
        {"the newest goes", {{recordings.get(), burst.at(0).id, std::nullopt}}},
    };
    const auto idsOfSlug = [](const RequestReceived& items, const QString& slug) { return idsOf(items.of(slug)); };
    RequestReceived before(*screenshots, *recordings);
    for (const auto& step : steps) {
        for (const Change& change : step.changes)
            change.store->applyRemote(change.id, change.data);
        // Turn 0 checks before the event loop has run since the change, turn 1 after settle has
        // let the libraries sort.
        for (int turn = 0; turn < 2; ++turn) {
            const RequestReceived carried(*screenshots, *recordings, &before);
            // Taken by reference: this is the one object the links keep up to date, not a copy
            // made for the check.
            const RequestReceived& shared = links->received();
            const RequestReceived fresh(*screenshots, *recordings);
            for (const RequestReceived* kept : {&carried, &shared}) {
                // Each where its library holds it now, before a look-up could find it elsewhere.
                for (const ReceivedItem& item : kept->all()) {
                    // The index is checked first and fatally, since reading past the end of the
                    // records would stop the whole run.
                    ASSERT_LT(item.index, item.store->records().size()) << step.change;
                    EXPECT_EQ(item.store->records().at(item.index).id, item.id) << step.change << ' ' << turn;
                }
                EXPECT_EQ(idsOf(kept->all()), idsOf(fresh.all())) << step.change << ' ' << turn;
                for (const QString& slug : {u"a"_s, u"b"_s, u"c"_s}) {
                    EXPECT_EQ(idsOfSlug(*kept, slug), idsOfSlug(fresh, slug)) << step.change << ' ' << turn << ' '
                                                                              << slug.toStdString();
                    EXPECT_EQ(kept->countOf(slug), fresh.countOf(slug)) << step.change << ' ' << slug.toStdString();
                    EXPECT_EQ(kept->fresh(slug, seen), fresh.fresh(slug, seen)) << step.change << ' ' << slug.toStdString();
                }
            }
            // The items of the earlier object may hold an index that is out of date by now. They
            // must lead to their own record or to an empty one, never to another item's.
            for (const ReceivedItem& item : before.all())  // items from before the change find their records
                EXPECT_TRUE(item.record().id.isEmpty() || item.record().id == item.id) << step.change;
            // The next comparison carries over from this result, so a mistake made in one step
            // would be passed on and noticed in a later one.
            before = carried;
            settle();
        }
    }
}

// One list of queries runs on the same page, each checked in the filtered slugs and in which folds
// are visible. Link "b" matches "crash" through an item's title, as its own title is "Checkout".
TEST_F(RequestsPageTest, SearchMatchesTitlesWithoutAccentsAndLinksThroughTheirItems)
{
    const MediaRecord crash = sent(MediaKind::Screenshot, u"b"_s, 1, u"Crash report"_s);
    const MediaRecord other = sent(MediaKind::Screenshot, u"b"_s, 2, u"Something else"_s);
    openLibraries({crash, other});
    account.links = {requestLink(u"a"_s, u"Café menu"_s), requestLink(u"b"_s, u"Checkout"_s),
                     requestLink(u"c"_s, std::nullopt)};
    // An empty stored list keeps the first-run rule from marking the items as seen, so "b" holds
    // new items and opens by itself, which the end of this test needs.
    RequestsSeen::save(defaults, {});
    RequestsView* view = showPage();

    // Case and accents do not count, and a query of spaces lists all three. "untitled" finds
    // nothing: link "c" has no title, and the words shown in its place are not searched.
    const QList<std::pair<QString, QStringList>> searches{
        {u"cafe"_s, {u"a"_s}},     {u"CAFÉ"_s, {u"a"_s}}, {u"crash"_s, {u"b"_s}},
        {u"   "_s, {u"a"_s, u"b"_s, u"c"_s}}, {u"untitled"_s, {}},
    };
    for (const auto& [query, expected] : searches) {
        view->setSearch(query);
        EXPECT_EQ(view->filteredLinks(), expected) << query.toStdString();
        // Asks for visibility within the view, so the answer does not depend on the window around
        // it.
        for (const QString& slug : {u"a"_s, u"b"_s, u"c"_s})
            EXPECT_EQ(view->fold(slug)->isVisibleTo(view), expected.contains(slug)) << query.toStdString();
    }
    // The last query of the list found nothing, so its placeholder is still up.
    auto* none = qobject_cast<NoMatches*>(view->placeholder());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), u"No requests match “untitled”."_s);

    view->setSearch(u"crash"_s);
    ASSERT_TRUE(view->open().contains(u"b"_s));
    EXPECT_EQ(view->fold(u"b"_s)->rows().size(), 2) << "the open fold shows all its items";
    closePage(view);
}

// Two loads are held and then ended in reverse order. The older one knows just the link "old"; if
// its answer were taken because it came last, the new link would vanish from the list.
TEST_F(RequestsPageTest, AnOlderLoadEndingLastCannotHideALinkJustMade)
{
    openLibraries();
    account.links = {requestLink(u"old"_s, u"Old"_s)};
    account.holdLists = true;
    (void)links->load();  // the appearance's load, held
    auto made = links->create(links->newSlug(), u"New"_s);  // its own load follows, also held
    settle();
    // Held in the order they began: index 0 is the load asked for first, index 1 the one after the
    // creation.
    ASSERT_EQ(account.heldLists.size(), 2u);
    account.heldLists[1].set(true);
    settle();
    ASSERT_EQ(links->links().size(), 2u);
    account.heldLists[0].set(true);  // the older one ends last
    settle();
    EXPECT_EQ(links->links().size(), 2u);
    // The new link comes before the older one.
    EXPECT_EQ(links->links().front().slug, u"made1"_s);
}

// The same empty list is loaded once with a failure and once without, and the words on the page
// must differ.
TEST_F(RequestsPageTest, TheEmptyPageTellsWhetherTheLoadFailed)
{
    openLibraries();
    account.failList = true;
    RequestsView* view = showPage();
    // Asks the view for its placeholder at each call, so the second use reads the page as it is
    // after the new load.
    auto texts = [&] {
        QStringList shown;
        for (QLabel* label : view->placeholder()->findChildren<QLabel*>())
            shown.append(label->text());
        return shown;
    };
    ASSERT_NE(view->placeholder(), nullptr);
    EXPECT_TRUE(texts().contains(u"Couldn't load your links"_s));
    EXPECT_TRUE(defaults.contains(RequestsSeen::key)) << "the first-run rule runs after a failed load too";
    account.failList = false;
    (void)links->load();
    settle();
    EXPECT_TRUE(texts().contains(u"No requests yet"_s));
    closePage(view);
}

}  // namespace
}  // namespace corvane::test
