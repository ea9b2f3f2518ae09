/*
 * Drives the real tasks page in a window, over a store in a temporary folder with fake services
 * and a manual clock. Tests seed the store, act through widgets or the view model, let the event
 * loop settle, then check which widgets exist, where they stand and what reached the store. Much
 * of it is about widget identity: pointers taken before a change are compared afterwards to show
 * which cards and rows were kept, remade or not yet made. Two tests also save images for both
 * appearances. Animations are off unless a test turns them on.
 */
#include "pages/TaskCard.h"
#include "pages/TaskDetailView.h"
#include "pages/PageSupport.h"
#include "ui/DetailPage.h"
#include "pages/TaskRow.h"
#include "pages/TaskSheet.h"
#include "pages/TasksView.h"

#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/FakeRecordTitler.h"
#include "support/FakeSyncEngine.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/ListPage.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Motion.h"
#include "ui/SelectionControls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// Paints a backdrop that matches the appearance, so the saved images do not show the page on the
// platform's default window colour.
class TasksWindow final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), appearanceOf(this) == Appearance::Dark ? QColor(30, 30, 32) : QColor(236, 236, 238));
    }
};

// The window is declared after the store, defaults and clock, so it is destroyed before them and
// takes the view, which uses all three, with it. The raw pointers at the end own nothing.
class TasksViewTest : public ::testing::Test {
protected:
    TasksViewTest()
        : defaults(root.filePath(u"defaults.json"_s)),
          store(root.filePath(u"Corvane"_s), VoiceStoreServices{sync, transcriber, &titler, &clock})
    {
        // With motion off, changes take effect without an animation to wait for. The setting is
        // static and outlives the fixture, which is why the destructor turns it on again.
        Motion::setEnabled(false);
        window.resize(1300, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new TasksView(store, defaults, clock, {u"Left Alt"_s, u"Left Shift"_s, u"W"_s}, u"ministral8b"_s);
        layout->addWidget(view);
        center = new ModalCenter(&window);
        new ModalLayer(center, &window);
    }
    ~TasksViewTest() override { Motion::setEnabled(true); }

    void show()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }
    static void settle()
    {
        // Handling an event can post further ones, such as a layout request after a widget is
        // made, so a single pass may not be enough.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }
    // The card or row shown for the task, if one is made.
    QWidget* itemOf(const QString& id) const
    {
        // Searches the content that is current at the time of the call, so the result is only good
        // until the content is remade. Null means that no item has been made for the task, which
        // is normal for one far down a long page.
        for (auto* card : view->content()->findChildren<TaskCard*>())
            if (card->id() == id)
                return card;
        for (auto* row : view->content()->findChildren<TaskRow*>())
            if (row->id() == id)
                return row;
        return nullptr;
    }
    QString put(const QString& title, const QString& text, TaskStatus status, double rank, qint64 movedSecondsAgo = 0)
    {
        const QString id = json::newIdentifier();
        // The move time goes into all three date fields. Tests use it to put a finished task
        // inside or outside the board's window for Done.
        const QDateTime moved = clock.now().addSecs(-movedSecondsAgo);
        TaskRecord record{id, moved, moved, title, text, std::nullopt, status, rank, moved};
        store.applyRemote(id, json::encode(*record.toJson(), json::Format::Compact));
        return id;
    }

    QTemporaryDir root;
    FakeSyncEngine sync;
    FakeClipTranscriber transcriber;
    FakeRecordTitler titler;
    ManualClock clock{QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC)};
    Defaults defaults;
    TaskStore store;
    TasksWindow window;
    TasksView* view = nullptr;
    ModalCenter* center = nullptr;
};

}  // namespace

TEST_F(TasksViewTest, ContentFollowsTheStoreTheSearchAndTheRememberedLayout)
{
    show();
    // With no tasks at all the empty state wins over the search; the no-matches text needs at
    // least one task to search in.
    view->header()->setSearch(u"zzz"_s);
    EXPECT_TRUE(qobject_cast<EmptyState*>(view->content()));
    put(u"Call Ana"_s, {}, TaskStatus::Backlog, 1);
    view->header()->setSearch(u" zzz "_s);
    auto* none = qobject_cast<NoMatches*>(view->content());
    ASSERT_TRUE(none);
    // The message quotes the search as typed, with its spaces.
    EXPECT_EQ(none->text(), NoMatches::text(u"tasks"_s, u" zzz "_s));
    view->header()->setSearch({});
    settle();
    // Each status has its header even though only Backlog holds a task.
    EXPECT_EQ(view->content()->findChildren<TaskGroupHeader*>().size(), 3);

    view->layoutButton(TasksLayout::Board)->click();
    EXPECT_EQ(defaults.string(TasksViewModel::viewKey), u"board"_s);
    // Checked without settling: the click has already written the preference and swapped the
    // content.
    EXPECT_EQ(view->content()->findChildren<TaskBoardColumn*>().size(), 3);
    // A value applied from the account shows at once.
    defaults.set(TasksViewModel::viewKey, u"list"_s);
    EXPECT_TRUE(view->layoutButton(TasksLayout::List)->isChecked());
    EXPECT_EQ(view->content()->findChildren<TaskBoardColumn*>().size(), 0);
}

TEST_F(TasksViewTest, MoveToFromTheBarAndTheSheetSaveThroughThePage)
{
    const QString a = put(u"A"_s, {}, TaskStatus::Backlog, 2);
    const QString b = put(u"B"_s, {}, TaskStatus::Doing, 1);
    show();
    view->model().toggle(a);
    view->model().toggle(b);
    settle();
    // The bar exists only while something is selected. The move below clears the selection, and
    // the bar goes with it.
    ASSERT_TRUE(view->selectionBar());
    ASSERT_TRUE(view->selectionBar()->extraButton());
    view->model().moveSelection(TaskStatus::Done);
    settle();
    EXPECT_FALSE(view->selectionBar());
    EXPECT_EQ(store.records(TaskStatus::Done).size(), 2);

    view->setCreating(true);
    settle();
    // The sheet is not a child of the page's content; it has to be fetched from the modal center,
    // which shows it.
    auto* sheet = qobject_cast<NewTaskSheet*>(center->content());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(center->width(), 460);
    sheet->titleField()->setText(u"Ship"_s);
    sheet->add(false);
    settle();
    // Adding has to end both states, the modal being shown and the page's own creating flag.
    EXPECT_FALSE(center->isShowing());
    EXPECT_FALSE(view->creating());
    EXPECT_EQ(store.records().first().title, u"Ship"_s);
}

TEST_F(TasksViewTest, RendersTheListAndTheBoardInBothAppearances)
{
    const QDir renders(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    // Making "." inside the directory creates the directory itself with its missing parents. The
    // images are not compared with anything; the test only needs them to be saved.
    ASSERT_TRUE(renders.mkpath(u"."_s));
    put(u"Plan the offsite"_s, u"Venue, agenda and the travel budget for twelve people"_s, TaskStatus::Backlog, 2);
    const QString selected = put(u"Renew the domain"_s, {}, TaskStatus::Backlog, 1);
    put(u"Send the proposal to Dact"_s, u"Include the revised timeline"_s, TaskStatus::Doing, 1);
    put(u"Ship the release notes"_s, {}, TaskStatus::Done, 2, 3600);
    // Nine days old, so beyond the board's window for Done, while the task finished an hour ago is
    // within it.
    put(u"Old retro notes"_s, {}, TaskStatus::Done, 1, 9 * 86400);
    for (const auto& [appearance, suffix] : {std::pair{Appearance::Light, u"light"_s}, std::pair{Appearance::Dark, u"dark"_s}}) {
        setAppearance(&window, appearance);
        show();
        defaults.set(TasksViewModel::viewKey, u"list"_s);
        settle();
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"tasks-list-"_s + suffix + u".png"_s)));
        defaults.set(TasksViewModel::viewKey, u"board"_s);
        // Selected for the board image only, and cleared again below so the list image of the next
        // round starts without a selection.
        view->model().toggle(selected);
        settle();
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"tasks-board-"_s + suffix + u".png"_s)));
        view->model().clearSelection();
        // A narrow window: the intro sentence wraps instead of widening the page.
        window.resize(760, 700);
        settle();
        EXPECT_LE(view->page()->column()->width(), view->page()->viewport()->width());
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"tasks-narrow-"_s + suffix + u".png"_s)));
        // The same window serves the second appearance, so it has to get its full width back
        // first.
        window.resize(1300, 700);
    }
}

TEST(TaskDetailNeighbor, StepsWithinTheIdsOnly)
{
    const QStringList ids{u"A"_s, u"B"_s, u"C"_s};
    // Stepping does not wrap around at either end, and an id that is not in the list has no
    // neighbour in any direction.
    const struct {
        QStringList ids;
        QString id;
        int offset;
        std::optional<QString> expected;
    } cases[] = {
        {ids, u"A"_s, -1, std::nullopt}, {ids, u"A"_s, 1, u"B"_s}, {ids, u"C"_s, 1, std::nullopt},
        {ids, u"C"_s, -1, u"B"_s},       {ids, u"X"_s, 1, std::nullopt}, {{u"A"_s}, u"A"_s, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskDetailView::neighbor(c.ids, c.id, c.offset), c.expected) << c.id.toStdString() << c.offset;
}

TEST_F(TasksViewTest, TheDetailEditsStepsAndReturnsWhenItsTaskGoes)
{
    const QString top = put(u"Top"_s, {}, TaskStatus::Doing, 3);
    // Ranked between the other two so that both step buttons have somewhere to go. Its placeholder
    // title is what makes the request for a title below possible.
    const QString middle = put(u"New task"_s, u"call Ana about the offer"_s, TaskStatus::Doing, 2);
    put(u"Bottom"_s, {}, TaskStatus::Doing, 1);
    const QString spoken = put(u"Spoken"_s, {}, TaskStatus::Backlog, 1);
    show();
    view->setOpenID(middle);
    settle();
    TaskDetailView* detail = view->detail();
    ASSERT_TRUE(detail);
    EXPECT_FALSE(view->page()->isVisible());
    EXPECT_TRUE(detail->page()->previousButton()->isEnabled());
    EXPECT_TRUE(detail->page()->nextButton()->isEnabled());
    EXPECT_FALSE(detail->placeholder()->isVisible());
    EXPECT_FALSE(detail->playButton()->isEnabled());  // typed: no audio
    // Dated as the dictation and idea details are; typed, it has no duration.
    EXPECT_EQ(TaskDetailView::subtitle(store, *store.record(middle)), page::dateAndTime(store.record(middle)->date));

    // Stepping away asks for the title of the task left behind.
    const std::size_t asked = titler.requests.size();
    detail->page()->previousButton()->click();
    settle();
    ASSERT_TRUE(view->detail());
    EXPECT_EQ(view->detail()->id(), top);
    EXPECT_EQ(titler.requests.size(), asked + 1);

    // Typing goes to the store; a status change puts the task on top of its new status.
    detail = view->detail();
    detail->detailsEditor()->setPlainText(u"Agenda"_s);
    // Read without settling: an edit reaches the store within the call that makes it.
    EXPECT_EQ(store.record(top)->text, u"Agenda"_s);
    detail->page()->titleField()->setFocus();
    QTest::keyClicks(detail->page()->titleField(), u" task"_s);
    EXPECT_EQ(store.record(top)->title, u"Top task"_s);
    store.move({top}, TaskStatus::Backlog, std::nullopt, false);
    settle();
    EXPECT_EQ(store.records(TaskStatus::Backlog).first().id, top);
    // The neighbours now come from Backlog, where the task stands first and "Spoken" follows it.
    EXPECT_FALSE(detail->page()->previousButton()->isEnabled());
    EXPECT_TRUE(detail->page()->nextButton()->isEnabled());
    EXPECT_EQ(detail->picker()->status(), TaskStatus::Backlog);
    (void)spoken;

    // Deleted elsewhere: back to the page.
    store.deleteRecords({top});
    settle();
    EXPECT_FALSE(view->detail());
    EXPECT_TRUE(view->page()->isVisible());
}

// The detail's title field shows a long title whole, so an edit never saves it cut short.
TEST_F(TasksViewTest, TheDetailKeepsAVeryLongTitleWhole)
{
    // Far beyond the 32767 characters a QLineEdit holds by default, so a field left at that limit
    // would cut the title and the next keystroke would save the cut version.
    const QString title(100000, u'y');
    const QString id = put(title, {}, TaskStatus::Doing, 1);
    show();
    view->setOpenID(id);
    settle();
    ASSERT_TRUE(view->detail());
    QLineEdit* field = view->detail()->page()->titleField();
    EXPECT_EQ(field->text(), title);
    field->setFocus();
    // Moves the cursor to the end without selecting, so the typed character is added and does not
    // replace text.
    field->end(false);
    QTest::keyClicks(field, u"!"_s);
    EXPECT_EQ(store.record(id)->title, title + u'!');
}

TEST_F(TasksViewTest, TheDetailRendersInBothAppearances)
{
    const QDir renders(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    const QString id = put(u"Send the proposal to Dact"_s, u"Include the revised timeline and the pricing table."_s,
                           TaskStatus::Doing, 1);
    // Ranked just below the other task, so the next button leads to it and the detail is also
    // rendered without details.
    put(u"Empty details"_s, {}, TaskStatus::Doing, 0.5);
    for (const auto& [appearance, suffix] : {std::pair{Appearance::Light, u"light"_s}, std::pair{Appearance::Dark, u"dark"_s}}) {
        setAppearance(&window, appearance);
        show();
        view->setOpenID(id);
        settle();
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"task-detail-"_s + suffix + u".png"_s)));
        view->detail()->page()->nextButton()->click();
        settle();
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"task-detail-empty-"_s + suffix + u".png"_s)));
        // Closes the detail, so the second appearance opens it again from the page.
        view->setOpenID(std::nullopt);
        settle();
    }
}

TEST_F(TasksViewTest, LongBoardsAndListsMakeWhatIsNearAndASelectionTouchesOnlyItsItems)
{
    QStringList ids;
    // Even numbers go to Doing and odd ones to Backlog, with falling ranks. So ids.first() heads
    // Doing, ids.at(1) heads Backlog and ids.last(), number 79, ends Backlog.
    for (int i = 0; i < 80; ++i)
        ids << put(u"Task %1"_s.arg(i), {}, i % 2 ? TaskStatus::Backlog : TaskStatus::Doing, 80 - i);
    for (const QString& layout : {u"board"_s, u"list"_s}) {
        SCOPED_TRACE(layout.toStdString());
        // The previous layout left the page scrolled down. Starting at the top is what keeps the
        // last task's item from being made straight away.
        view->page()->verticalScrollBar()->setValue(0);
        defaults.set(TasksViewModel::viewKey, layout);
        show();
        QWidget* content = view->content();
        // Works for both layouts, but the item must already exist: the row cast is dereferenced
        // without a check.
        const auto ticked = [&](const QString& id) {
            QWidget* item = itemOf(id);
            if (auto* card = qobject_cast<TaskCard*>(item))
                return card->box()->isSelected();
            return qobject_cast<TaskRow*>(item)->row()->box()->isSelected();
        };
        const auto boxShown = [&](const QString& id) {
            QWidget* item = itemOf(id);
            if (auto* card = qobject_cast<TaskCard*>(item))
                return card->box()->isVisible();
            return qobject_cast<TaskRow*>(item)->row()->box()->isVisible();
        };
        EXPECT_LT(view->builtItems().size(), ids.size());
        EXPECT_EQ(itemOf(ids.last()), nullptr);

        // The last task's item is made once the page scrolls down to it.
        auto* bar = view->page()->verticalScrollBar();
        // The maximum is read again on every step because making items can change the height of
        // the page. The limit of 200 ends the loop if the item never comes.
        for (int step = 0; step < 200 && !itemOf(ids.last()); ++step) {
            bar->setValue(bar->maximum());
            settle();
        }
        ASSERT_NE(itemOf(ids.last()), nullptr);
        QWidget* first = itemOf(ids.first());
        QWidget* second = itemOf(ids.at(1));
        ASSERT_TRUE(first && second);
        // Items have no visible checkbox until something is selected; then the boxes appear on
        // unselected items too, as checked after the first toggle.
        EXPECT_FALSE(boxShown(ids.at(1)));

        view->model().toggle(ids.first());
        settle();
        // The same content and the same item as before: a selection updates items in place, which
        // also keeps the scroll position meaningful.
        EXPECT_EQ(view->content(), content);
        EXPECT_EQ(itemOf(ids.first()), first);
        EXPECT_TRUE(ticked(ids.first()));
        EXPECT_FALSE(ticked(ids.at(1)));
        EXPECT_TRUE(boxShown(ids.at(1)));

        view->model().toggle(ids.last());
        settle();
        EXPECT_TRUE(ticked(ids.first()));
        EXPECT_TRUE(ticked(ids.last()));
        view->model().toggle(ids.first());
        settle();
        EXPECT_FALSE(ticked(ids.first()));
        EXPECT_TRUE(ticked(ids.last()));

        view->model().clearSelection();
        settle();
        EXPECT_EQ(view->content(), content);
        EXPECT_EQ(itemOf(ids.at(1)), second);
        EXPECT_FALSE(ticked(ids.last()));
        EXPECT_FALSE(boxShown(ids.at(1)));

        // A selection made before new content has first shown leaves it shown.
        view->model().setSearch(u"Task"_s);
        // Deliberately not settled after the search, so the selection arrives while the new
        // content is still waiting to be shown.
        view->model().toggle(ids.first());
        settle();
        EXPECT_TRUE(view->content()->isVisible());
        EXPECT_TRUE(ticked(ids.first()));
        view->model().clearSelection();
        view->model().setSearch({});
        settle();
    }
}

TEST_F(TasksViewTest, ADropMovesAtOnceAndFadesThePreviousContentOverTheNew)
{
    const QString a = put(u"A"_s, {}, TaskStatus::Backlog, 2);
    put(u"B"_s, {}, TaskStatus::Doing, 1);
    defaults.set(TasksViewModel::viewKey, u"board"_s);
    show();
    // Turned on only after the page is shown, so the drop is the one change that can fade.
    Motion::setEnabled(true);

    // A refused payload moves nothing, so nothing may fade either.
    EXPECT_FALSE(view->model().drop(TaskStatus::Doing, std::nullopt, false)({u"not a task"_s}));
    EXPECT_EQ(view->dropFade(), nullptr);

    ASSERT_TRUE(view->model().drop(TaskStatus::Doing, std::nullopt, false)({a}));
    // The store changes within the drop itself; the fade is only a picture of the old state and
    // holds nothing back.
    EXPECT_EQ(store.record(a)->status, TaskStatus::Doing);
    QWidget* fade = view->dropFade();
    ASSERT_NE(fade, nullptr);
    settle();
    // Above the new content, which it covers, and taking no clicks.
    ASSERT_EQ(fade->parentWidget(), view->content()->parentWidget());
    // Qt stacks siblings in child order, so the last child lies on top.
    EXPECT_EQ(fade->parentWidget()->children().last(), fade);
    EXPECT_TRUE(fade->geometry().intersects(view->content()->geometry()));
    EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The fade removes itself when it is finished; the wait runs the event loop for up to ten
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->dropFade() == nullptr; }, 10000));

    Motion::setEnabled(false);
    ASSERT_TRUE(view->model().drop(TaskStatus::Backlog, std::nullopt, false)({a}));
    EXPECT_EQ(view->dropFade(), nullptr);
    EXPECT_EQ(store.record(a)->status, TaskStatus::Backlog);
}

TEST_F(TasksViewTest, ADropRemakesOnlyTheStatusesItTouchesAndKeepsTheItemsOfUnchangedTasks)
{
    const QString moved = put(u"Mover"_s, {}, TaskStatus::Backlog, 2);
    put(u"Stays in backlog"_s, {}, TaskStatus::Backlog, 1);
    const QString doing = put(u"Doing one"_s, {}, TaskStatus::Doing, 1);
    const QString done = put(u"Done one"_s, {}, TaskStatus::Done, 1);
    // Done is closed by default, and its task would then have no row in the list to compare.
    defaults.set(TasksViewModel::openGroupsKey, u"backlog,doing,done"_s);
    for (const QString& layout : {u"board"_s, u"list"_s}) {
        SCOPED_TRACE(layout.toStdString());
        defaults.set(TasksViewModel::viewKey, layout);
        show();
        const auto idOf = [](QWidget* item) {
            auto* card = qobject_cast<TaskCard*>(item);
            return card ? card->id() : qobject_cast<TaskRow*>(item)->id();
        };
        // Hides the fixture's itemOf on purpose: this one looks through the built items and skips
        // hidden ones, so an old item waiting for deletion is not mistaken for the new one.
        const auto itemOf = [&](const QString& id) -> QWidget* {
            for (QWidget* item : view->builtItems())
                if (idOf(item) == id && item->isVisible())
                    return item;
            return nullptr;
        };
        QWidget* content = view->content();
        QWidget* doneItem = itemOf(done);
        QWidget* doingItem = itemOf(doing);
        ASSERT_TRUE(doneItem && doingItem && itemOf(moved));
        // A QPointer, since this item is expected to be destroyed and the pointer then turns null.
        // The other items should survive, so plain pointers do for them.
        const QPointer<QWidget> oldMoved = itemOf(moved);
        QWidget* doingHolder = doingItem->parentWidget();

        // The board round moves the task to Doing and the list round moves it back, so each round
        // starts with the task in the status it is about to leave.
        const bool forward = layout == u"board"_s;
        ASSERT_TRUE(view->model().drop(forward ? TaskStatus::Doing : TaskStatus::Backlog, std::nullopt, false)({moved}));
        settle();
        EXPECT_EQ(view->content(), content);
        EXPECT_EQ(itemOf(done), doneItem);  // Done was not touched: the same item, not a new one
        // Doing's unchanged task keeps its item where it was; the moved task's item is new.
        EXPECT_EQ(itemOf(doing), doingItem);
        EXPECT_EQ(doingItem->parentWidget(), doingHolder);
        ASSERT_NE(itemOf(moved), nullptr);
        EXPECT_NE(itemOf(moved), oldMoved.data());
        EXPECT_EQ(store.record(moved)->status, forward ? TaskStatus::Doing : TaskStatus::Backlog);
        // processEvents does not deliver deferred deletions here, so they are sent explicitly;
        // without this the old item would still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(oldMoved.isNull());  // went with its old place
        EXPECT_TRUE(doingItem->isVisible());
        const auto counted = [&](TaskStatus status) {
            int shown = 0;
            // Counts hidden items too, so one left over from before the drop would push the number
            // too high.
            for (QWidget* item : view->builtItems()) {
                const std::optional<TaskRecord> record = store.record(idOf(item));
                shown += record && record->status == status ? 1 : 0;
            }
            return shown;
        };
        EXPECT_EQ(counted(TaskStatus::Doing), forward ? 2 : 1);
        EXPECT_EQ(counted(TaskStatus::Backlog), forward ? 1 : 2);
    }
}

// Drops into, out of and within long statuses: each status's items show its first tasks in order,
// top to bottom, with its count, and the items of tasks still shown are the same ones.
TEST_F(TasksViewTest, ADropShowsEachTouchedStatusInOrderKeepingTheItemsOfTasksStillShown)
{
    QStringList backlog;
    for (int i = 0; i < 30; ++i)
        backlog << put(u"Backlog %1"_s.arg(i), {}, TaskStatus::Backlog, 30 - i);
    QStringList doing;
    for (int i = 0; i < 20; ++i)
        doing << put(u"Doing %1"_s.arg(i), {}, TaskStatus::Doing, 20 - i);
    defaults.set(TasksViewModel::openGroupsKey, u"backlog,doing"_s);
    struct Drop {
        const char* name;
        TaskStatus to;
        std::optional<QString> before;
        bool atBottom;
        QString moved;
    };
    // The second layout starts from what the first one left. Backlog and Doing go from 30 and 20
    // tasks to 29 and 21 with the first drop, stay so for the second, return to 30 and 20 with the
    // third, and end at 31 and 19. Backlog then begins 0, 1, 9, 2.
    const Drop drops[] = {{"to the head of Doing", TaskStatus::Doing, std::nullopt, false, backlog.at(0)},
                          {"up within Backlog", TaskStatus::Backlog, backlog.at(2), false, backlog.at(9)},
                          {"to the foot of Backlog", TaskStatus::Backlog, std::nullopt, true, doing.at(3)},
                          {"back to the head of Backlog", TaskStatus::Backlog, std::nullopt, false, backlog.at(0)}};
    const auto idOf = [](QWidget* item) {
        auto* card = qobject_cast<TaskCard*>(item);
        return card ? card->id() : qobject_cast<TaskRow*>(item)->id();
    };
    // Compares the whole text of visible labels, so a number inside a task title does not count.
    const auto countShown = [](QWidget* content, int count) {
        for (auto* label : content->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == QString::number(count))
                return true;
        return false;
    };
    for (const QString& layout : {u"board"_s, u"list"_s}) {
        SCOPED_TRACE(layout.toStdString());
        defaults.set(TasksViewModel::viewKey, layout);
        show();
        for (const Drop& drop : drops) {
            SCOPED_TRACE(drop.name);
            // The items as they were before the drop, by task id, to tell kept items from new ones
            // afterwards.
            QHash<QString, QWidget*> before;
            for (QWidget* item : view->builtItems())
                before.insert(idOf(item), item);
            ASSERT_TRUE(view->model().drop(drop.to, drop.before, drop.atBottom)({drop.moved}));
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            settle();
            for (const TaskStatus status : {TaskStatus::Backlog, TaskStatus::Doing}) {
                const QList<TaskRecord> tasks = view->model().tasks(status);
                QList<std::pair<int, QString>> placed;
                for (QWidget* item : view->builtItems()) {
                    const std::optional<TaskRecord> record = store.record(idOf(item));
                    ASSERT_TRUE(record);
                    // Positions are taken relative to the view, because items can have different
                    // parents. Sorting the pairs by y gives the order seen from top to bottom.
                    if (record->status == status && item->isVisible())
                        placed.append({item->mapTo(view, QPoint()).y(), idOf(item)});
                }
                std::sort(placed.begin(), placed.end());
                // Fewer items than tasks is fine, since those far down are not made. The ones that
                // are made must be the first tasks of the status without a gap.
                ASSERT_LE(placed.size(), tasks.size());
                for (qsizetype i = 0; i < placed.size(); ++i) {
                    EXPECT_EQ(placed.at(i).second, tasks.at(i).id) << i;
                    // Only tasks that had an item before and were not dragged must keep it. The
                    // dragged task may get a new one.
                    if (placed.at(i).second != drop.moved && before.contains(placed.at(i).second))
                        EXPECT_EQ(before.value(placed.at(i).second), static_cast<QWidget*>(itemOf(placed.at(i).second)));
                }
                // The count shown is that of the whole status, including tasks without an item
                // yet.
                EXPECT_TRUE(countShown(view->content(), int(tasks.size())));
            }
        }
    }
}

TEST_F(TasksViewTest, AGroupBelowUnmadeRowsMakesNoneUntilScrollingBringsItNear)
{
    QStringList backlog;
    for (int i = 0; i < 60; ++i)
        backlog << put(u"Backlog %1"_s.arg(i), u"Details %1"_s.arg(i), TaskStatus::Backlog, 60 - i);
    QStringList doing;
    for (int i = 0; i < 5; ++i)
        doing << put(u"Doing %1"_s.arg(i), {}, TaskStatus::Doing, 5 - i);
    defaults.set(TasksViewModel::openGroupsKey, u"backlog,doing"_s);
    defaults.set(TasksViewModel::viewKey, u"list"_s);
    show();
    // Casts straight to rows, which holds because this test stays in the list layout.
    const auto built = [this](const QStringList& ids) {
        int count = 0;
        for (QWidget* item : view->builtItems())
            count += ids.contains(qobject_cast<TaskRow*>(item)->id()) ? 1 : 0;
        return count;
    };
    const auto scrollToEnd = [this] {
        auto* bar = view->page()->verticalScrollBar();
        for (int step = 0; step < 200 && bar->value() < bar->maximum(); ++step) {
            bar->setValue(bar->maximum());
            settle();
        }
    };
    // Some Backlog rows are made but not all of them; the test depends on this gap, since Doing
    // stands below the rows still to be made.
    ASSERT_GT(built(backlog), 0);
    ASSERT_LT(built(backlog), backlog.size());
    EXPECT_EQ(built(doing), 0);

    // Drops that remake Backlog, with Doing or alone, leave Doing waiting below the new rows.
    struct Drop {
        const char* name;
        TaskStatus to;
        std::optional<QString> before;
        QString moved;
    };
    // Neither drop moves the last task of Backlog or of Doing, which the final position check
    // relies on. The task moved to Doing is still counted under its Backlog id, so Doing's count
    // stays at zero.
    const Drop drops[] = {{"to the head of Doing", TaskStatus::Doing, std::nullopt, backlog.at(0)},
                          {"within Backlog", TaskStatus::Backlog, backlog.at(1), backlog.at(2)}};
    for (const Drop& drop : drops) {
        SCOPED_TRACE(drop.name);
        // Back to the top, so Doing is out of reach before each drop.
        view->page()->verticalScrollBar()->setValue(0);
        ASSERT_TRUE(view->model().drop(drop.to, drop.before, false)({drop.moved}));
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        EXPECT_EQ(built(doing), 0);
    }

    scrollToEnd();
    EXPECT_EQ(built(backlog), backlog.size());  // the one moved to Doing included
    EXPECT_EQ(built(doing), doing.size());
    // Every row is placed in order: the last Doing row below the last Backlog row.
    QWidget* lastBacklog = nullptr;
    QWidget* lastDoing = nullptr;
    for (QWidget* item : view->builtItems()) {
        const QString id = qobject_cast<TaskRow*>(item)->id();
        if (id == backlog.last())
            lastBacklog = item;
        if (id == doing.last())
            lastDoing = item;
    }
    ASSERT_TRUE(lastBacklog && lastDoing);
    EXPECT_TRUE(lastDoing->isVisible());
    EXPECT_GT(lastDoing->mapTo(view, QPoint()).y(), lastBacklog->mapTo(view, QPoint()).y());
}

TEST_F(TasksViewTest, AKeystrokeThatKeepsEveryTaskInPlaceUpdatesTheExcerptsOfTheItemsShown)
{
    const QString budget = put(u"Send the proposal"_s, u"Review the budget attached"_s, TaskStatus::Backlog, 2);
    const QString call = put(u"Call the client"_s, u"About the budget review"_s, TaskStatus::Doing, 1);
    // The word is in both the title and the details; the title match decides, so this task shows
    // no excerpt.
    const QString plain = put(u"Budget"_s, u"Budget"_s, TaskStatus::Backlog, 1);
    for (const QString& layout : {u"board"_s, u"list"_s}) {
        SCOPED_TRACE(layout.toStdString());
        defaults.set(TasksViewModel::viewKey, layout);
        show();
        // Null has two meanings here: the task has no item, or its item has no second line.
        const auto secondLine = [&](const QString& id) -> ClampedText* {
            QWidget* item = itemOf(id);
            if (auto* card = qobject_cast<TaskCard*>(item))
                return card->text()->secondLine();
            if (auto* row = qobject_cast<TaskRow*>(item))
                return row->text()->secondLine();
            return nullptr;
        };
        // The highlighted stretches of the item's second line, as text.
        const auto highlighted = [&](const QString& id) {
            QStringList stretches;
            // Each span is a start and a length within the line's text, so cutting them out gives
            // exactly what is marked.
            if (ClampedText* line = secondLine(id))
                for (const StyledText::Span& span : line->styledText().spans)
                    if (span.role == StyledText::Role::Match)
                        stretches << line->text().mid(span.range.start, span.range.length);
            return stretches;
        };

        // The first two tasks match only in their details, so their second lines show the excerpt
        // around the match.
        view->model().setSearch(u"bud"_s);
        settle();
        QWidget* content = view->content();
        QWidget* budgetItem = itemOf(budget);
        QWidget* callItem = itemOf(call);
        ASSERT_TRUE(budgetItem && callItem && itemOf(plain));
        EXPECT_EQ(highlighted(budget), QStringList{u"bud"_s});

        // Every task still matches, in the same place: the items stay and show the longer match.
        view->model().setSearch(u"budge"_s);
        settle();
        EXPECT_EQ(view->content(), content);
        EXPECT_EQ(itemOf(budget), budgetItem);
        EXPECT_EQ(itemOf(call), callItem);
        EXPECT_EQ(highlighted(budget), QStringList{u"budge"_s});
        EXPECT_EQ(highlighted(call), QStringList{u"budge"_s});
        EXPECT_EQ(secondLine(plain), nullptr);  // a title match shows no excerpt

        // Fewer tasks match: the sections are made again, without the one that no longer matches.
        view->model().setSearch(u"budget r"_s);
        settle();
        EXPECT_EQ(itemOf(budget), nullptr);
        EXPECT_EQ(itemOf(plain), nullptr);
        EXPECT_EQ(highlighted(call), QStringList{u"budget r"_s});

        // Cleared, every item shows its preview again.
        view->model().setSearch({});
        settle();
        ASSERT_NE(secondLine(budget), nullptr);
        EXPECT_EQ(secondLine(budget)->text(), u"Review the budget attached"_s);
        EXPECT_TRUE(highlighted(budget).isEmpty());
    }
}
