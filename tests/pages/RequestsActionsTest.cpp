// What the requests page's actions do: selecting and deleting links and items, copying a link, and the
// request and rename sheets.
#include "RequestsPageTesting.h"

#include "backend/LinkCopy.h"
#include "pages/RequestFold.h"
#include "pages/RequestSheet.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/ModalActions.h"
#include "ui/SelectionControls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// One selection bar serves two kinds of selection. Choosing one kind clears the other, and select
// all follows whichever kind is in force. Search and folding only hide things: what was chosen
// stays chosen and is deleted with the rest.
TEST_F(RequestsPageTest, LinkAndItemSelectionsExcludeEachOtherAndSelectAllTakesWhatIsListed)
{
    // An empty seen record is saved before the page is shown. The folds that hold items, a and b,
    // then start open, while c has none and stays closed. Select all on items depends on that open
    // state further down.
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
    // Select all replaces the selection instead of adding to it: c was selected but is hidden by
    // the search, so the result is {a}, not {a, c}.
    view->selectAll();
    EXPECT_EQ(view->linkSelection(), QSet<QString>{u"a"_s}) << "select all takes the listed links";

    view->setSearch(u"alpha"_s);
    view->toggleItemSelection(a1.id);
    EXPECT_TRUE(view->linkSelection().isEmpty());
    // With an item chosen, the same call now takes items, and from both libraries: a1 is a
    // screenshot, a2 a recording. b1 stays out because the search does not list Beta.
    view->selectAll();
    EXPECT_EQ(view->itemSelection(), (QSet<QString>{a1.id, a2.id})) << "the items of open, listed folds";

    view->setSearch(QString());
    // Needed before the toggles: a1 is still selected from the step above, so toggling it again
    // would take it out.
    view->clearSelection();
    view->toggleItemSelection(b1.id);
    view->toggleItemSelection(a1.id);
    view->setSearch(u"alpha"_s);  // hides b1
    view->toggleOpen(u"a"_s);     // hides a1
    EXPECT_EQ(view->selectionBar()->count(), 2) << "hidden items are still counted";
    EXPECT_TRUE(view->visibleItems().isEmpty());

    // Deleting goes by the selection, not by what is visible, so b1 and a1 go although neither is
    // on screen. a2 was not selected again after the clearing, so its recording has to remain.
    view->deleteSelection();
    settle();
    EXPECT_TRUE(screenshots->records().isEmpty()) << "both hidden items went";
    EXPECT_EQ(trashed().size(), 2) << "fetched from the account into the trash";
    EXPECT_EQ(recordings->syncIDs(), QStringList{a2.id});
    EXPECT_EQ(view->selectionBar(), nullptr);
    closePage(view);
}

// The copied state is timed from the first copy: 1000 ms, a second copy, then 500 ms more make
// 1500 ms, and the state ends. Had the second copy restarted the time, it would last until 2500 ms
// and the checks after it would fail.
TEST_F(RequestsPageTest, CopyingPutsExactlyTheLinkOnTheClipboardForOnePointFiveSeconds)
{
    openLibraries();
    account.links = {requestLink(u"k3y_-A"_s, u"Bug"_s)};
    RequestsView* view = showPage();
    RequestFold* fold = view->fold(u"k3y_-A"_s);
    fold->copy();
    // The slug mixes cases and holds both "_" and "-", so any escaping or change of case on the
    // way to the clipboard would show here.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://site.test/r/k3y_-A"_s);
    EXPECT_EQ(fold->copyButton()->symbol(), u"checkmark"_s);
    EXPECT_TRUE(fold->actions()->isVisibleTo(fold)) << "shown while copied, pointer or not";
    clock.advance(std::chrono::milliseconds(1000));
    fold->copy();  // does not prolong the first
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(fold->copied());
    EXPECT_EQ(fold->copyButton()->symbol(), u"link"_s);
    closePage(view);
}

// One sheet is taken through a blank name, a failed try and a successful one. The fake account
// records every call, failed ones too, so the counts show that nothing was sent twice.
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
    // Return submits without going through the button, so the disabled button alone would not stop
    // a blank name.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(account.count(u"create"_s), 0);

    account.failCreate = true;
    sheet->nameField()->setText(u"  Checkout bug "_s);
    EXPECT_TRUE(create->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(sheet->error());
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->errorLabel()->text(), u"Couldn't create the link. Check your connection and try again."_s);

    account.failCreate = false;
    // The reload after the link is made is held unanswered, so the confirmation and the copied
    // link are checked before the new list has come in.
    account.holdLists = true;
    // Taken here so that lists read earlier, when the page came up, do not count towards the one
    // reload.
    const qsizetype listsBefore = account.count(u"list"_s);
    account.createGate.emplace();
    (void)sheet->create();
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);  // a second Return while the first runs
    EXPECT_EQ(sheet->actions()->confirmButton()->text(), u"Creating…"_s);
    EXPECT_FALSE(sheet->actions()->confirmButton()->isEnabled());
    account.createGate->set(true);
    settle();
    EXPECT_EQ(account.count(u"create"_s), 2) << "one failed, one made";
    // The field was not filled in again after the failure: the name typed then was kept, and it
    // goes out trimmed.
    EXPECT_EQ(account.calls.filter(u"create "_s).last(), u"create Checkout bug"_s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://site.test/r/made1"_s);
    EXPECT_FALSE(sheet->error());
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->confirmation()->text(),
              u"The link is copied. Send it to anyone: what they send shows up in Requests, under “Checkout bug”."_s);
    EXPECT_EQ(sheet->linkLabel()->text(), u"http://site.test/r/made1"_s);
    EXPECT_EQ(account.count(u"list"_s) - listsBefore, 1) << "exactly one reload";
    // The newest held list is the reload. Once it is answered, the page has a fold for made1.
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
    // A known text on the clipboard, so that a late link copied by mistake would be noticed.
    clipboard->setText(u"before"_s);
    // A new form, named, its first try held by the account.
    const auto start = [&](const QString& title) {
        view->presentRequestSheet();
        settle();
        auto* sheet = shown<RequestSheet>();
        EXPECT_NE(sheet, nullptr);
        // The gate must be in place before create() is called, or the account would answer at
        // once.
        account.createGate.emplace();
        // A fatal assertion cannot be used in a lambda that returns a value, so a missing sheet is
        // only skipped here and each caller asserts on the result.
        if (sheet) {
            sheet->nameField()->setText(title);
            (void)sheet->create();
        }
        return sheet;
    };

    RequestSheet* sheet = start(u"Checkout bug"_s);
    ASSERT_NE(sheet, nullptr);
    // Both sides of the limit: 1 ms before the deadline the form still waits, and the next
    // millisecond ends the wait.
    clock.advance(LinkCopy::deadline - std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(sheet->actions()->confirmButton()->text(), u"Creating…"_s);
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_FALSE(sheet->working());
    ASSERT_TRUE(sheet->error());
    EXPECT_TRUE(sheet->errorLabel()->text().startsWith(u"No answer from your account yet."_s));
    EXPECT_TRUE(sheet->actions()->confirmButton()->isEnabled()) << "it can be tried again";
    // Reaching the deadline ended the form's wait, not the account's call, which can still finish
    // and make the link.
    account.createGate->set(true);  // the account answers late
    settle();
    EXPECT_EQ(clipboard->text(), u"before"_s);
    ASSERT_TRUE(sheet->link()) << "the late link is shown";
    EXPECT_FALSE(sheet->copied());
    settle();
    EXPECT_EQ(account.links.size(), 1u);
    EXPECT_NE(view->fold(sheet->link()->fileName()), nullptr) << "listed once made";
    // The first form is closed, so the next one starts anew with a slug of its own.
    sheet->doneButton()->click();
    settle();

    // Tried again before the late answer: the same link, still one, copied when the try answers in time.
    sheet = start(u"Onboarding"_s);
    ASSERT_NE(sheet, nullptr);
    clock.advance(LinkCopy::deadline);
    settle();
    ASSERT_TRUE(sheet->error());
    account.createGate.emplace();  // the first try stays held; the second is answered
    (void)sheet->create();
    // Checked without settling first: the text is already gone when create() returns.
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet)) << "the text goes as the next try starts";
    account.createGate->set(true);
    settle();
    ASSERT_TRUE(sheet->link());
    EXPECT_TRUE(sheet->copied());
    EXPECT_EQ(clipboard->text(), sheet->link()->toString(QUrl::FullyEncoded));
    // Three calls in all: index 0 is the first form's, 1 and 2 are the two tries of the second.
    // Equal slugs at 1 and 2 are why three calls leave only two links.
    ASSERT_EQ(account.createdSlugs.size(), 3);
    EXPECT_EQ(account.createdSlugs.at(1), account.createdSlugs.at(2)) << "both tries of one form, one slug";
    EXPECT_EQ(sheet->link()->fileName(), account.createdSlugs.at(2));
    EXPECT_EQ(account.links.size(), 2u);
    account.createGate.reset();
    closePage(view);
}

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
    // Called directly, past the disabled button, so done() itself has to refuse a blank title.
    sheet->done();
    EXPECT_TRUE(fold->isRenaming()) << "a blank title keeps the sheet open";
    sheet->nameField()->setText(u"  Landing page  "_s);
    sheet->done();
    settle();
    EXPECT_FALSE(window.center->isShowing());
    EXPECT_TRUE(account.calls.contains(u"rename a Landing page"_s));
    // The fold is looked up again by its slug, so the check does not rest on the pointer taken
    // before the rename.
    ASSERT_NE(view->fold(u"a"_s), nullptr);
    EXPECT_EQ(view->fold(u"a"_s)->text()->titleLabel()->text(), u"Landing page"_s);
    closePage(view);
}

}  // namespace
}  // namespace corvane::test
