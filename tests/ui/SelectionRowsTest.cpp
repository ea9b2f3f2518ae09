/*
 * Exercises a selection bar, a confirmation card, list rows and their text as a user would meet
 * them, through clicks, keys and menu actions. Tests that need visibility or input put the widget
 * in a Host, which shows an active window around it, then read counters that the widget's
 * callbacks raise. A delete passes through two steps: a request opens a confirmation, found with
 * Confirmation::pending, and Confirmation::answer settles it, so the counters must stay at zero in
 * between. Text tests that need no window build their objects on the stack and ask which lines a
 * given width would yield.
 */
#include "KitFixture.h"

#include "ui/BasicViews.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneButton.h"
#include "ui/ModalActions.h"
#include "ui/ModalLayer.h"
#include "ui/Rows.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTest>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// A shown, active window holding one widget, so dialogs and shortcuts behave as in the app.
struct Host {
    QWidget window;
    explicit Host(QWidget* child, int width = 700)
    {
        auto* layout = new QVBoxLayout(&window);
        // Adding the child reparents it to the window, so a widget a test made with new is
        // destroyed together with the Host. Counters captured by reference must therefore be
        // declared before the Host, so that they outlive the widget's callbacks.
        layout->addWidget(child);
        window.resize(width, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        // Activation is granted asynchronously by the window system, hence the wait. EXPECT is
        // used because ASSERT macros return from the function, which a constructor doesn't allow;
        // a failure is recorded and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// Writes each separator as "|", so that one list comparison checks the texts, their order and the
// place of the separators. Texts are the raw action texts, with any ampersand escapes still in
// them.
QStringList entries(QMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions())
        texts.append(action->isSeparator() ? u"|"_s : action->text());
    return texts;
}

}  // namespace

class SelectionBarTest : public KitTest {};

TEST_F(SelectionBarTest, TitlesUseTheSingularOnlyForExactlyOne)
{
    // Zero takes the plural as well: a rule that added the "s" only above one would give "Delete 0
    // idea?" and fail the second case.
    const struct {
        int count;
        const char* title;
    } cases[] = {{1, "Delete 1 idea?"}, {0, "Delete 0 ideas?"}, {3, "Delete 3 ideas?"}, {2, "Delete 2 ideas?"}};
    for (const auto& [count, title] : cases)
        EXPECT_EQ(SelectionBar::confirmationTitle(u"Delete"_s, count, u"idea"_s), QString::fromUtf8(title));
}

TEST_F(SelectionBarTest, SelectAllShowsOnlyWhileNotEverythingIsSelected)
{
    const struct {
        int count;
        int total;
        bool shown;
    } cases[] = {{5, 5, false}, {4, 5, true}, {1, 5, true}};
    for (const auto& [count, total, shown] : cases) {
        SCOPED_TRACE(count);
        auto* bar = new SelectionBar(count, total, u"idea"_s, u"m"_s, u"Delete"_s, std::nullopt, {});
        Host host(bar);
        // isVisible() is true only when the ancestors are shown too, so this check means something
        // only inside the Host's shown window. With 4 of 5 selected the button shows; with 5 of 5
        // nothing is left to add and it must be hidden.
        EXPECT_EQ(bar->selectAllButton()->isVisible(), shown);
        EXPECT_EQ(bar->countText(), QString::number(count) + u" selected"_s);
        EXPECT_EQ(bar->extraButton(), nullptr);
    }
}

TEST_F(SelectionBarTest, DeletesOnlyAfterTheDialogsConfirmation)
{
    int deleted = 0;
    int cleared = 0;
    // Only the second and third callbacks are counted; the first is left empty.
    auto* bar = new SelectionBar(3, 10, u"idea"_s, u"They are gone for good."_s, u"Delete"_s, std::nullopt,
                                 {{}, [&cleared] { ++cleared; }, [&deleted] { ++deleted; }});
    Host host(bar);

    // The dialog must exist as soon as click() returns, since it is looked up below without
    // running the event loop.
    bar->actionButton()->click();
    EXPECT_EQ(deleted, 0);
    QWidget* box = Confirmation::pending(bar);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete 3 ideas?"_s);
    EXPECT_EQ(box->findChild<QLabel*>(u"message"_s)->text(), u"They are gone for good."_s);
    // An in-window modal whose action is drawn destructive, not a system message box.
    EXPECT_FALSE(box->isWindow());
    EXPECT_EQ(box->findChild<ModalActions*>()->confirmButton()->style().kind, CorvaneButtonStyle::Kind::Destructive);
    Confirmation::answer(box, false);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(cleared, 0);  // cancelling leaves the selection alone
    // The bar has no pending confirmation straight after an answer, which is what lets the next
    // click open a new one.
    EXPECT_EQ(Confirmation::pending(bar), nullptr);

    // A click on the dimmed backdrop cancels too.
    bar->actionButton()->click();
    ASSERT_NE(Confirmation::pending(bar), nullptr);
    // The layer is searched for from the window, not the bar, because it covers more than the bar
    // itself.
    ModalLayer* layer = bar->window()->findChild<ModalLayer*>();
    ASSERT_NE(layer, nullptr);
    // A point two pixels in from the layer's top left corner stands for the backdrop, well away
    // from the card.
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(Confirmation::pending(bar), nullptr);
    EXPECT_EQ(deleted, 0);

    // Opening it a third time shows that neither kind of cancelling leaves the bar stuck, and that
    // a single confirmation runs the delete exactly once.
    bar->actionButton()->click();
    box = Confirmation::pending(bar);
    ASSERT_NE(box, nullptr);
    Confirmation::answer(box, true);
    EXPECT_EQ(deleted, 1);
}

TEST_F(SelectionBarTest, TheExtraMenuListsItsItemsInOrder)
{
    QStringList ran;
    // Each item appends its own name when run, so the list records which callbacks ran and how
    // often.
    ActionMenu extra{u"Move to"_s,
                     {{u"Backlog"_s, [&ran] { ran.append(u"Backlog"_s); }},
                      {u"Doing"_s, [&ran] { ran.append(u"Doing"_s); }},
                      {u"R&D"_s, [&ran] { ran.append(u"R&D"_s); }}}};
    auto* bar = new SelectionBar(2, 4, u"task"_s, {}, u"Delete"_s, extra, {});
    Host host(bar);
    ASSERT_NE(bar->extraButton(), nullptr);
    auto* menu = bar->extraButton()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // Qt reads a single ampersand in an action's text as the mark for a keyboard mnemonic. "R&D"
    // must therefore be stored as "R&&D" to be displayed with its ampersand.
    EXPECT_EQ(entries(*menu), (QStringList{u"Backlog"_s, u"Doing"_s, u"R&&D"_s}));
    // Index 1 is the second entry. A result of exactly one "Doing" rules out both a shifted
    // mapping from entries to callbacks and a callback that runs twice.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(ran, QStringList{u"Doing"_s});
}

TEST_F(SelectionBarTest, AConfirmationFromAGoneBarNeverDeletes)
{
    int deleted = 0;
    auto* bar = new SelectionBar(1, 2, u"idea"_s, {}, u"Delete"_s, std::nullopt, {{}, {}, [&deleted] { ++deleted; }});
    Host host(bar);
    bar->actionButton()->click();
    // A QPointer turns null when its object is destroyed, so the test can later ask whether the
    // box survived the bar without touching freed memory.
    QPointer<QWidget> box = Confirmation::pending(bar);
    ASSERT_FALSE(box.isNull());
    // Deleting a child detaches it from its parent and layout, so the Host doesn't delete the bar
    // a second time.
    delete bar;
    // Objects released with deleteLater() go away only when their DeferredDelete event is handled.
    // Sending those events now gives a box scheduled for deletion the chance to go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Either outcome is accepted: the box has gone with its bar, or it is still there and
    // confirming it must not reach the delete callback.
    if (box)
        Confirmation::answer(box, true);
    EXPECT_EQ(deleted, 0);
}

class ConfirmationCardTest : public KitTest {};

TEST_F(ConfirmationCardTest, ReturnConfirmsEscapeCancelsAndTheKindFollowsDestructive)
{
    for (const bool destructive : {false, true}) {
        int cancelled = 0;
        int confirmed = 0;
        auto* card = new ConfirmationCard(u"Restart?"_s, u"The recording starts over."_s, u"Restart"_s, destructive,
                                          [&cancelled] { ++cancelled; }, [&confirmed] { ++confirmed; });
        Host host(card);
        // The host window is 700 wide and its layout would stretch an ordinary widget, so this
        // shows that the card holds its own width.
        EXPECT_EQ(card->width(), 320);
        EXPECT_EQ(card->confirmButton()->style().kind,
                  destructive ? CorvaneButtonStyle::Kind::Destructive : CorvaneButtonStyle::Kind::Primary);
        // The keys go to the window rather than to the card, so the card must react without being
        // the direct target.
        QTest::keyClick(&host.window, Qt::Key_Return);
        EXPECT_EQ(confirmed, 1);
        // The card stays usable after Return, as it only reports the choice. Escape must raise the
        // cancel count alone and leave the confirm count at one.
        QTest::keyClick(&host.window, Qt::Key_Escape);
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(confirmed, 1);
    }
}

class ItemRowTest : public KitTest {};

TEST_F(ItemRowTest, BoxClusterAndClickFollowSelectionHoverAndPinning)
{
    // None means the row is given no RowSelection at all. The other two give it one and differ in
    // its second field, which says whether selecting is under way.
    enum class Mode { None, Selecting, NotSelecting };
    // All twelve combinations of mode, hover and pinning. The box shows while selecting, or on
    // hover if the row has a selection; the cluster shows on hover or when pinned, but never while
    // selecting. So a pinned, unhovered NotSelecting row has box 0 and cluster 1, and a click
    // opens it; the same row while Selecting has box 1 and cluster 0, and a click toggles it.
    const struct {
        Mode mode;
        bool hovered;
        bool pinned;
        qreal box;
        qreal cluster;
        bool toggles;
    } cases[] = {
        {Mode::None, false, false, 0, 0, false},       {Mode::None, true, false, 0, 1, false},
        {Mode::None, false, true, 0, 1, false},        {Mode::None, true, true, 0, 1, false},
        {Mode::Selecting, false, false, 1, 0, true},   {Mode::Selecting, true, false, 1, 0, true},
        {Mode::Selecting, false, true, 1, 0, true},    {Mode::Selecting, true, true, 1, 0, true},
        {Mode::NotSelecting, false, false, 0, 0, false}, {Mode::NotSelecting, true, false, 1, 1, false},
        {Mode::NotSelecting, false, true, 0, 1, false},  {Mode::NotSelecting, true, true, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " hovered " << c.hovered << " pinned " << c.pinned);
        int toggled = 0;
        int opened = 0;
        std::optional<RowSelection> selection;
        if (c.mode != Mode::None)
            selection = RowSelection{false, c.mode == Mode::Selecting, [&toggled] { ++toggled; }};
        auto* content = new ThemedLabel(u"Row"_s, Theme::Fonts::rowTitle(), Theme::Colors::textPrimary);
        auto* row = new ItemRow(selection, c.pinned, std::nullopt, [&opened] { ++opened; }, content,
                                {new RowIconButton(u"play.fill"_s, u"Play"_s, {})}, {});
        Host host(row);
        // Measured before the hover, relative to the row, to serve as the reference for the check
        // that nothing shifts.
        const int restingX = content->mapTo(row, QPoint(0, 0)).x();
        if (c.hovered)
            hover(row);
        // Opacities are compared exactly and right after the hover, so they must already be at
        // their final value and not part of the way through a fade.
        EXPECT_EQ(row->boxOpacity(), c.box);
        EXPECT_EQ(row->clusterOpacity(), c.cluster);
        EXPECT_EQ(row->cluster()->isVisible(), c.cluster > 0);
        // Without a selection the box isn't merely hidden: it doesn't exist, so callers must test
        // box() for null.
        EXPECT_EQ(row->box() != nullptr, c.mode != Mode::None);
        if (row->box())
            EXPECT_EQ(row->box()->isVisible(), c.box > 0);
        // Hidden parts keep their space: the content stays put.
        QCoreApplication::processEvents();
        // Pending layout requests have been handled by now, so a part that gave up its space when
        // hidden would have moved the content.
        EXPECT_EQ(content->mapTo(row, QPoint(0, 0)).x(), restingX);

        // The middle of the row lies away from the box and the buttons, so this measures what the
        // row as a whole does with a click.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
        EXPECT_EQ(toggled, c.toggles ? 1 : 0);
        EXPECT_EQ(opened, c.toggles ? 0 : 1);
    }
}

TEST_F(ItemRowTest, ClicksJustOutsideTheTickStillToggle)
{
    int toggled = 0;
    int opened = 0;
    // Selecting is off here, so a click elsewhere on the row would open it. A toggle can then come
    // only from the area around the tick.
    auto* row = new ItemRow(RowSelection{false, false, [&toggled] { ++toggled; }}, false, std::nullopt,
                            [&opened] { ++opened; }, new QWidget(), {}, {});
    Host host(row);
    // With selecting off the box appears only on hover, so it has to be brought out before its
    // geometry is used.
    hover(row);
    ASSERT_TRUE(row->box()->isVisible());
    EXPECT_EQ(row->box()->size(), QSize(16, 16));
    const QRect box = row->box()->geometry();
    // Three pixels left of the box's edge at mid-height: a near miss that must count as a hit on
    // the tick.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(box.left() - 3, box.center().y()));
    EXPECT_EQ(toggled, 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(row->box()->toolTip(), u"Select"_s);
    // Replaces the selection on the existing row. The first field is the selected state, and the
    // tooltip and symbol must follow it without the row being rebuilt.
    row->setSelection(RowSelection{true, true, {}});
    EXPECT_EQ(row->box()->toolTip(), u"Deselect"_s);
    EXPECT_EQ(row->box()->symbol(), u"checkmark.square.fill"_s);
    EXPECT_TRUE(row->isSelected());
}

TEST_F(ItemRowTest, TheMenuEndsWithAConfirmedDeleteOnlyWhenGiven)
{
    const MenuEntries pageEntries = [](QMenu& menu) {
        menu.addAction(u"Copy"_s);
        menu.addAction(u"Retry"_s);
    };
    // This row never gets a parent, so the test deletes it itself. Filling a menu needs no shown
    // window.
    auto* plain = new ItemRow(std::nullopt, false, std::nullopt, {}, new QWidget(), {}, pageEntries);
    QMenu withoutDelete;
    plain->menu()->fill(withoutDelete);
    EXPECT_EQ(entries(withoutDelete), (QStringList{u"Copy"_s, u"Retry"_s}));
    delete plain;

    int performed = 0;
    auto* row = new ItemRow(std::nullopt, false,
                            DeleteAction{u"Delete this idea?"_s, u"This can't be undone."_s, [&performed] { ++performed; }},
                            {}, new QWidget(), {}, pageEntries);
    Host host(row);
    QMenu menu;
    row->menu()->fill(menu);
    // The separator belongs to the delete entry: it appears with a DeleteAction, and the plain row
    // above ends at "Retry".
    EXPECT_EQ(entries(menu), (QStringList{u"Copy"_s, u"Retry"_s, u"|"_s, u"Delete"_s}));
    EXPECT_EQ(row->menu()->toolTip(), u"More"_s);

    // Triggering the entry must only ask. The action itself runs after a positive answer.
    menu.actions().last()->trigger();
    QWidget* box = Confirmation::pending(row);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete this idea?"_s);
    Confirmation::answer(box, false);
    EXPECT_EQ(performed, 0);
    EXPECT_EQ(Confirmation::pending(row), nullptr);

    // requestDelete() takes the same route as the menu entry, so it too leaves a pending
    // confirmation instead of deleting.
    row->requestDelete();
    Confirmation::answer(Confirmation::pending(row), true);
    EXPECT_EQ(performed, 1);
}

class RowTextTest : public KitTest {};

TEST_F(RowTextTest, ShowsTheHitInPlaceOfThePreviewAndOmitsEmptyLines)
{
    const SearchQuery query{u"tea"_s};
    RowText withHit(u"Title"_s, std::nullopt, u"The preview"_s, 2, query.highlighted(u"Green tea at noon"_s), u"10:04"_s);
    ASSERT_NE(withHit.secondLine(), nullptr);
    EXPECT_EQ(withHit.secondLine()->text(), u"Green tea at noon"_s);

    // An empty preview or meta text counts as none and creates no widget, so both accessors return
    // null.
    RowText emptyPreview(u"Title"_s, std::nullopt, u""_s, 2, std::nullopt, u""_s);
    EXPECT_EQ(emptyPreview.secondLine(), nullptr);
    EXPECT_EQ(emptyPreview.metaLabel(), nullptr);
    ASSERT_NE(emptyPreview.titleLabel(), nullptr);

    // Title and badge follow a different rule from preview and meta: what counts is whether the
    // optional holds a value, even an empty string.
    RowText emptyTitle(u""_s, u""_s, std::nullopt, 2, std::nullopt, u"meta"_s);
    ASSERT_NE(emptyTitle.titleLabel(), nullptr);  // present but empty still makes its text
    EXPECT_NE(emptyTitle.findChild<Badge*>(), nullptr);
    ASSERT_NE(emptyTitle.metaLabel(), nullptr);
}

TEST_F(RowTextTest, AnotherHitChangesTheSecondLineInPlace)
{
    RowText row(u"Title"_s, std::nullopt, u"The preview"_s, 2, SearchQuery{u"tea"_s}.highlighted(u"Green tea"_s), u""_s);
    // Kept to prove that later hits reuse this very object rather than replacing it.
    ClampedText* second = row.secondLine();
    ASSERT_NE(second, nullptr);

    // "tea" and "te" match in the same plain text and differ only in the highlighted range, so an
    // update that compared the text alone would miss this change.
    const StyledText wider = SearchQuery{u"te"_s}.highlighted(u"Green tea"_s);
    EXPECT_TRUE(row.setHit(wider));
    EXPECT_EQ(row.secondLine(), second);
    EXPECT_EQ(second->styledText(), wider);

    const StyledText other = SearchQuery{u"green"_s}.highlighted(u"Green apples, then a long walk"_s);
    EXPECT_TRUE(row.setHit(other));
    EXPECT_EQ(second->styledText(), other);
    EXPECT_EQ(second->lines(400), QStringList{u"Green apples, then a long walk"_s});  // not the old text's lines

    EXPECT_TRUE(row.setHit(std::nullopt));  // no hit: the preview again
    EXPECT_EQ(second->styledText(), (StyledText{u"The preview"_s, {}}));

    // Without a preview, a second line would have to come or go: the row is made again instead.
    RowText bare(u"Title"_s, std::nullopt, std::nullopt, 2, std::nullopt, u""_s);
    // setHit() returns false when the change can't be made in place. Here a second line would have
    // to be added; clearing a hit that isn't there needs no change, so the next call returns true.
    EXPECT_FALSE(bare.setHit(SearchQuery{u"tea"_s}.highlighted(u"tea"_s)));
    EXPECT_TRUE(bare.setHit(std::nullopt));
    RowText hitOnly(u"Title"_s, std::nullopt, std::nullopt, 2, SearchQuery{u"tea"_s}.highlighted(u"tea"_s), u""_s);
    // The reverse case: the hit is the only source of the second line, and removing it would leave
    // nothing to show there.
    EXPECT_FALSE(hitOnly.setHit(std::nullopt));
}

TEST_F(RowTextTest, AnUntitledRowShowsItsPreviewAsTheMainText)
{
    RowText untitled(std::nullopt, std::nullopt, u"Remember the milk"_s, 3, std::nullopt, u""_s);
    EXPECT_EQ(untitled.titleLabel(), nullptr);
    ClampedText* preview = untitled.secondLine();
    ASSERT_NE(preview, nullptr);
    // Without a title the preview takes the title's size but keeps normal weight, and gets 2 of
    // line spacing. Under a title it falls back to the body size with no extra spacing, as checked
    // below.
    EXPECT_EQ(preview->font().pointSizeF(), Theme::Fonts::rowTitle().pointSizeF());
    EXPECT_EQ(preview->font().weight(), QFont::Normal);
    EXPECT_EQ(preview->lineSpacing(), 2);
    EXPECT_EQ(preview->maximumLines(), 3);

    RowText titled(u"Groceries"_s, std::nullopt, u"Remember the milk"_s, 2, std::nullopt, u""_s);
    EXPECT_EQ(titled.secondLine()->font().pointSizeF(), Theme::Fonts::body().pointSizeF());
    EXPECT_EQ(titled.secondLine()->lineSpacing(), 0);
}

TEST_F(RowTextTest, RecordTextWithMarkupIsShownLiterally)
{
    // Holds a tag, an image and an entity. A QLabel left to detect the format could take this for
    // rich text, so the labels must be set to plain text explicitly.
    const QString markup = u"<b>bold</b> <img src=x> &amp;"_s;
    RowText row(markup, std::nullopt, markup, 2, std::nullopt, markup);
    EXPECT_EQ(row.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.titleLabel()->text(), markup);
    EXPECT_EQ(row.metaLabel()->textFormat(), Qt::PlainText);
    // At a width of 2000 nothing is cut off, so the joined lines must give back the whole string.
    EXPECT_EQ(row.secondLine()->lines(2000).join(QString()), markup);
}

// A title wider than its row ends in an ellipsis instead of being clipped mid-letter; the label keeps
// the whole title, and one that fits is shown as it is.
TEST_F(RowTextTest, ALongTitleEndsInAnEllipsis)
{
    const QString title = u"Plan the offsite: venue, agenda and the travel budget review"_s;
    // The same title is tried in a window too narrow for it and in one with room to spare.
    for (const auto& [width, elided] : {std::pair{220, true}, std::pair{900, false}}) {
        SCOPED_TRACE(width);
        auto* row = new RowText(title, std::nullopt, std::nullopt, 2, std::nullopt, u""_s);
        Host host(row, width);
        auto* label = qobject_cast<ThemedLabel*>(row->titleLabel());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), title);
        const QString shown = label->shownText();
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), elided) << shown.toStdString();
        // An ellipsis alone isn't enough: the shortened text, measured in the label's own font,
        // must also fit the space inside the label.
        EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(shown), label->contentsRect().width());
    }
}

TEST_F(RowTextTest, TextsAlikeButForTheirFontOrLineLimitBreakOnTheirOwn)
{
    // Lines laid out once are shared between texts: only a text with the same font and limit may
    // take them.
    const QString longText = QString(u"word "_s).repeated(60);
    const QFont large = Theme::systemFont(26, QFont::Normal);
    // Laid out first, so that its lines are available for sharing when the later texts ask for the
    // same words at the same width.
    ClampedText first(StyledText{longText, {}}, Theme::Fonts::body(), Theme::Colors::textSecondary, 4);
    const QStringList firstLines = first.lines(300);
    ASSERT_EQ(firstLines.size(), 4);
    struct Case {
        const char* name;
        QFont font;
        int maximumLines;
    };
    // Each case changes one property and keeps the rest, so a failure names the property that
    // sharing overlooked.
    const Case cases[] = {{"larger font", large, 4}, {"fewer lines", Theme::Fonts::body(), 2}};
    for (const Case& alike : cases) {
        SCOPED_TRACE(alike.name);
        ClampedText other(StyledText{longText, {}}, alike.font, Theme::Colors::textSecondary, alike.maximumLines);
        const QStringList lines = other.lines(300);
        EXPECT_EQ(lines.size(), alike.maximumLines);
        EXPECT_NE(lines, firstLines);
        EXPECT_TRUE(lines.last().endsWith(u'\u2026'));
    }
    ClampedText same(StyledText{longText, {}}, Theme::Fonts::body(), Theme::Colors::textSecondary, 4);
    EXPECT_EQ(same.lines(300), firstLines);
    // A font set afterwards lays the text out anew.
    same.setFont(large);
    // The first line is enough to compare: larger letters fit fewer words into 300 pixels,
    // whatever happens at the line limit.
    EXPECT_NE(same.lines(300).first(), firstLines.first());
}

TEST_F(RowTextTest, APreviewStopsAtItsLineLimitWithAnEllipsis)
{
    const QString longText = QString(u"word "_s).repeated(200);
    ClampedText text(StyledText{longText, {}}, Theme::Fonts::body(), Theme::Colors::textSecondary, 2);
    const QStringList lines = text.lines(200);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(u'\u2026'));
    // Asked of the same object after the narrow width, so lines kept from the first call must not
    // be returned for the second. All 200 words now fit on one line.
    const QStringList shortLines = text.lines(100000);
    EXPECT_EQ(shortLines.size(), 1);
}
