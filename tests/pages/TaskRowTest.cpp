/*
 * Tests task rows, their menus, dragging and retrying on a real store, and then how long lists
 * build their rows. The fixture stores a task and returns the store's own reading of it; rows and
 * menus are made from that copy, so the effect of an action is looked up in the store again. Drops
 * are sent as events to a row and a group header that share one handler. The last test needs no
 * store: it measures a lazily built list before and after more rows are asked for.
 */
#include "pages/TaskRow.h"

#include "pages/TaskCard.h"

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "pages/PageSupport.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/FakeRecordTitler.h"
#include "support/FakeSyncEngine.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// Flattens a menu to strings, so that one comparison covers order, labels, separators and enabled
// state. A disabled Copy item would read "Copy (off)", and a separator reads "--".
QStringList texts(const QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions())
        out << (action->isSeparator() ? u"--"_s : action->text() + (action->isEnabled() ? u""_s : u" (off)"_s));
    return out;
}

class TaskRowTest : public ::testing::Test {
protected:
    TaskRowTest() : store(root.filePath(u"Corvane"_s), VoiceStoreServices{sync, transcriber, &titler, &clock}) {}

    // Stores the task as a remote change and hands back what the store made of it, not the local
    // record. The dereference needs the store to have accepted the change.
    TaskRecord put(const QString& title, const QString& text, TaskStatus status, double rank)
    {
        const QString id = json::newIdentifier();
        TaskRecord record{id, clock.now(), clock.now(), title, text, std::nullopt, status, rank, clock.now()};
        store.applyRemote(id, json::encode(*record.toJson(), json::Format::Compact));
        return *store.record(id);
    }

    // The store comes last because its constructor is given the members above it; they have to
    // exist before it and outlive it.
    QTemporaryDir root;
    FakeSyncEngine sync;
    FakeClipTranscriber transcriber;
    FakeRecordTitler titler;
    ManualClock clock{QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC)};
    TaskStore store;
};

}  // namespace

TEST_F(TaskRowTest, PreviewMenuAndDeleteFollowTheTask)
{
    // The preview column covers three outcomes. Details equal to the title give no second line,
    // details that differ only in letter case are shown, and empty details give no line either.
    const struct {
        QString title;
        QString text;
        TaskStatus status;
        std::optional<QString> preview;
        QStringList moveTo;
    } cases[] = {
        {u"Call Ana"_s, u"Call Ana"_s, TaskStatus::Backlog, std::nullopt, {u"Doing"_s, u"Done"_s}},
        {u"Call Ana"_s, u"call ana"_s, TaskStatus::Doing, u"call ana"_s, {u"Backlog"_s, u"Done"_s}},
        {u"Ship"_s, u""_s, TaskStatus::Done, u""_s, {u"Backlog"_s, u"Doing"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Tasks from earlier passes stay in the store; each pass works only with the record it has
        // just added.
        const TaskRecord record = put(c.title, c.text, c.status, 1);
        TaskRow row(record, store, u"ministral8b"_s, std::nullopt, RowSelection{}, {}, [] {});
        ASSERT_TRUE(row.text()->titleLabel());
        EXPECT_EQ(row.text()->titleLabel()->text(), c.title);
        // A line is expected only for a preview that exists and has text: false for the first
        // case, true for the second, and false for the third, where the preview is an empty
        // string.
        EXPECT_EQ(row.text()->secondLine() != nullptr, c.preview.has_value() && !c.preview->isEmpty());
        if (row.text()->secondLine() && c.preview)
            EXPECT_EQ(row.text()->secondLine()->text(), *c.preview);

        QMenu menu;
        fillTaskMenu(menu, store, record, {}, [] {});
        // A typed task has no audio: both audio items are off.
        EXPECT_EQ(texts(menu), (QStringList{u"Copy"_s, u"Edit"_s, u"Move to"_s, u"--"_s, u"Play audio (off)"_s,
                                            u"Retry transcript (off)"_s}));
        // Action 2 is "Move to". Its submenu leaves out the status the task already has, so
        // positions in it depend on the task.
        EXPECT_EQ(texts(*menu.actions()[2]->menu()), c.moveTo);
        QMenu detail;
        // With an empty last callback the menu shrinks to the retry item alone; copying, editing,
        // moving and playing are not offered.
        fillTaskMenu(detail, store, record, {}, {});
        EXPECT_EQ(texts(detail), QStringList{u"Retry transcript (off)"_s});

        const DeleteAction remove = taskDeleteAction(store, record);
        EXPECT_EQ(remove.title, u"Delete \u201C"_s + c.title + u"\u201D?"_s);
        EXPECT_EQ(remove.message, u"This can't be undone."_s);
    }
}

TEST_F(TaskRowTest, MoveToAndThePickerPutTheTaskOnTopOfAStatus)
{
    // By rank First stands above Second in Doing, so a move of Second to the top can be seen.
    const TaskRecord first = put(u"First"_s, {}, TaskStatus::Doing, 2);
    const TaskRecord second = put(u"Second"_s, {}, TaskStatus::Doing, 1);
    const TaskRecord other = put(u"Other"_s, {}, TaskStatus::Done, 1);
    TaskRow row(second, store, {}, std::nullopt, RowSelection{}, {}, [] {});
    QMenu picker;
    row.picker()->fill(picker);
    // Unlike "Move to", the picker lists all three statuses, the current one included, so index 1
    // is always Doing here.
    EXPECT_EQ(texts(picker), (QStringList{u"Backlog"_s, u"Doing"_s, u"Done"_s}));
    EXPECT_FALSE(picker.actions()[1]->icon().isNull());  // the current status is ticked
    EXPECT_TRUE(picker.actions()[0]->icon().isNull());
    // The current status again: to the top of its own status.
    picker.actions()[1]->trigger();
    // Second started below First, so choosing the status it already had did move it.
    EXPECT_EQ(store.records(TaskStatus::Doing).first().id, second.id);

    QMenu menu;
    // Uses the store's present record of First rather than the copy taken before the picker ran.
    fillTaskMenu(menu, store, *store.record(first.id), {}, [] {});
    // For a task in Doing the submenu holds Backlog and Done, so index 1 means Done here, while it
    // meant Doing in the picker.
    menu.actions()[2]->menu()->actions()[1]->trigger();  // Done
    EXPECT_EQ(store.records(TaskStatus::Done).first().id, first.id);
    EXPECT_EQ(store.records(TaskStatus::Done).last().id, other.id);

    // The delete action deletes, then runs what follows.
    bool then = false;
    // The flag is captured by reference and checked right after perform() returns, so both the
    // deletion and the follow-up must have run by then, without a trip through the event loop.
    taskDeleteAction(store, other, [&] { then = true; }).perform();
    EXPECT_FALSE(store.record(other.id));
    EXPECT_TRUE(then);
}

TEST_F(TaskRowTest, DragPayloadIsTheUpperCaseIdAndDropsReachTheHandler)
{
    const TaskRecord record = put(u"Call Ana"_s, {}, TaskStatus::Backlog, 1);
    // Given the id in lower case, so the upper-case text below must come from the conversion and
    // not from the input. No drag takes the data over here, so the unique_ptr frees it.
    std::unique_ptr<QMimeData> data(taskDragData(record.id.toLower()));
    EXPECT_EQ(data->text(), record.id);
    EXPECT_EQ(data->text(), data->text().toUpper());
    EXPECT_EQ(data->text().size(), 36);

    QStringList received;
    bool answer = false;
    // Records the lines it is handed and returns whatever the current pass has put in the answer.
    // Both variables are captured by reference, so the loop can change the reply between events.
    const TaskDrop drop = [&](const QStringList& dropped) {
        received = dropped;
        return answer;
    };
    TaskRow row(record, store, {}, std::nullopt, RowSelection{}, drop, [] {});
    TaskGroupHeader header(TaskStatus::Doing, 3, false, [] {}, drop);
    // A row and a header mark the target in different ways, by a line and by a highlight, but must
    // treat the handler alike. With both answers that makes four passes.
    for (QWidget* target : {static_cast<QWidget*>(&row), static_cast<QWidget*>(&header)}) {
        for (const bool accepted : {true, false}) {
            answer = accepted;
            received.clear();
            QMimeData payload;
            // The widgets split the text into lines and pass on every line, even one that is no
            // id; telling ids from other text is left to the handler.
            payload.setText(u"not an id\n"_s + record.id);
            QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &enter);
            // The enter is accepted in both passes, whatever the handler goes on to answer for the
            // drop.
            EXPECT_TRUE(enter.isAccepted());
            if (target == &row)
                EXPECT_TRUE(row.dropLine()->isLineVisible());
            else
                EXPECT_TRUE(header.isTargeted());
            QDropEvent dropEvent(QPointF(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &dropEvent);
            EXPECT_EQ(received, (QStringList{u"not an id"_s, record.id}));
            // The handler's return value becomes the event's acceptance, which is how a drag
            // source learns whether the drop was taken.
            EXPECT_EQ(dropEvent.isAccepted(), accepted);
            // The mark must go after a refused drop as well as after an accepted one, so both
            // widgets are checked in each pass.
            EXPECT_FALSE(row.dropLine()->isLineVisible());
            EXPECT_FALSE(header.isTargeted());
        }
    }
}

TEST_F(TaskRowTest, ListGroupsRenderInBothAppearances)
{
    // This fixture leaves motion alone, so the test switches it off itself to have final states in
    // the picture.
    Motion::setEnabled(false);
    const QDir renders(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    put(u"Send the proposal to Dact"_s, u"Include the revised timeline and the pricing table"_s, TaskStatus::Doing, 2);
    put(u"Book the venue"_s, u"Book the venue"_s, TaskStatus::Doing, 1);
    put(u"Plan the offsite"_s, u""_s, TaskStatus::Backlog, 1);
    put(u"Ship the release notes"_s, u"Done on Friday"_s, TaskStatus::Done, 1);
    store.addUntranscribed(4.0, QByteArray(3200, '\0'));  // spoken while recognition was away
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(236, 236, 238)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        QWidget window;
        setAppearance(&window, appearance);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, background);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(760, 420);
        auto* groups = new QVBoxLayout(&window);
        groups->setContentsMargins(40, 24, 40, 24);
        groups->setSpacing(6);
        // Reset for each window, because the row found in the previous pass was deleted along with
        // its window.
        TaskRow* targeted = nullptr;
        for (const TaskStatus status : allTaskStatuses) {
            const QList<TaskRecord> tasks = store.records(status);
            // Done is drawn as a closed group: its header shows the count and no rows are made for
            // it.
            const bool open = status != TaskStatus::Done;
            groups->addWidget(new TaskGroupHeader(status, int(tasks.size()), open, [] {}, {}));
            if (!open)
                continue;
            auto* rows = new QVBoxLayout();
            rows->setContentsMargins(28, 0, 0, 0);
            rows->setSpacing(0);
            for (const TaskRecord& task : tasks) {
                auto* row = new TaskRow(task, store, {}, std::nullopt, RowSelection{false, false, {}}, {}, [] {});
                rows->addWidget(row);
                // Picks the row by title, so the position of the task in its group does not
                // matter. The assertion below stops the test if no row matched.
                if (task.title == u"Book the venue"_s)
                    targeted = row;
            }
            groups->addLayout(rows);
        }
        groups->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(targeted);
        targeted->dropLine()->setLineVisible(true);
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"task-list-"_s + suffix + u".png"_s)));
    }
    Motion::setEnabled(true);
}

// Spoken while recognition was away: the row says so in place of its details and keeps its Retry in
// view; the retry runs once however often it is pressed.
TEST_F(TaskRowTest, AFailedTaskSaysSoAndKeepsItsRetryInView)
{
    store.addUntranscribed(4.0, QByteArray(3200, '\1'));
    // The store is new for each test, so its only record is the one just added.
    const TaskRecord task = store.records().first();
    TaskRow row(task, store, u"off"_s, std::nullopt, RowSelection{false, false, {}}, {}, [] {});
    row.resize(700, 60);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    ASSERT_NE(row.text()->secondLine(), nullptr);
    EXPECT_EQ(row.text()->secondLine()->text(), page::transcriptFailedText());
    // Searches by tooltip among the row's buttons, and the assertion after the loop guards the
    // pointer before it is clicked.
    RowIconButton* retry = nullptr;
    for (RowIconButton* button : row.findChildren<RowIconButton*>())
        if (button->toolTip() == u"Retry transcript"_s)
            retry = button;
    ASSERT_NE(retry, nullptr);
    // No pointer has been moved onto the row, so the buttons must be in view without hovering. The
    // bound just under 1 allows for floating-point error.
    EXPECT_GT(row.row()->clusterOpacity(), 0.99);

    // Set before the click, so the transcription stays unfinished and the state in between can be
    // checked: the task is listed as retrying and its button is disabled.
    transcriber.hold = true;
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(store.retrying().contains(task.id));
    EXPECT_FALSE(retry->isEnabled());
    QTest::mouseClick(retry, Qt::LeftButton);
    // The second click fell on a disabled button, which Qt ignores, so only the first one reached
    // the transcriber.
    EXPECT_EQ(transcriber.transcribeCalls.size(), 1u);
    // The result has to arrive within this call, as the checks below run with no events handled in
    // between.
    transcriber.release();
    EXPECT_FALSE(store.retrying().contains(task.id));
    EXPECT_EQ(store.record(task.id)->text, u"recognised text"_s);
    EXPECT_FALSE(store.record(task.id)->transcriptFailed);
}

TEST(TaskRowList, RowsMadeWhileShownCountInTheSameLayoutPass)
{
    // A list group's rows and a board column's cards in a short scrolling page: scrolling makes
    // more, which must be shown at once (not by a queued call after the layout pass) so the page
    // is laid out and painted once.
    const auto item = [](qsizetype) {
        auto* made = new QWidget();
        // A fixed height makes the growth predictable: five more rows must add at least 250
        // pixels.
        made->setFixedHeight(50);
        return made;
    };
    struct Case {
        const char* name;
        // Returns an unowned widget through the base type that both kinds share, so one set of
        // checks serves the two.
        std::function<LazyRows*()> make;
    };
    const Case cases[] = {
        {"list group", [&] { return new TaskRowList(200, item); }},
        {"board column",
         [&] { return new TaskBoardColumn(TaskStatus::Doing, 200, 200, item, std::nullopt, {}, {}); }},
    };
    for (const Case& kind : cases) {
        SCOPED_TRACE(kind.name);
        QScrollArea area;
        area.setWidgetResizable(true);
        // The view is 200 pixels high and the 200 items would need 10,000, so only some of them
        // should be built at first.
        area.resize(400, 200);
        // The scroll area takes ownership, so the list is deleted with it at the end of the pass.
        LazyRows* rows = kind.make();
        area.setWidget(rows);
        area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
        // Lets the first filling finish, so that rows still being added by queued work are not
        // counted as part of the growth measured later.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        const qsizetype first = rows->builtRows();
        ASSERT_LT(first, rows->itemCount());
        // Brings the layout up to date first; a stale size hint would put earlier rows into the
        // difference.
        rows->layout()->activate();
        const int before = rows->layout()->sizeHint().height();

        // With 8 rows built this asks for 13. From here to the end no event is handled, so rows
        // shown by a queued call would still be hidden in the count below.
        rows->ensureBuilt(first + 5);
        int hidden = 0;
        // A widget scrolled out of view still counts as visible in Qt, so this finds only children
        // that were not shown.
        for (QWidget* widget : rows->findChildren<QWidget*>())
            hidden += widget->isVisible() ? 0 : 1;
        EXPECT_EQ(hidden, 0);
        // Laid out before any event is handled: the new ones count at once.
        rows->layout()->activate();
        // At least, not exactly, because spacing or further rows may add to the five.
        EXPECT_GE(rows->layout()->sizeHint().height() - before, 5 * 50);
    }
}
