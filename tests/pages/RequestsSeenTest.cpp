// The requests page's seen set: what the first load marks, what closing a fold or leaving the page
// marks, and the stored list as it reads back.
#include "RequestsPageTesting.h"

#include "pages/RequestFold.h"
#include "ui/Rows.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// With no list stored, the first load writes the ids of both items at once, so nothing counts as
// new and no fold has cause to open.
TEST_F(RequestsPageTest, AFirstLoadWithNothingStoredMarksEverythingReceivedAsSeen)
{
    const MediaRecord shot = sent(MediaKind::Screenshot, u"a"_s, 5);
    const MediaRecord movie = sent(MediaKind::Recording, u"b"_s, 3);
    openLibraries({shot}, {movie});
    account.links = {requestLink(u"a"_s, u"Bug"_s), requestLink(u"b"_s, u"Demo"_s)};
    // The key has to be absent, not just empty: the next test stores an empty list and gets the
    // opposite result.
    ASSERT_FALSE(defaults.contains(RequestsSeen::key));

    RequestsView* view = showPage();
    EXPECT_EQ(stored(), (QSet<QString>{shot.id, movie.id}));
    EXPECT_TRUE(view->open().isEmpty()) << "no fold opens by itself";
    for (const QString& slug : {u"a"_s, u"b"_s}) {
        ASSERT_NE(view->fold(slug), nullptr);
        // The fresh count covers items whose ids are not in the stored set. At 0 the fold carries
        // no badge at all, rather than one saying "0 new".
        EXPECT_EQ(view->fold(slug)->state().fresh, 0);
        EXPECT_EQ(view->fold(slug)->text()->findChild<Badge*>(), nullptr);
    }
    closePage(view);
}

TEST_F(RequestsPageTest, WithAnEmptyListStoredTheFirstArrivalCountsAndOpensItsFoldAtTheNextAppearance)
{
    // Saving an empty set before the page is made puts the key in place, which is what turns the
    // first-run rule off.
    RequestsSeen::save(defaults, {});
    openLibraries();
    account.links = {requestLink(u"a"_s, u"Bug"_s), requestLink(u"b"_s, u"Other"_s)};
    RequestsView* view = showPage();
    EXPECT_TRUE(stored().isEmpty()) << "an empty list is a value: the first-run rule does nothing";

    const MediaRecord arrived = sent(MediaKind::Screenshot, u"a"_s, 0);
    // The item comes in as a remote change while the page is up, so the fold has to take it up
    // without being made again.
    screenshots->applyRemote(arrived.id, json::encode(arrived.toJson(), json::Format::Compact));
    settle();
    EXPECT_EQ(view->fold(u"a"_s)->state().fresh, 1);
    ASSERT_NE(view->fold(u"a"_s)->text()->findChild<Badge*>(), nullptr);
    EXPECT_EQ(view->fold(u"a"_s)->text()->findChild<Badge*>()->text(), u"1 new"_s);
    EXPECT_FALSE(view->open().contains(u"a"_s)) << "it opens at the next appearance, not now";
    // Fold "a" is still shut here, so leaving the page does not mark its item. That is why the
    // item is still new when the page is shown again below.
    closePage(view);

    view = showPage();
    EXPECT_EQ(view->open(), QSet<QString>{u"a"_s});
    EXPECT_TRUE(view->fold(u"a"_s)->openContent() != nullptr);
    closePage(view);
}

TEST_F(RequestsPageTest, ClosingAFoldOrLeavingThePageMarksItsItemsSeenAndOpeningMarksNothing)
{
    RequestsSeen::save(defaults, {});
    const MediaRecord first = sent(MediaKind::Screenshot, u"a"_s, 2);
    const MediaRecord second = sent(MediaKind::Recording, u"b"_s, 1);
    openLibraries({first}, {second});
    account.links = {requestLink(u"a"_s, u"One"_s), requestLink(u"b"_s, u"Two"_s)};
    RequestsView* view = showPage();
    ASSERT_EQ(view->open(), (QSet<QString>{u"a"_s, u"b"_s})) << "both hold new items";

    // The fold opened by itself for its new item, so this first toggle closes it. Closing stores
    // the id of "a" alone; "b" stays open and unmarked.
    view->toggleOpen(u"a"_s);  // closes
    EXPECT_EQ(stored(), QSet<QString>{first.id});
    EXPECT_EQ(view->fold(u"a"_s)->state().fresh, 0);
    view->toggleOpen(u"a"_s);  // opens again: nothing more is marked
    EXPECT_EQ(stored(), QSet<QString>{first.id});
    EXPECT_EQ(view->fold(u"b"_s)->state().fresh, 1) << "an open fold looked at is not seen yet";
    ASSERT_NE(view->fold(u"b"_s)->row(second.id), nullptr);

    closePage(view);  // leaving with "b" open
    EXPECT_EQ(stored(), (QSet<QString>{first.id, second.id}));
}

TEST_F(RequestsPageTest, ForeignStoredEntriesAreDroppedAtTheNextSaveAndIdsStayAfterTheirItemsGo)
{
    const MediaRecord shot = sent(MediaKind::Screenshot, u"a"_s, 1);
    openLibraries({shot});
    const QString kept = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Of these four entries one id survives: the plain text and the number are dropped, and the
    // lower-case copy becomes the same upper-case id as the first.
    defaults.set(RequestsSeen::key, QVariantList{kept, u"not an id"_s, 42, kept.toLower()});
    EXPECT_EQ(RequestsSeen::load(defaults), QSet<QString>{kept});

    account.links = {requestLink(u"a"_s, u"One"_s)};
    RequestsView* view = showPage();
    view->toggleOpen(u"a"_s);  // opened by itself: this closes it and saves
    ASSERT_FALSE(view->open().contains(u"a"_s));
    // Read raw and not through load, which would hide leftovers. The four entries have become two:
    // the kept id and the one just marked by closing the fold.
    const QVariantList written = defaults.array(RequestsSeen::key);
    EXPECT_EQ(written.size(), 2);
    EXPECT_EQ(stored(), (QSet<QString>{kept, shot.id}));

    // The item goes while its id is stored, and the page is then left, so saving for the items
    // still present must not prune the id.
    screenshots->trash({shot.id});
    settle();
    closePage(view);
    EXPECT_TRUE(stored().contains(shot.id)) << "the set only grows";
}

TEST_F(RequestsPageTest, TheSeenSetReadsBackAsLoadingTheStoredListGivesIt)
{
    const QString upper = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The nil id is well formed, so dropping it is a rule of its own, apart from dropping text
    // that is no id.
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
        // Each save replaces the list of the case before, which is why the last case can read back
        // as nothing.
        RequestsSeen::save(defaults, item.saved);
        EXPECT_EQ(RequestsSeen::load(defaults), item.loaded) << item.what;
        EXPECT_EQ(RequestsSeen::load(defaults), item.loaded) << item.what << ", read again";
        // This writes the raw list back without going through save. What load returns has to
        // follow from the contents alone, whoever stored them.
        defaults.set(RequestsSeen::key, defaults.array(RequestsSeen::key));  // the same list, stored anew
        EXPECT_EQ(RequestsSeen::load(defaults), item.loaded) << item.what << ", from a copy";
    }
}

}  // namespace
}  // namespace corvane::test
