// A link's fold on the requests page: its texts and controls, what others sent shown as plain text, its
// rows following their transcripts, its items as they are when it opens again, and its rows once the fold
// above it closes.
#include "RequestsPageTesting.h"

#include "pages/RequestFold.h"
#include "pages/RequestSheet.h"
#include "ui/BusySpinner.h"
#include "ui/CorvaneField.h"
#include "ui/ModalActions.h"
#include "ui/Motion.h"
#include "ui/Rows.h"

#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The static text helpers are checked on hand-built links first, as they need no page. The rest
// opens one page over three links: one with four items, one switched off, and one with neither
// title nor items.
TEST_F(RequestsPageTest, TheFoldShowsItsLinkAsGiven)
{
    struct Case {
        SyncRequestLink link;
        qsizetype count;
        QString subtitle;
    };
    // The kind is matched by exact case: "Screenshot" with a capital gives the same "Screenshot or
    // recording" as no kind at all. The trailing "off" appears just for the inactive link.
    const QList<Case> subtitles{
        {requestLink(u"a"_s, u"T"_s, false, u"recording"_s), 2, u"Recording · 2 received · off"_s},
        {requestLink(u"a"_s, u"T"_s, true, u"screenshot"_s), 1, u"Screenshot · 1 received"_s},
        {requestLink(u"a"_s, u"T"_s, true, std::nullopt), 0, u"Screenshot or recording · 0 received"_s},
        {requestLink(u"a"_s, u"T"_s, true, u"Screenshot"_s), 3, u"Screenshot or recording · 3 received"_s},
    };
    for (const Case& item : subtitles)
        EXPECT_EQ(RequestFold::subtitle(item.link, item.count), item.subtitle);
    EXPECT_EQ(RequestFold::badge(5), std::optional<QString>(u"5 new"_s));
    EXPECT_EQ(RequestFold::badge(0), std::nullopt);

    QList<MediaRecord> shots;
    // Minutes count down, so the list runs oldest first: shots[0] is four minutes old and shots[3]
    // one. With room for three thumbs, shots[0] is the one left out below.
    for (int minutes : {4, 3, 2, 1})
        shots.append(sent(MediaKind::Screenshot, u"full"_s, minutes));
    openLibraries(shots);
    // The links must be in place before showPage, because the fake account copies its list at the
    // moment the page asks for it.
    account.links = {requestLink(u"full"_s, u"Checkout"_s), requestLink(u"off"_s, u"Old"_s, false),
                     requestLink(u"empty"_s, std::nullopt)};
    RequestsView* view = showPage();

    RequestFold* full = view->fold(u"full"_s);
    QStringList stack;
    for (StackThumb* thumb : full->thumbs())
        stack.append(thumb->recordID());
    EXPECT_EQ(stack, (QStringList{shots[1].id, shots[2].id, shots[3].id})) << "three newest, newest rightmost";
    // The order of the returned list says nothing about where the thumbs are drawn, so their
    // positions are compared too.
    EXPECT_GT(full->thumbs().last()->x(), full->thumbs().first()->x());
    EXPECT_EQ(full->deleteAction().title, u"Delete “Checkout”?"_s);
    // The number is the full count of received items, four, not the three that have a thumb.
    EXPECT_EQ(full->deleteAction().message,
              u"The link stops working, and everything sent through it (4) goes to the Trash."_s);

    RequestFold* untitled = view->fold(u"empty"_s);
    EXPECT_EQ(untitled->text()->titleLabel()->text(), u"Untitled request"_s);
    EXPECT_EQ(untitled->deleteAction().title, u"Delete “this request”?"_s);
    EXPECT_EQ(untitled->deleteAction().message, u"The link stops working."_s);
    EXPECT_TRUE(untitled->thumbs().isEmpty());
    // The content is built when a fold opens and is null while it is closed, so the fold has to be
    // opened before its label can be looked up.
    view->toggleOpen(u"empty"_s);
    auto* nothing = untitled->openContent()->findChild<QLabel*>();
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->text(), u"Nothing yet. Send the link to someone."_s);

    RequestFold* off = view->fold(u"off"_s);
    EXPECT_EQ(off->copyButton(), nullptr);
    QMenu menu;
    off->menu()->fill(menu);
    EXPECT_EQ(titles(menu), (QStringList{u"Edit"_s, u"-"_s, u"Delete"_s}));
    QMenu activeMenu;
    full->menu()->fill(activeMenu);
    EXPECT_EQ(titles(activeMenu), (QStringList{u"Copy link"_s, u"Edit"_s, u"-"_s, u"Delete"_s}));

    // While selecting, a click on a header selects instead of folding.
    view->toggleLinkSelection(u"off"_s);
    // The same click at the same point, in the header's own coordinates, is sent twice. It selects
    // while a selection exists and opens the fold once clearSelection has ended it.
    QTest::mouseClick(full->header(), Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(view->linkSelection(), (QSet<QString>{u"off"_s, u"full"_s}));
    EXPECT_FALSE(view->open().contains(u"full"_s));
    EXPECT_FALSE(full->actions()->isVisible());
    view->clearSelection();
    QTest::mouseClick(full->header(), Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_TRUE(view->open().contains(u"full"_s));
    closePage(view);
}

TEST_F(RequestsPageTest, WhatOthersSentIsShownWithoutMarksThatReorderOrHideIt)
{
    // As any backend may send them: the sender's name, a title and a description of a received item,
    // and the link's own title, each with characters that turn or hide the text after them.
    MediaRecord named = sent(MediaKind::Screenshot, u"bug"_s, 3);
    // U+202E makes the text after it run right to left, so left in place this name would read as
    // "abcexe.png". Taking the mark out leaves the letters in their stored order, "abcgnp.exe".
    named.sender = u"abc\u202Egnp.exe"_s;
    MediaRecord described = sent(MediaKind::Screenshot, u"bug"_s, 2, u"Invoice \u2067fdp.exe\u2069"_s);
    // This item has both a sender and a description, and the expected second line is the
    // description: it wins over "From Ana".
    described.sender = u"Ana"_s;
    described.description = u"Cart\u200B total\u202E is wrong"_s;
    // Title and sender consist of marks alone, so both are empty once these are removed. The row
    // must then fall back as if they had never been given.
    MediaRecord hidden = sent(MediaKind::Screenshot, u"bug"_s, 1, u"\u202E\u200B"_s);
    hidden.sender = u"\u2066\u2069"_s;
    openLibraries({named, described, hidden});
    account.links = {requestLink(u"bug"_s, u"Bug \u202Etroper"_s)};
    RequestsView* view = showPage();
    RequestFold* fold = view->fold(u"bug"_s);
    ASSERT_NE(fold, nullptr);
    // toggleOpen flips the state, so calling it on a fold that the page already opened would close
    // it and leave no rows to check.
    if (!view->open().contains(u"bug"_s))
        view->toggleOpen(u"bug"_s);
    settle();

    EXPECT_EQ(fold->text()->titleLabel()->text(), u"Bug troper"_s);
    EXPECT_EQ(fold->deleteAction().title, u"Delete “Bug troper”?"_s);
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
    EXPECT_EQ(sheet->nameField()->text(), u"Bug \u202Etroper"_s);
    EXPECT_TRUE(sheet->actions()->confirmButton()->isEnabled());
    sheet->done();
    settle();
    EXPECT_FALSE(window.center->isShowing());
    // The count goes by the start of each recorded call, so a rename of any slug would show up
    // here.
    EXPECT_EQ(account.count(u"rename"_s), 0);
    closePage(view);
}

TEST_F(RequestsPageTest, AFoldsRowFollowsItsTranscriptWhileThePageStaysOpen)
{
    // An empty seen set makes the item count as new when the page loads, and the fold then starts
    // open, which the test relies on below.
    RequestsSeen::save(defaults, {});
    const MediaRecord movie = sent(MediaKind::Recording, u"a"_s, 5, u"Sent"_s);
    openLibraries({}, {movie});
    account.links = {requestLink(u"a"_s, u"One"_s)};
    RequestsView* view = showPage();
    ASSERT_TRUE(view->open().contains(u"a"_s));
    // The row is looked up on each call, so the checks don't depend on one row or status widget
    // surviving a change. Null can mean no row or no status, which is why the row's existence is
    // asserted separately first.
    const auto status = [&]() -> QWidget* {
        MediaRow* row = view->fold(u"a"_s)->row(movie.id);
        return row ? row->statusView() : nullptr;
    };
    ASSERT_NE(view->fold(u"a"_s)->row(movie.id), nullptr);
    EXPECT_EQ(status(), nullptr);

    transcripts = Answer::Hold;
    recordings->transcribe(movie.id);
    settle();
    EXPECT_NE(qobject_cast<BusySpinner*>(status()), nullptr) << "Transcribing… while it works";
    // Guards the front() below, which must not be called on an empty container.
    ASSERT_EQ(held.size(), 1U);
    held.front().set(true);
    settle();
    // The library's own state is checked before the row's, so a failure on the next check alone
    // points to the row not following.
    EXPECT_FALSE(recordings->transcribing().contains(movie.id));
    EXPECT_EQ(status(), nullptr) << "the spinner goes when the transcript is in, with the page still open";

    transcripts = Answer::Fail;
    recordings->transcribe(movie.id);
    settle();
    // Must come before the cast: a null status would also cast to null and pass as "not a
    // spinner".
    ASSERT_NE(status(), nullptr);
    EXPECT_EQ(qobject_cast<BusySpinner*>(status()), nullptr);
    EXPECT_EQ(status()->toolTip(), u"Couldn't transcribe"_s);
    closePage(view);
}

TEST_F(RequestsPageTest, AFoldOpenedAgainShowsItsItemsAsTheyAreThen)
{
    RequestsSeen::save(defaults, {});
    QList<MediaRecord> shots;
    // Newest first here: shots.at(0) is 10 minutes old and shots.at(29) is 39.
    for (int i = 0; i < 30; ++i)
        shots.append(sent(MediaKind::Screenshot, u"a"_s, 10 + i, u"Shot %1"_s.arg(i)));
    openLibraries(shots);
    account.links = {requestLink(u"a"_s, u"One"_s)};
    RequestsView* view = showPage();
    RequestFold* fold = view->fold(u"a"_s);
    ASSERT_TRUE(view->open().contains(u"a"_s));
    // A fold may build fewer rows than its 30 items, so the number is taken from the fold instead
    // of being fixed. It has to exceed two for the item renamed below, at index 2, to have a row.
    const qsizetype made = fold->rows().size();
    ASSERT_GT(made, 2);

    view->toggleOpen(u"a"_s);  // closes: everything in it is seen now
    settle();
    // Closing drops the content and its rows, so row pointers taken earlier must not be used after
    // this. The fold itself stays and is used again.
    EXPECT_EQ(fold->openContent(), nullptr);
    EXPECT_EQ(fold->itemRows(), nullptr);
    EXPECT_TRUE(fold->rows().isEmpty());
    // While it is closed: one arrives, one goes, one is renamed.
    const MediaRecord arrived = sent(MediaKind::Screenshot, u"a"_s, 0, u"Arrived"_s);
    // applyRemote with an encoded record adds or replaces the item with that id, and with nullopt
    // removes it.
    screenshots->applyRemote(arrived.id, json::encode(arrived.toJson(), json::Format::Compact));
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
        // Compared both ways: the arrival must carry the badge and the others must not. The
        // renamed item was seen when the fold closed, and a new title doesn't make it new again.
        EXPECT_EQ(marked, row->record().id == arrived.id) << "only the arrival is new";
    }
    QStringList expected{arrived.id, shots.at(0).id};
    // Starts at 2 to skip the removed shots.at(1). If made were 10, the list would be the arrival,
    // shot 0 and shots 2 to 9, again 10 ids.
    for (int i = 2; i < made; ++i)
        expected.append(shots.at(i).id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(fold->row(renamed.id)->text()->titleLabel()->text(), u"Renamed"_s);
    EXPECT_LT(rows.first()->y(), rows.last()->y());
    closePage(view);
}


// A fold that says "new" below a long one: once the long one is closed, the fold is on screen and shows
// its rows, with the fold closing as the user sees it (it folds up), not only at once.
TEST_F(RequestsPageTest, AFoldThatSaysNewShowsItsRowsOnceTheLongOneAboveCloses)
{
    for (const bool motion : {false, true}) {
        SCOPED_TRACE(motion ? "the fold above folds up" : "the fold above closes at once");
        Motion::setEnabled(motion);
        // Repeated on each pass, since closing the flood marks its items as seen and the next pass
        // must start with none seen.
        RequestsSeen::save(defaults, {});
        QList<MediaRecord> flood;
        for (int i = 0; i < 30; ++i)
            flood.append(sent(MediaKind::Recording, u"flood"_s, i));
        // These are 40 to 42 minutes old against 0 to 29 for the flood, and their link is listed
        // second, so neither age nor list order puts them on top.
        QList<MediaRecord> visitor;
        for (int i = 0; i < 3; ++i)
            visitor.append(sent(MediaKind::Screenshot, u"visit"_s, 40 + i));
        openLibraries(visitor, flood);
        account.links = {requestLink(u"flood"_s, u"Flood"_s), requestLink(u"visit"_s, u"Visitor"_s)};
        RequestsView* view = showPage();
        RequestFold* above = view->fold(u"flood"_s);
        RequestFold* below = view->fold(u"visit"_s);
        ASSERT_TRUE(view->open().contains(u"visit"_s));
        // The starting point for the rest: the lower fold is open with three new items before
        // anything is clicked.
        ASSERT_EQ(below->state().fresh, 3);

        QTest::mouseClick(above->header(), Qt::LeftButton);
        // When the fold is animated its content goes away only at the end, so the test keeps
        // events running until it is null, for up to ten seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return above->openContent() == nullptr; }, 10000)) << "the flood never closed";
        settle();
        ASSERT_TRUE(below->isVisible());
        ASSERT_NE(below->openContent(), nullptr);
        EXPECT_EQ(below->chevron()->turn(), 1);
        // The test never toggles this fold, so its rows have to appear through the closing of the
        // one above. They are counted only now, as nothing is claimed about them while the flood
        // is open.
        ASSERT_EQ(below->rows().size(), 3) << "a fold that says new shows its rows";
        for (MediaRow* row : below->rows())
            EXPECT_TRUE(row->isVisible());
        closePage(view);
    }
}

}  // namespace
}  // namespace corvane::test
