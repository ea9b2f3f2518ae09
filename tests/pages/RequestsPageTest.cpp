// The requests page over the fake account: the seen set, the order of what was received, search and
// selection, the fold's texts and controls, and the request and rename sheets.
#include "RequestsFixture.h"

#include "pages/RequestFold.h"
#include "pages/RequestReceived.h"
#include "pages/RequestSheet.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/ListPage.h"
#include "ui/ModalActions.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The helpers used below without a declaration here, such as showPage, closePage, settle, sent and
// stored, come through the fixture header.
class RequestsPageTest : public RequestsFixture {
protected:
    // The sheet the window's modal shows, if it is one of these.
    template <typename Sheet>
    Sheet* shown()
    {
        return window.shown<Sheet>();
    }
};

// Goes through the record of an item and not through its id field, so the lists compared below
// also show that the items lead to the right records. A record that is gone gives an empty id.
QStringList idsOf(const QList<ReceivedItem>& items)
{
    QStringList ids;
    for (const ReceivedItem& item : items)
        ids.append(item.record().id);
    return ids;
}

// A user who opens the page for the first time is not told that all earlier items are new: with no
// value stored, the load stores the ids of what is there, and no fold gets a badge.
TEST_F(RequestsPageTest, AFirstLoadWithNothingStoredMarksEverythingReceivedAsSeen)
{
    const MediaRecord shot = sent(MediaKind::Screenshot, u"a"_s, 5);
    const MediaRecord movie = sent(MediaKind::Recording, u"b"_s, 3);
    openLibraries({shot}, {movie});
    account.links = {requestLink(u"a"_s, u"Bug"_s), requestLink(u"b"_s, u"Demo"_s)};
    // The first-run rule depends on the key being absent, so the test makes sure of that before
    // the page shows.
    ASSERT_FALSE(defaults.contains(RequestsSeen::key));

    RequestsView* view = showPage();
    EXPECT_EQ(stored(), (QSet<QString>{shot.id, movie.id}));
    EXPECT_TRUE(view->open().isEmpty()) << "no fold opens by itself";
    for (const QString& slug : {u"a"_s, u"b"_s}) {
        ASSERT_NE(view->fold(slug), nullptr);
        EXPECT_EQ(view->fold(slug)->state().fresh, 0);
        EXPECT_EQ(view->fold(slug)->text()->findChild<Badge*>(), nullptr);
    }
    closePage(view);
}

// A stored empty list differs from no stored value: it means the first run is over and nothing has
// been seen. An arrival is therefore counted as new at once, but its fold waits for the next
// appearance of the page to open.
TEST_F(RequestsPageTest, WithAnEmptyListStoredTheFirstArrivalCountsAndOpensItsFoldAtTheNextAppearance)
{
    // Stored before the page shows, or the first-run rule would write its own list.
    RequestsSeen::save(defaults, {});
    openLibraries();
    account.links = {requestLink(u"a"_s, u"Bug"_s), requestLink(u"b"_s, u"Other"_s)};
    RequestsView* view = showPage();
    EXPECT_TRUE(stored().isEmpty()) << "an empty list is a value: the first-run rule does nothing";

    const MediaRecord arrived = sent(MediaKind::Screenshot, u"a"_s, 0);
    // The record reaches the library encoded, the way a change from the account does, so the page
    // learns of it through the library and not from the test.
    screenshots->applyRemote(arrived.id, json::encode(arrived.toJson(), json::Format::Compact));
    settle();
    EXPECT_EQ(view->fold(u"a"_s)->state().fresh, 1);
    ASSERT_NE(view->fold(u"a"_s)->text()->findChild<Badge*>(), nullptr);
    EXPECT_EQ(view->fold(u"a"_s)->text()->findChild<Badge*>()->text(), u"1 new"_s);
    EXPECT_FALSE(view->open().contains(u"a"_s)) << "it opens at the next appearance, not now";
    // Leaving marks the items of open folds as seen. This fold is closed, so its item stays new,
    // and the next page opens the fold because of it.
    closePage(view);

    view = showPage();
    EXPECT_EQ(view->open(), QSet<QString>{u"a"_s});
    EXPECT_TRUE(view->fold(u"a"_s)->openContent() != nullptr);
    closePage(view);
}

// Items become seen when their fold closes or the page goes away, not while they are looked at.
// Link "a" goes the first way and "b" the second, and the stored ids are read after each move.
TEST_F(RequestsPageTest, ClosingAFoldOrLeavingThePageMarksItsItemsSeenAndOpeningMarksNothing)
{
    RequestsSeen::save(defaults, {});
    const MediaRecord first = sent(MediaKind::Screenshot, u"a"_s, 2);
    const MediaRecord second = sent(MediaKind::Recording, u"b"_s, 1);
    openLibraries({first}, {second});
    account.links = {requestLink(u"a"_s, u"One"_s), requestLink(u"b"_s, u"Two"_s)};
    RequestsView* view = showPage();
    ASSERT_EQ(view->open(), (QSet<QString>{u"a"_s, u"b"_s})) << "both hold new items";

    view->toggleOpen(u"a"_s);  // closes
    EXPECT_EQ(stored(), QSet<QString>{first.id});
    EXPECT_EQ(view->fold(u"a"_s)->state().fresh, 0);
    view->toggleOpen(u"a"_s);  // opens again: nothing more is marked
    EXPECT_EQ(stored(), QSet<QString>{first.id});
    // "b" has been open since the page appeared, yet its item still counts as new.
    EXPECT_EQ(view->fold(u"b"_s)->state().fresh, 1) << "an open fold looked at is not seen yet";
    ASSERT_NE(view->fold(u"b"_s)->row(second.id), nullptr);

    // The page stores what its open folds hold as it goes; "a" is open again, but its item was
    // stored already.
    closePage(view);  // leaving with "b" open
    EXPECT_EQ(stored(), (QSet<QString>{first.id, second.id}));
}

// A stored list with strange entries must not break the page or lose its good ids. Loading skips
// what is no id, and the next save writes the cleaned set back.
TEST_F(RequestsPageTest, ForeignStoredEntriesAreDroppedAtTheNextSaveAndIdsStayAfterTheirItemsGo)
{
    const MediaRecord shot = sent(MediaKind::Screenshot, u"a"_s, 1);
    openLibraries({shot});
    const QString kept = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Four entries, one usable id: the text and the number are dropped, and the lower-case copy
    // becomes the same upper-case id as the first.
    defaults.set(RequestsSeen::key, QVariantList{kept, u"not an id"_s, 42, kept.toLower()});
    EXPECT_EQ(RequestsSeen::load(defaults), QSet<QString>{kept});

    account.links = {requestLink(u"a"_s, u"One"_s)};
    RequestsView* view = showPage();
    // The shot is not among the stored ids, so its fold was open from the start.
    view->toggleOpen(u"a"_s);  // opened by itself: this closes it and saves
    ASSERT_FALSE(view->open().contains(u"a"_s));
    const QVariantList written = defaults.array(RequestsSeen::key);
    // The kept id and the shot's, with none of the strange entries left.
    EXPECT_EQ(written.size(), 2);
    EXPECT_EQ(stored(), (QSet<QString>{kept, shot.id}));

    // The shot leaves the library before the page closes, so the last save can no longer find it
    // there; its id must stay all the same.
    screenshots->trash({shot.id});
    settle();
    closePage(view);
    EXPECT_TRUE(stored().contains(shot.id)) << "the set only grows";
}

// Whatever form the ids are saved in, loading gives them upper-cased and without braces. Each case
// is read three times: after the save, once more, and from a list stored anew, so an answer
// remembered between reads must agree with a fresh one.
TEST_F(RequestsPageTest, TheSeenSetReadsBackAsLoadingTheStoredListGivesIt)
{
    const QString upper = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A well-formed id, yet it is dropped like the entries that are none.
    const QString nil = u"00000000-0000-0000-0000-000000000000"_s;
    const struct {
        const char* what;
        QSet<QString> saved;
        QSet<QString> loaded;
    } cases[] = {
        {"upper-case ids as they are", {upper, other}, {upper, other}},
        {"a lower-case id upper-cased", {upper, other.toLower()}, {upper, other}},
        {"the nil id dropped", {upper, nil}, {upper}},
        {"an id in braces without them", {u"{%1}"_s.arg(upper)}, {upper}},
        {"nothing", {}, {}},
    };
    for (const auto& item : cases) {
        RequestsSeen::save(defaults, item.saved);
        EXPECT_EQ(RequestsSeen::load(defaults), item.loaded) << item.what;
        EXPECT_EQ(RequestsSeen::load(defaults), item.loaded) << item.what << ", read again";
        // Writes back the list just read: the content is the same, but it is a new value in the
        // store.
        defaults.set(RequestsSeen::key, defaults.array(RequestsSeen::key));  // the same list, stored anew
        EXPECT_EQ(RequestsSeen::load(defaults), item.loaded) << item.what << ", from a copy";
    }
}

// The order is a rule of its own, so it is tested on the worked-out lists before a page exists and
// then on the rows of a fold. Dates decide across both libraries, and a screenshot goes before a
// recording of the same date.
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
        // Both libraries are filled from one list of cases; ids follow that list, so an index in
        // the expectations is the number in the comments above.
        const MediaRecord made = sent(item.kind, item.slug, item.minutesAgo);
        ids.append(made.id);
        (item.kind == MediaKind::Screenshot ? shots : movies).append(made);
    }
    shots.append(record(MediaKind::Screenshot, u"own.png"_s, 0));  // the user's own: never received
    openLibraries(shots, movies);

    const RequestReceived received(*screenshots, *recordings);
    // By age the cases run 4 (0 minutes), 2 (1), 3 (2), then 1 and 0 (both 5), then 5 (9).
    EXPECT_EQ(idsOf(received.all()), (QStringList{ids[4], ids[2], ids[3], ids[1], ids[0], ids[5]}));
    EXPECT_EQ(idsOf(received.of(u"a"_s)), (QStringList{ids[2], ids[1], ids[0], ids[5]}));
    // One item, as "a" and "A" are not the same slug; the same goes for the folds below.
    EXPECT_EQ(idsOf(received.of(u"A"_s)), QStringList{ids[3]});

    account.links = {requestLink(u"a"_s, u"Lower"_s), requestLink(u"A"_s, u"Upper"_s)};
    RequestsView* view = showPage();
    // The first load stored all items as seen, so no fold has opened by itself and this toggle
    // opens "a".
    view->toggleOpen(u"a"_s);
    QStringList shown;
    for (MediaRow* row : view->fold(u"a"_s)->rows())
        shown.append(row->record().id);
    EXPECT_EQ(shown, (QStringList{ids[2], ids[1], ids[0], ids[5]}));
    // The closed fold "A" knows its items too, without having made rows for them.
    for (const QString& slug : {u"a"_s, u"A"_s})
        EXPECT_FALSE(view->fold(slug)->state().items.isEmpty());
    EXPECT_EQ(view->fold(u"gone"_s), nullptr) << "a record of no loaded link shows nowhere";
    closePage(view);
}

// Working out the received items from the previous ones saves work but can go wrong in ways a
// fresh start cannot. Ten kinds of change are applied in turn, and after each one the carried-over
// items and those the links share are compared with fresh ones.
TEST_F(RequestsPageTest, ItemsWorkedOutFromThoseBeforeAChangeMatchThemWorkedOutAfresh)
{
    // The third record was not sent through a link, so it must never turn up among the received
    // items, though its going shifts the library's indexes.
    QList<MediaRecord> shots{sent(MediaKind::Screenshot, u"a"_s, 10), sent(MediaKind::Screenshot, u"b"_s, 20),
                             record(MediaKind::Screenshot, u"own.png"_s, 15)};
    QList<MediaRecord> movies{sent(MediaKind::Recording, u"a"_s, 30), sent(MediaKind::Recording, u"b"_s, 40)};
    for (int i = 0; i < 12; ++i)  // enough that a move is not a few records changed
        movies.append(sent(MediaKind::Recording, u"b"_s, 50 + i));
    openLibraries(shots, movies);
    // Holds the two items link "a" starts with; the same set is passed to all the counts below, so
    // a count remembered for it has to follow the changes.
    const QSet<QString> seen{shots.at(0).id, movies.at(0).id};
    (void)links->received().fresh(u"a"_s, seen);  // counted before the changes, with the same set
    // Each change, then the items carried over from the last ones, and those the page shares kept
    // up to date in place, against those worked out afresh: in the turn of the change (an arrival
    // is appended) and after it (sorted into place by date).
    const MediaRecord newest = sent(MediaKind::Screenshot, u"b"_s, 0);
    const MediaRecord middle = sent(MediaKind::Recording, u"c"_s, 35);
    const MediaRecord oldest = sent(MediaKind::Screenshot, u"a"_s, 90);
    // A copy of the second shot, with the same id: applying it replaces the record and moves the
    // item from "b" to "c".
    const MediaRecord relinked = [&] {
        MediaRecord moved = shots.at(1);
        moved.request = u"c"_s;  // the same item, now under another link
        return moved;
    }();
    // Its age grows from 40 to 100 minutes, which puts it below the arrival at 90 and the last of
    // the twelve at 61.
    const MediaRecord older = [&] {
        MediaRecord moved = movies.at(1);
        moved.date = moved.date.addSecs(-60 * 60);  // the same item, dated below the others
        return moved;
    }();
    QList<MediaRecord> burst;  // more arrivals in one turn than a few
    for (int i = 0; i < 10; ++i)
        burst.append(sent(MediaKind::Recording, u"a"_s, 32 + i));
    const auto encoded = [](const MediaRecord& made) { return json::encode(made.toJson(), json::Format::Compact); };
    // Leaving out the data stands for a record that was removed.
    struct Change {
        MediaLibrary* store;
        QString id;
        std::optional<QByteArray> data;
    };
    // The order matters: later steps remove records that earlier ones added, such as the newest
    // screenshot and the first of the burst.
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
        // Checked twice for each step: at once, while an arrival is still at the end of its
        // library, and after settle, when it has been sorted in.
        for (int turn = 0; turn < 2; ++turn) {
            const RequestReceived carried(*screenshots, *recordings, &before);
            const RequestReceived& shared = links->received();
            const RequestReceived fresh(*screenshots, *recordings);
            for (const RequestReceived* kept : {&carried, &shared}) {
                // Each where its library holds it now, before a look-up could find it elsewhere.
                for (const ReceivedItem& item : kept->all()) {
                    // Fatal, because the next line reads the records at this index.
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
            // These items were worked out before the change, so their index may point to another
            // record or past the end. Looking one up must give its own record or an empty one.
            for (const ReceivedItem& item : before.all())  // items from before the change find their records
                EXPECT_TRUE(item.record().id.isEmpty() || item.record().id == item.id) << step.change;
            // Makes this result the base for the next one, so the carrying over runs through all
            // the steps and not just from the first state.
            before = carried;
            settle();
        }
    }
}

// A link is found by its own title or by the title of something sent through it. The queries run
// one after another on the same page, so folds hidden by one must come back for the next.
TEST_F(RequestsPageTest, SearchMatchesTitlesWithoutAccentsAndLinksThroughTheirItems)
{
    const MediaRecord crash = sent(MediaKind::Screenshot, u"b"_s, 1, u"Crash report"_s);
    const MediaRecord other = sent(MediaKind::Screenshot, u"b"_s, 2, u"Something else"_s);
    openLibraries({crash, other});
    account.links = {requestLink(u"a"_s, u"Café menu"_s), requestLink(u"b"_s, u"Checkout"_s),
                     requestLink(u"c"_s, std::nullopt)};
    // With an empty seen list stored, both items of "b" are new and its fold opens with the page;
    // the check on its rows relies on that.
    RequestsSeen::save(defaults, {});
    RequestsView* view = showPage();

    // "cafe" and "CAFÉ" both find "Café menu", spaces alone do not filter, and "untitled" finds
    // nothing because link "c" has no stored title.
    const QList<std::pair<QString, QStringList>> searches{
        {u"cafe"_s, {u"a"_s}},     {u"CAFÉ"_s, {u"a"_s}}, {u"crash"_s, {u"b"_s}},
        {u"   "_s, {u"a"_s, u"b"_s, u"c"_s}}, {u"untitled"_s, {}},
    };
    for (const auto& [query, expected] : searches) {
        view->setSearch(query);
        EXPECT_EQ(view->filteredLinks(), expected) << query.toStdString();
        for (const QString& slug : {u"a"_s, u"b"_s, u"c"_s})
            EXPECT_EQ(view->fold(slug)->isVisibleTo(view), expected.contains(slug)) << query.toStdString();
    }
    // The loop ended with "untitled", so the page now shows the message for no matches, with the
    // query in it.
    auto* none = qobject_cast<NoMatches*>(view->placeholder());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), u"No requests match “untitled”."_s);

    view->setSearch(u"crash"_s);
    ASSERT_TRUE(view->open().contains(u"b"_s));
    // Just one of the two titles contains "crash": the search picks the folds, not the rows within
    // them.
    EXPECT_EQ(view->fold(u"b"_s)->rows().size(), 2) << "the open fold shows all its items";
    closePage(view);
}

// The page has a selection of links and one of items, and starting one empties the other. Hiding
// something, by a search or by closing its fold, does not deselect it, while selecting all takes
// what is listed at that moment.
TEST_F(RequestsPageTest, LinkAndItemSelectionsExcludeEachOtherAndSelectAllTakesWhatIsListed)
{
    // Makes all three items new, so that "a" and "b" are open from the start and "c", which has
    // none, stays closed.
    RequestsSeen::save(defaults, {});
    const MediaRecord a1 = sent(MediaKind::Screenshot, u"a"_s, 1, u"First"_s);
    const MediaRecord a2 = sent(MediaKind::Recording, u"a"_s, 2, u"Second"_s);
    const MediaRecord b1 = sent(MediaKind::Screenshot, u"b"_s, 3, u"Third"_s);
    openLibraries({a1, b1}, {a2});
    account.links = {requestLink(u"a"_s, u"Alpha"_s), requestLink(u"b"_s, u"Beta"_s), requestLink(u"c"_s, u"Gamma"_s)};
    RequestsView* view = showPage();
    ASSERT_EQ(view->open(), (QSet<QString>{u"a"_s, u"b"_s}));

    view->toggleItemSelection(a1.id);
    view->toggleLinkSelection(u"c"_s);
    EXPECT_TRUE(view->itemSelection().isEmpty());
    EXPECT_EQ(view->linkSelection(), QSet<QString>{u"c"_s});
    view->setSearch(u"alpha"_s);
    EXPECT_EQ(view->selectionBar()->count(), 1) << "a link hidden by the search stays selected";
    // "c" was selected but is hidden by the search, and it is replaced: the result is the listed
    // "a" alone.
    view->selectAll();
    EXPECT_EQ(view->linkSelection(), QSet<QString>{u"a"_s}) << "select all takes the listed links";

    view->setSearch(u"alpha"_s);
    // One item selected is enough to switch the page to items, which decides what the next
    // selectAll takes.
    view->toggleItemSelection(a1.id);
    EXPECT_TRUE(view->linkSelection().isEmpty());
    view->selectAll();
    EXPECT_EQ(view->itemSelection(), (QSet<QString>{a1.id, a2.id})) << "the items of open, listed folds";

    view->setSearch(QString());
    view->clearSelection();
    // One item from each of two folds, so that each can be hidden in its own way below.
    view->toggleItemSelection(b1.id);
    view->toggleItemSelection(a1.id);
    view->setSearch(u"alpha"_s);  // hides b1
    view->toggleOpen(u"a"_s);     // hides a1
    EXPECT_EQ(view->selectionBar()->count(), 2) << "hidden items are still counted";
    // Nothing selected can be seen now, so the deletion that follows has to work from the ids and
    // not from the rows.
    EXPECT_TRUE(view->visibleItems().isEmpty());

    view->deleteSelection();
    settle();
    EXPECT_TRUE(screenshots->records().isEmpty()) << "both hidden items went";
    EXPECT_EQ(trashed().size(), 2) << "fetched from the account into the trash";
    // The recording was never selected in this last round and stays.
    EXPECT_EQ(recordings->syncIDs(), QStringList{a2.id});
    EXPECT_EQ(view->selectionBar(), nullptr);
    closePage(view);
}

// Checks what a fold shows for its link: first the texts as plain functions, then three folds on a
// page, one full, one turned off and one empty without a title. The end covers what a click on a
// header does, with and without a selection.
TEST_F(RequestsPageTest, TheFoldShowsItsLinkAsGiven)
{
    struct Case {
        SyncRequestLink link;
        qsizetype count;
        QString subtitle;
    };
    // The last case gives the kind as "Screenshot" with a capital, which is not taken for
    // "screenshot" and reads the same as a link without a kind.
    const QList<Case> subtitles{
        {requestLink(u"a"_s, u"T"_s, false, u"recording"_s), 2, u"Recording · 2 received · off"_s},
        {requestLink(u"a"_s, u"T"_s, true, u"screenshot"_s), 1, u"Screenshot · 1 received"_s},
        {requestLink(u"a"_s, u"T"_s, true, std::nullopt), 0, u"Screenshot or recording · 0 received"_s},
        {requestLink(u"a"_s, u"T"_s, true, u"Screenshot"_s), 3, u"Screenshot or recording · 3 received"_s},
    };
    for (const Case& item : subtitles)
        EXPECT_EQ(RequestFold::subtitle(item.link, item.count), item.subtitle);
    EXPECT_EQ(RequestFold::badge(5), std::optional<QString>(u"5 new"_s));
    // With nothing new there is no text at all, so no badge saying "0 new" is made.
    EXPECT_EQ(RequestFold::badge(0), std::nullopt);

    QList<MediaRecord> shots;
    // From 4 minutes down to 1, so the last shot is the newest, the reverse of most other tests
    // here.
    for (int minutes : {4, 3, 2, 1})
        shots.append(sent(MediaKind::Screenshot, u"full"_s, minutes));
    openLibraries(shots);
    account.links = {requestLink(u"full"_s, u"Checkout"_s), requestLink(u"off"_s, u"Old"_s, false),
                     requestLink(u"empty"_s, std::nullopt)};
    RequestsView* view = showPage();

    RequestFold* full = view->fold(u"full"_s);
    QStringList stack;
    for (StackThumb* thumb : full->thumbs())
        stack.append(thumb->recordID());
    // The shot of 4 minutes ago is left out; the others, at 3, 2 and 1 minutes, stand from left to
    // right.
    EXPECT_EQ(stack, (QStringList{shots[1].id, shots[2].id, shots[3].id})) << "three newest, newest rightmost";
    EXPECT_GT(full->thumbs().last()->x(), full->thumbs().first()->x());
    EXPECT_EQ(full->deleteAction().title, u"Delete “Checkout”?"_s);
    EXPECT_EQ(full->deleteAction().message,
              u"The link stops working, and everything sent through it (4) goes to the Trash."_s);

    RequestFold* untitled = view->fold(u"empty"_s);
    EXPECT_EQ(untitled->text()->titleLabel()->text(), u"Untitled request"_s);
    EXPECT_EQ(untitled->deleteAction().title, u"Delete “this request”?"_s);
    // The full link's message counts the items that go to the Trash; with none received that half
    // is left out.
    EXPECT_EQ(untitled->deleteAction().message, u"The link stops working."_s);
    EXPECT_TRUE(untitled->thumbs().isEmpty());
    view->toggleOpen(u"empty"_s);
    auto* nothing = untitled->openContent()->findChild<QLabel*>();
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->text(), u"Nothing yet. Send the link to someone."_s);

    RequestFold* off = view->fold(u"off"_s);
    // A link that is turned off offers no way to copy it, neither as a button nor in its menu.
    EXPECT_EQ(off->copyButton(), nullptr);
    QMenu menu;
    off->menu()->fill(menu);
    EXPECT_EQ(titles(menu), (QStringList{u"Edit"_s, u"-"_s, u"Delete"_s}));
    QMenu activeMenu;
    full->menu()->fill(activeMenu);
    EXPECT_EQ(titles(activeMenu), (QStringList{u"Copy link"_s, u"Edit"_s, u"-"_s, u"Delete"_s}));

    // While selecting, a click on a header selects instead of folding.
    view->toggleLinkSelection(u"off"_s);
    // A selection is under way, so the click adds "full" to it and its fold stays closed.
    QTest::mouseClick(full->header(), Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(view->linkSelection(), (QSet<QString>{u"off"_s, u"full"_s}));
    EXPECT_FALSE(view->open().contains(u"full"_s));
    EXPECT_FALSE(full->actions()->isVisible());
    view->clearSelection();
    // The same click on the same spot as before, now without a selection, so this time it opens
    // the fold.
    QTest::mouseClick(full->header(), Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_TRUE(view->open().contains(u"full"_s));
    closePage(view);
}

// Text from other people can hold invisible marks that change how the letters after them read. The
// fold's title, the delete question and the rows must show it without them, while the stored text
// stays as it came.
TEST_F(RequestsPageTest, WhatOthersSentIsShownWithoutMarksThatReorderOrHideIt)
{
    // As any backend may send them: the sender's name, a title and a description of a received item,
    // and the link's own title, each with characters that turn or hide the text after them.
    MediaRecord named = sent(MediaKind::Screenshot, u"bug"_s, 3);
    // U+202E makes what follows read from right to left, so this name would look like
    // "abcexe.png"; without the mark it shows its letters in their stored order.
    named.sender = u"abc\u202Egnp.exe"_s;
    MediaRecord described = sent(MediaKind::Screenshot, u"bug"_s, 2, u"Invoice \u2067fdp.exe\u2069"_s);
    described.sender = u"Ana"_s;
    described.description = u"Cart\u200B total\u202E is wrong"_s;
    // Nothing but marks in both the title and the sender, so nothing is left of either once they
    // are taken out.
    MediaRecord hidden = sent(MediaKind::Screenshot, u"bug"_s, 1, u"\u202E\u200B"_s);
    hidden.sender = u"\u2066\u2069"_s;
    openLibraries({named, described, hidden});
    account.links = {requestLink(u"bug"_s, u"Bug \u202Etroper"_s)};
    RequestsView* view = showPage();
    RequestFold* fold = view->fold(u"bug"_s);
    ASSERT_NE(fold, nullptr);
    if (!view->open().contains(u"bug"_s))
        view->toggleOpen(u"bug"_s);
    settle();

    EXPECT_EQ(fold->text()->titleLabel()->text(), u"Bug troper"_s);
    EXPECT_EQ(fold->deleteAction().title, u"Delete “Bug troper”?"_s);
    // The second line is the description if there is one, which is why "Ana" is not expected, and
    // otherwise the sender. A record with neither has no second line at all.
    const struct {
        const MediaRecord& record;
        QString title;
        std::optional<QString> secondLine;
    } rows[] = {
        {named, u"file"_s, u"From abcgnp.exe"_s},
        {described, u"Invoice fdp.exe"_s, u"Cart total is wrong"_s},
        {hidden, u"file"_s, std::nullopt},  // nothing left to show: the file's name, and no sender
    };
    for (const auto& row : rows) {
        // Names the row in the messages of failures, as the checks below are the same for all
        // three.
        SCOPED_TRACE(row.title.toStdString());
        MediaRow* shown = fold->row(row.record.id);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text()->titleLabel()->text(), row.title);
        if (row.secondLine) {
            ASSERT_NE(shown->text()->secondLine(), nullptr);
            EXPECT_EQ(shown->text()->secondLine()->text(), *row.secondLine);
        } else {
            EXPECT_EQ(shown->text()->secondLine(), nullptr);
        }
    }

    // The rename sheet edits the title as stored, and saving it untouched sends nothing.
    fold->requestRename();
    settle();
    auto* sheet = shown<RenameRequestSheet>();
    ASSERT_NE(sheet, nullptr);
    // The field holds the mark that the fold's title leaves out, so an untouched save compares
    // equal to the stored title.
    EXPECT_EQ(sheet->nameField()->text(), u"Bug \u202Etroper"_s);
    EXPECT_TRUE(sheet->actions()->confirmButton()->isEnabled());
    sheet->done();
    settle();
    EXPECT_FALSE(window.center->isShowing());
    // The fake account logs its calls by name; no rename among them means that closing the sheet
    // changed nothing.
    EXPECT_EQ(account.count(u"rename"_s), 0);
    closePage(view);
}

// The slug has a capital, an underscore and a hyphen, which must reach the clipboard unchanged.
// The time is moved by the test clock, so the end of the copied state is met exactly.
TEST_F(RequestsPageTest, CopyingPutsExactlyTheLinkOnTheClipboardForOnePointFiveSeconds)
{
    openLibraries();
    account.links = {requestLink(u"k3y_-A"_s, u"Bug"_s)};
    RequestsView* view = showPage();
    RequestFold* fold = view->fold(u"k3y_-A"_s);
    fold->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://site.test/r/k3y_-A"_s);
    EXPECT_EQ(fold->copyButton()->symbol(), u"checkmark"_s);
    EXPECT_TRUE(fold->actions()->isVisibleTo(fold)) << "shown while copied, pointer or not";
    clock.advance(std::chrono::milliseconds(1000));
    // Copied again at 1000 ms. If this started the time anew, the checkmark would last until 2500
    // ms; it must be gone at 1500.
    fold->copy();  // does not prolong the first
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(fold->copied());
    EXPECT_EQ(fold->copyButton()->symbol(), u"link"_s);
    closePage(view);
}

// Follows one sheet through a blank name, a failed creation and one that works. The account's call
// log shows how often it was really asked, and the held gate keeps a creation under way while a
// second try is made.
TEST_F(RequestsPageTest, TheRequestSheetCreatesOnceCopiesTheLinkAndReloadsOnce)
{
    openLibraries();
    RequestsView* view = showPage();
    view->presentRequestSheet();
    settle();
    auto* sheet = shown<RequestSheet>();
    ASSERT_NE(sheet, nullptr);
    CorvaneButton* create = sheet->actions()->confirmButton();

    sheet->nameField()->setText(u"  \n "_s);
    EXPECT_FALSE(create->isEnabled());
    // Return is a second way to confirm besides the button, and it must obey the same rule for a
    // blank name.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(account.count(u"create"_s), 0);

    account.failCreate = true;
    // The spaces around the name are there to be trimmed; the call log below has the name without
    // them.
    sheet->nameField()->setText(u"  Checkout bug "_s);
    EXPECT_TRUE(create->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(sheet->error());
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->errorLabel()->text(), u"Couldn't create the link. Check your connection and try again."_s);

    account.failCreate = false;
    // The reload after the creation stays held, so it can be counted before its answer reaches the
    // page.
    account.holdLists = true;
    const qsizetype listsBefore = account.count(u"list"_s);
    account.createGate.emplace();
    (void)sheet->create();
    // Must be ignored, or the log below would count a third creation.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);  // a second Return while the first runs
    EXPECT_EQ(sheet->actions()->confirmButton()->text(), u"Creating…"_s);
    EXPECT_FALSE(sheet->actions()->confirmButton()->isEnabled());
    account.createGate->set(true);
    settle();
    EXPECT_EQ(account.count(u"create"_s), 2) << "one failed, one made";
    EXPECT_EQ(account.calls.filter(u"create "_s).last(), u"create Checkout bug"_s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://site.test/r/made1"_s);
    EXPECT_FALSE(sheet->error());
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->confirmation()->text(),
              u"The link is copied. Send it to anyone: what they send shows up in Requests, under “Checkout bug”."_s);
    EXPECT_EQ(sheet->linkLabel()->text(), u"http://site.test/r/made1"_s);
    // Counted from the number taken before the creation, as showing the page loaded the list
    // already.
    EXPECT_EQ(account.count(u"list"_s) - listsBefore, 1) << "exactly one reload";
    // Lets the held reload finish, which brings the new link to the page as a fold.
    account.heldLists.back().set(true);
    settle();
    ASSERT_NE(view->fold(u"made1"_s), nullptr);
    closePage(view);
}

// The account slow to make the link: no longer waited for at the deadline, which the form says as it is
// (no answer yet, not a failure); the link made late is shown and listed, not copied; a try again makes the
// same link, never a second. (Each outcome's words: CopyLinkEverywhere.)
TEST_F(RequestsPageTest, TheRequestSheetStopsWaitingAtTheDeadlineAndNeverMakesASecondLink)
{
    openLibraries();
    RequestsView* view = showPage();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known text on the clipboard, so that a copy which must not happen would be noticed.
    clipboard->setText(u"before"_s);
    // A new form, named, its first try held by the account.
    const auto start = [&](const QString& title) {
        view->presentRequestSheet();
        settle();
        // EXPECT, since a lambda that returns the sheet cannot use a fatal assertion; the callers
        // assert on the result before they use it.
        auto* sheet = shown<RequestSheet>();
        EXPECT_NE(sheet, nullptr);
        // Set up before the creation starts, or the account would answer it at once.
        account.createGate.emplace();
        if (sheet) {
            sheet->nameField()->setText(title);
            (void)sheet->create();
        }
        return sheet;
    };

    RequestSheet* sheet = start(u"Checkout bug"_s);
    ASSERT_NE(sheet, nullptr);
    // One millisecond short of the deadline the sheet still waits; the next advance reaches the
    // deadline itself.
    clock.advance(CopyLink::deadline - std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(sheet->actions()->confirmButton()->text(), u"Creating…"_s);
    clock.advance(std::chrono::milliseconds(1));
    settle();
    // The sheet has stopped waiting, although the account has not answered and may still make the
    // link.
    EXPECT_FALSE(sheet->working());
    ASSERT_TRUE(sheet->error());
    EXPECT_TRUE(sheet->errorLabel()->text().startsWith(u"No answer from your account yet."_s));
    EXPECT_TRUE(sheet->actions()->confirmButton()->isEnabled()) << "it can be tried again";
    account.createGate->set(true);  // the account answers late
    settle();
    // The user may have copied something else in the meantime, and a late link does not replace
    // it.
    EXPECT_EQ(clipboard->text(), u"before"_s);
    ASSERT_TRUE(sheet->link()) << "the late link is shown";
    EXPECT_FALSE(sheet->copied());
    settle();
    EXPECT_EQ(account.links.size(), 1u);
    EXPECT_NE(view->fold(sheet->link()->fileName()), nullptr) << "listed once made";
    // Closes the finished sheet, so that the next start shows a new form with a slug of its own.
    sheet->doneButton()->click();
    settle();

    // Tried again before the late answer: the same link, still one, copied when the try answers in time.
    sheet = start(u"Onboarding"_s);
    ASSERT_NE(sheet, nullptr);
    clock.advance(CopyLink::deadline);
    settle();
    ASSERT_TRUE(sheet->error());
    account.createGate.emplace();  // the first try stays held; the second is answered
    (void)sheet->create();
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet)) << "the text goes as the next try starts";
    account.createGate->set(true);
    // The answer comes without the clock moving, so within the deadline of this second try, and
    // the link is copied.
    settle();
    ASSERT_TRUE(sheet->link());
    EXPECT_TRUE(sheet->copied());
    EXPECT_EQ(clipboard->text(), sheet->link()->toString(QUrl::FullyEncoded));
    // One creation from the first form and two from the second. Both tries of the second carry the
    // same slug, which is how the three calls leave two links.
    ASSERT_EQ(account.createdSlugs.size(), 3);
    EXPECT_EQ(account.createdSlugs.at(1), account.createdSlugs.at(2)) << "both tries of one form, one slug";
    EXPECT_EQ(sheet->link()->fileName(), account.createdSlugs.at(2));
    EXPECT_EQ(account.links.size(), 2u);
    account.createGate.reset();
    closePage(view);
}

// Starts two loads and lets the later one end first. A load that began before the link was made
// does not know it, so its answer must not be taken once a newer one is in.
TEST_F(RequestsPageTest, AnOlderLoadEndingLastCannotHideALinkJustMade)
{
    openLibraries();
    account.links = {requestLink(u"old"_s, u"Old"_s)};
    account.holdLists = true;
    (void)links->load();  // the appearance's load, held
    auto made = links->create(links->newSlug(), u"New"_s);  // its own load follows, also held
    settle();
    ASSERT_EQ(account.heldLists.size(), 2u);
    // The load that followed the creation answers first and brings both links.
    account.heldLists[1].set(true);
    settle();
    ASSERT_EQ(links->links().size(), 2u);
    account.heldLists[0].set(true);  // the older one ends last
    settle();
    // Still two: the late answer with the older state was left aside.
    EXPECT_EQ(links->links().size(), 2u);
    EXPECT_EQ(links->links().front().slug, u"made1"_s);
}

// A link without a title shows "Untitled request" on its fold, but the sheet must not offer that
// text for editing. The field starts empty, and a title of spaces is not accepted.
TEST_F(RequestsPageTest, TheRenameSheetOpensEmptyForAnUntitledLinkAndSavesTheTrimmedTitle)
{
    openLibraries();
    account.links = {requestLink(u"a"_s, std::nullopt)};
    RequestsView* view = showPage();
    RequestFold* fold = view->fold(u"a"_s);
    fold->requestRename();
    settle();
    auto* sheet = shown<RenameRequestSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    EXPECT_FALSE(sheet->actions()->confirmButton()->isEnabled());
    sheet->nameField()->setText(u"   "_s);
    // Called directly, past the disabled button, so done itself has to refuse the blank title.
    sheet->done();
    EXPECT_TRUE(fold->isRenaming()) << "a blank title keeps the sheet open";
    sheet->nameField()->setText(u"  Landing page  "_s);
    sheet->done();
    settle();
    EXPECT_FALSE(window.center->isShowing());
    // The account gets the title already trimmed, and the fold then shows it the same way.
    EXPECT_TRUE(account.calls.contains(u"rename a Landing page"_s));
    ASSERT_NE(view->fold(u"a"_s), nullptr);
    // The fold is asked for again by its slug, so the check holds whether the page kept the fold
    // or made a new one.
    EXPECT_EQ(view->fold(u"a"_s)->text()->titleLabel()->text(), u"Landing page"_s);
    closePage(view);
}

// An empty list after a failure must not read as if there were no links. The page is loaded first
// with a failing account, then again with a working one that has none.
TEST_F(RequestsPageTest, TheEmptyPageTellsWhetherTheLoadFailed)
{
    openLibraries();
    account.failList = true;
    RequestsView* view = showPage();
    // Collects the label texts from whatever placeholder the view has at the time of the call, as
    // a new load may have put another in its place.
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

// A transcript runs in the library, and the open page must follow it without being shown again: a
// spinner while it works, nothing when it is done, and a mark with a tooltip when it fails.
TEST_F(RequestsPageTest, AFoldsRowFollowsItsTranscriptWhileThePageStaysOpen)
{
    RequestsSeen::save(defaults, {});
    const MediaRecord movie = sent(MediaKind::Recording, u"a"_s, 5, u"Sent"_s);
    openLibraries({}, {movie});
    account.links = {requestLink(u"a"_s, u"One"_s)};
    RequestsView* view = showPage();
    ASSERT_TRUE(view->open().contains(u"a"_s));
    // Looks the row up at each call, so a row made anew is found as well. A null answer can mean
    // no row or no status, which is why the row is asserted before the first use.
    const auto status = [&]() -> QWidget* {
        MediaRow* row = view->fold(u"a"_s)->row(movie.id);
        return row ? row->statusView() : nullptr;
    };
    ASSERT_NE(view->fold(u"a"_s)->row(movie.id), nullptr);
    EXPECT_EQ(status(), nullptr);

    // Keeps the transcript unanswered, so the state in between lasts long enough to be checked.
    transcripts = Answer::Hold;
    recordings->transcribe(movie.id);
    settle();
    EXPECT_NE(qobject_cast<BusySpinner*>(status()), nullptr) << "Transcribing… while it works";
    // Exactly one request is waiting, and answering it ends the first transcript.
    ASSERT_EQ(held.size(), 1U);
    held.front().set(true);
    settle();
    EXPECT_FALSE(recordings->transcribing().contains(movie.id));
    EXPECT_EQ(status(), nullptr) << "the spinner goes when the transcript is in, with the page still open";

    transcripts = Answer::Fail;
    recordings->transcribe(movie.id);
    settle();
    // There must be a status view, and it must not be the spinner: a failure stays visible after
    // the work has ended.
    ASSERT_NE(status(), nullptr);
    EXPECT_EQ(qobject_cast<BusySpinner*>(status()), nullptr);
    EXPECT_EQ(status()->toolTip(), u"Couldn't transcribe"_s);
    closePage(view);
}

// While a fold is closed its rows are not shown, but the library goes on changing. Opened again,
// it must show the items as they are by then: an arrival, a removal and a new title, in order and
// with the right badges.
TEST_F(RequestsPageTest, AFoldOpenedAgainShowsItsItemsAsTheyAreThen)
{
    RequestsSeen::save(defaults, {});
    QList<MediaRecord> shots;
    for (int i = 0; i < 30; ++i)
        shots.append(sent(MediaKind::Screenshot, u"a"_s, 10 + i, u"Shot %1"_s.arg(i)));
    openLibraries(shots);
    account.links = {requestLink(u"a"_s, u"One"_s)};
    RequestsView* view = showPage();
    RequestFold* fold = view->fold(u"a"_s);
    ASSERT_TRUE(view->open().contains(u"a"_s));
    // As many rows as the fold made for this view, kept to compare with the second opening. More
    // than two are needed, since the changes below touch the second and third shots.
    const qsizetype made = fold->rows().size();
    ASSERT_GT(made, 2);

    view->toggleOpen(u"a"_s);  // closes: everything in it is seen now
    settle();
    EXPECT_EQ(fold->openContent(), nullptr);
    EXPECT_EQ(fold->itemRows(), nullptr);
    // No rows are reported while the fold is closed, whatever it may keep for later.
    EXPECT_TRUE(fold->rows().isEmpty());
    // While it is closed: one arrives, one goes, one is renamed.
    const MediaRecord arrived = sent(MediaKind::Screenshot, u"a"_s, 0, u"Arrived"_s);
    screenshots->applyRemote(arrived.id, json::encode(arrived.toJson(), json::Format::Compact));
    // One record arrives and one goes, so there are still thirty items and the number of rows can
    // be compared.
    screenshots->applyRemote(shots.at(1).id, std::nullopt);
    MediaRecord renamed = shots.at(2);
    renamed.title = u"Renamed"_s;
    screenshots->applyRemote(renamed.id, json::encode(renamed.toJson(), json::Format::Compact));
    settle();

    view->toggleOpen(u"a"_s);
    settle();
    ASSERT_NE(fold->openContent(), nullptr);
    EXPECT_TRUE(fold->openContent()->isVisible());
    const QList<MediaRow*> rows = fold->rows();
    ASSERT_EQ(rows.size(), made) << "as many rows as a fold opened afresh makes";
    QStringList ids;
    for (MediaRow* row : rows) {
        ids.append(row->record().id);
        EXPECT_TRUE(row->isVisible());
        const bool marked = row->text()->findChild<Badge*>() != nullptr;
        // Closing the fold stored the items it had then, the renamed one among them, so the
        // arrival alone still has a badge.
        EXPECT_EQ(marked, row->record().id == arrived.id) << "only the arrival is new";
    }
    // The arrival comes first and the second shot is missing. With made rows this gives 2 entries
    // here and made minus 2 from the loop.
    QStringList expected{arrived.id, shots.at(0).id};
    for (int i = 2; i < made; ++i)
        expected.append(shots.at(i).id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(fold->row(renamed.id)->text()->titleLabel()->text(), u"Renamed"_s);
    // The rows are in order on screen too, not just in the list.
    EXPECT_LT(rows.first()->y(), rows.last()->y());
    closePage(view);
}

// The page does not make a widget for each of its folds and items at once, so a test has to scroll
// before it can rely on one. The second half shows that a change at the top leaves the existing
// rows alone.
TEST_F(RequestsPageTest, FoldsAndRowsAreMadeAsTheListScrollsAndAnArrivalKeepsTheRowsShown)
{
    QList<MediaRecord> shots;
    for (int i = 0; i < 60; ++i)
        shots.append(sent(MediaKind::Screenshot, u"l00"_s, 10 + i));
    openLibraries(shots);
    for (int i = 0; i < 40; ++i)
        account.links.push_back(requestLink(u"l%1"_s.arg(i, 2, 10, QChar(u'0')), u"Link %1"_s.arg(i)));
    RequestsView* view = showPage();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // Rounds repeat because the end of the list moves down as more is made. The limit of 60 turns
    // a list that never finishes into a failed check and not an endless loop.
    const auto scrollToEnd = [&](const std::function<bool()>& done) {
        for (int round = 0; round < 60 && !done(); ++round) {
            bar->setValue(bar->maximum());
            settle();
        }
    };
    ASSERT_NE(view->fold(u"l00"_s), nullptr);
    EXPECT_EQ(view->fold(u"l39"_s), nullptr) << "a fold far below the view is not made yet";
    scrollToEnd([&] { return view->fold(u"l39"_s) != nullptr; });
    EXPECT_NE(view->fold(u"l39"_s), nullptr) << "scrolling down makes it";

    // The scroll bar is at the end after the folds were made; from there the first rows of "l00"
    // would be out of view.
    bar->setValue(0);
    view->toggleOpen(u"l00"_s);
    settle();
    RequestFold* fold = view->fold(u"l00"_s);
    EXPECT_LT(fold->rows().size(), 60) << "only the rows near the view are made";
    EXPECT_GT(fold->rows().size(), 0);
    scrollToEnd([&] { return fold->rows().size() == 60; });
    ASSERT_EQ(fold->rows().size(), 60);
    EXPECT_EQ(fold->rows().last()->record().id, shots.last().id) << "in order, the oldest last";

    // An item arriving in the open fold: the rows already made stay, the new one comes first.
    MediaRow* kept = fold->row(shots.first().id);
    const MediaRecord arrived = sent(MediaKind::Screenshot, u"l00"_s, 0);
    screenshots->applyRemote(arrived.id, json::encode(arrived.toJson(), json::Format::Compact));
    settle();
    ASSERT_EQ(fold->rows().size(), 61);
    EXPECT_EQ(fold->rows().first()->record().id, arrived.id);
    // Comparing pointers shows that the widget itself was kept; equal ids would also hold for a
    // new one.
    EXPECT_EQ(fold->row(shots.first().id), kept);
    EXPECT_TRUE(kept->isVisible());
    EXPECT_TRUE(fold->rows().first()->isVisible());
    EXPECT_LT(fold->rows().first()->y(), kept->y()) << "the rows are placed in their order";

    // And going again: the rows made stay, in their places.
    screenshots->applyRemote(arrived.id, std::nullopt);
    settle();
    ASSERT_EQ(fold->rows().size(), 60);
    // The kept row is the first again, and below it must be visible and back at the top.
    EXPECT_EQ(fold->rows().first(), kept);
    EXPECT_EQ(fold->row(arrived.id), nullptr);
    EXPECT_TRUE(kept->isVisible());
    EXPECT_EQ(kept->y(), 0);
    closePage(view);
}

// Forty folds open with the page while their paints are recorded through the application. What
// counts is the height at the moment of a paint, so the final height can be compared only after
// settle.
TEST_F(RequestsPageTest, OpeningThePagePaintsEachFoldOnlyAtItsPlacedHeight)
{
    openLibraries({});
    for (int i = 0; i < 40; ++i)
        account.links.push_back(requestLink(u"l%1"_s.arg(i, 2, 10, QChar(u'0')), u"Link %1"_s.arg(i)));
    // The heights each fold is painted at while the page opens: one painted squeezed, before the
    // layouts settle, means the page is painted twice.
    struct Heights final : QObject {
        QHash<QObject*, QList<int>> painted;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && qobject_cast<RequestFold*>(watched))
                painted[watched].append(static_cast<QWidget*>(watched)->height());
            // The filter just looks on; returning true would stop the paint.
            return false;
        }
    } heights;
    // Must come before the view is made, or its first paints would be missed.
    qApp->installEventFilter(&heights);
    auto* view = new RequestsView(*links, coordinator, clock, QUrl(u"http://site.test"_s));
    view->resize(1240, 820);
    view->show();
    settle();
    qApp->removeEventFilter(&heights);
    // Guards the loop, which would pass if no paint had been recorded.
    ASSERT_FALSE(heights.painted.isEmpty());
    for (auto at = heights.painted.cbegin(); at != heights.painted.cend(); ++at) {
        auto* fold = static_cast<RequestFold*>(at.key());
        for (const int height : at.value())
            EXPECT_EQ(height, fold->height()) << qPrintable(fold->link().slug);
        EXPECT_GE(fold->height(), fold->sizeHint().height()) << qPrintable(fold->link().slug);
    }
    closePage(view);
}

// Opening a fold changes its height and pushes the folds below it down. The test records where
// folds and rows stand at each paint and wants all of it to match the final layout, both for rows
// made for the first time and for rows kept from before.
TEST_F(RequestsPageTest, OpeningAFoldPaintsEachOfItsRowsOnceWhereItIsPlaced)
{
    QList<MediaRecord> shots;
    for (int i = 0; i < 30; ++i)
        shots.append(sent(MediaKind::Screenshot, u"l00"_s, 10 + i));
    // Gives a second fold some content, so that the folds pushed down are not all empty.
    shots.append(sent(MediaKind::Screenshot, u"l01"_s, 5));
    openLibraries(shots);
    for (int i = 0; i < 4; ++i)
        account.links.push_back(requestLink(u"l%1"_s.arg(i, 2, 10, QChar(u'0')), u"Link %1"_s.arg(i)));
    RequestsView* view = showPage();
    // Makes sure the first toggle in the loop opens the fold, whichever state the page began in.
    if (view->open().contains(u"l00"_s)) {
        view->toggleOpen(u"l00"_s);
        settle();
    }
    // Where each fold and row is when it is painted: a fold painted before its content is placed
    // shows it closed and the folds below out of place, and the page is painted again.
    struct Places final : QObject {
        QHash<QWidget*, QList<QRect>> painted;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && (qobject_cast<RequestFold*>(watched) || qobject_cast<MediaRow*>(watched)))
                painted[static_cast<QWidget*>(watched)].append(static_cast<QWidget*>(watched)->geometry());
            return false;
        }
    } places;
    // Opened, then opened again with the rows kept while it was closed.
    for (const char* opening : {"opened", "opened again"}) {
        places.painted.clear();
        qApp->installEventFilter(&places);
        view->toggleOpen(u"l00"_s);
        settle();
        qApp->removeEventFilter(&places);

        const QList<MediaRow*> rows = view->fold(u"l00"_s)->rows();
        qsizetype paintedRows = 0;
        for (auto at = places.painted.cbegin(); at != places.painted.cend(); ++at) {
            if (auto* row = qobject_cast<MediaRow*>(at.key())) {
                EXPECT_TRUE(rows.contains(row)) << opening;
                // The expected list has one entry, so this checks two things: the row was painted
                // once, and at its final place.
                EXPECT_EQ(at.value(), QList<QRect>{row->geometry()}) << opening << ' ' << qPrintable(row->record().id);
                ++paintedRows;
            } else {
                // For folds the number of paints is left open, just not the place of any of them.
                for (const QRect& painted : at.value())
                    EXPECT_EQ(painted, at.key()->geometry())
                        << opening << ' ' << qPrintable(static_cast<RequestFold*>(at.key())->link().slug);
            }
        }
        EXPECT_GT(paintedRows, 0) << opening;
        // Thirty rows do not fit the view, so a count equal to all the rows made would mean that
        // hidden ones were painted.
        EXPECT_LT(paintedRows, rows.size()) << opening << ": only the rows in view are painted";
        // Ends the round with the fold closed, as the next one has to open it.
        view->toggleOpen(u"l00"_s);
        settle();
    }
    closePage(view);
}

// The height of the message decides the layout around it, so it must be the height an ordinary
// label with the same text would ask for. Both labels get the same changes, one after the other,
// and are compared after each.
TEST_F(RequestsPageTest, TheIntroMessageMeasuresAsAPlainLabelAtEveryWidthAndFont)
{
    openLibraries({});
    RequestsView* view = showPage();
    ThemedLabel* message = nullptr;
    for (ThemedLabel* label : view->findChildren<ThemedLabel*>()) {
        // Found by the start of its text, as the view offers no direct way to it here.
        if (label->text().startsWith(u"Send a link"_s))
            message = label;
    }
    ASSERT_NE(message, nullptr);
    ThemedLabel plain(message->text(), message->font(), Theme::Colors::textSecondary);
    plain.setWordWrap(true);
    // Some widths return after others were asked for, so an answer left over from an earlier width
    // would differ from the plain label's.
    const QList<int> widths{120, 397, 723, 120, 900, 60, 397, 723};
    for (const int width : widths)
        EXPECT_EQ(message->heightForWidth(width), plain.heightForWidth(width)) << width;
    QFont larger = message->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    // The label has measured all these widths already, so this also checks that a new font makes
    // it measure them again.
    message->setFont(larger);
    plain.setFont(larger);
    for (const int width : widths)
        EXPECT_EQ(message->heightForWidth(width), plain.heightForWidth(width)) << "larger, " << width;
    // Less room for the text at the same label width: 60 leaves just 20, and the wrapped text
    // grows taller.
    message->setContentsMargins(0, 0, 40, 0);
    plain.setContentsMargins(0, 0, 40, 0);
    for (const int width : widths)
        EXPECT_EQ(message->heightForWidth(width), plain.heightForWidth(width)) << "with a margin, " << width;
    closePage(view);
}

}  // namespace
}  // namespace corvane::test
