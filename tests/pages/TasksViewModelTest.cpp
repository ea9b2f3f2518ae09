/*
 * Drives a tasks view model against a real task store in a temporary folder, with the sync engine,
 * transcriber, titler and clock replaced by controllable ones. Tests seed tasks through the
 * store's remote path, act on the model, then compare its lists and selection with the store and
 * with the stored preferences. The store and the preferences are shared state: the model has to
 * follow changes made to either behind its back. Several tests run a table of cases in sequence on
 * one model, so the order of the rows matters there.
 */
#include "pages/TasksViewModel.h"

#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/FakeRecordTitler.h"
#include "support/FakeSyncEngine.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;
using Status = TaskStatus;

namespace {

// Members are built in the order they are declared, not in the order of the initializer list. The
// folder, fakes and clock therefore come before the defaults and the store that use them, and the
// model comes last, so it is also destroyed first.
class TasksViewModelTest : public ::testing::Test {
protected:
    TasksViewModelTest()
        : defaults(root.filePath(u"defaults.json"_s)),
          store(root.filePath(u"Corvane"_s), VoiceStoreServices{sync, transcriber, &titler, &clock}),
          model(store, defaults, clock)
    {
    }

public:
    // A task as another device would have written it.
    QString put(const QString& title, Status status, double rank, const QDateTime& movedAt = {})
    {
        const QString id = json::newIdentifier();
        // One instant fills all three date fields. A caller that gives no date passes an invalid
        // QDateTime, which falls back to the clock's present time.
        const QDateTime when = movedAt.isValid() ? movedAt : clock.now();
        TaskRecord record{id, when, when, title, {}, std::nullopt, status, rank, when};
        // Going through applyRemote with encoded JSON lets a test choose the rank and the move
        // date itself, which saveTyped does not allow.
        store.applyRemote(id, json::encode(*record.toJson(), json::Format::Compact));
        return id;
    }
    QString idOf(const QString& title) const
    {
        // The first record with the title wins and an unknown title gives an empty id, so the
        // tasks of one test need distinct titles.
        for (const TaskRecord& record : store.records())
            if (record.title == title)
                return record.id;
        return {};
    }
    QStringList titles(Status status) const
    {
        // Reads the store's own order for one status. The overload below turns the model's lists
        // into titles, so the two can be compared directly.
        QStringList shown;
        for (const TaskRecord& record : store.records(status))
            shown << record.title;
        return shown;
    }
    static QStringList titles(const QList<TaskRecord>& records)
    {
        QStringList shown;
        for (const TaskRecord& record : records)
            shown << record.title;
        return shown;
    }

protected:
    QTemporaryDir root;
    FakeSyncEngine sync;
    FakeClipTranscriber transcriber;
    FakeRecordTitler titler;
    // Time stands still until a test calls advance, which is why dates can be compared for
    // equality and a task can sit exactly on the edge of a window.
    ManualClock clock{QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC)};
    Defaults defaults;
    TaskStore store;
    TasksViewModel model;
};

}  // namespace

TEST_F(TasksViewModelTest, LayoutAndOpenGroupsComeFromTheStoredPreferences)
{
    // The row without a value has to come first, since the loop never removes the key again. An
    // unknown name falls back to the list, and so does "Board", because the match is
    // case-sensitive.
    const struct {
        std::optional<QString> view;
        TasksLayout layout;
    } views[] = {{std::nullopt, TasksLayout::List}, {u"grid"_s, TasksLayout::List}, {u"board"_s, TasksLayout::Board},
                 {u"Board"_s, TasksLayout::List}};
    for (const auto& c : views) {
        if (c.view)
            defaults.set(TasksViewModel::viewKey, *c.view);
        EXPECT_EQ(model.layout(), c.layout) << c.view.value_or(u"(none)"_s).toStdString();
    }

    // With nothing stored, Backlog and Doing are open, so toggling Backlog writes "doing". Names
    // are not trimmed: in "backlog, doing" the second part begins with a space and is ignored.
    // Unknown and repeated parts are dropped, and the result is written in status order whatever
    // order was stored, as "doing,backlog,foo" plus Done shows.
    const struct {
        std::optional<QString> stored;
        QList<bool> open;  // backlog, doing, done
        Status toggled;
        QString written;
    } groups[] = {
        {std::nullopt, {true, true, false}, Status::Backlog, u"doing"_s},
        {std::nullopt, {true, true, false}, Status::Done, u"backlog,doing,done"_s},
        {u"backlog, doing"_s, {true, false, false}, Status::Done, u"backlog,done"_s},
        {u"doing,backlog,foo"_s, {true, true, false}, Status::Done, u"backlog,doing,done"_s},
        {u",,done,done"_s, {false, false, true}, Status::Done, u""_s},
    };
    for (const auto& c : groups) {
        SCOPED_TRACE(c.stored.value_or(u"(default)"_s).toStdString());
        // The toggle of the previous row left a value behind, so a row that tests the default has
        // to remove the key first.
        if (c.stored)
            defaults.set(TasksViewModel::openGroupsKey, *c.stored);
        else
            defaults.remove(TasksViewModel::openGroupsKey);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(model.isOpen(allTaskStatuses[i]), c.open[i]) << i;
        model.toggleOpen(c.toggled);
        EXPECT_EQ(defaults.string(TasksViewModel::openGroupsKey), c.written);
        // A second Defaults opened on the same path shows that the value is already in the file
        // when toggleOpen returns.
        EXPECT_EQ(Defaults(defaults.filePath()).string(TasksViewModel::openGroupsKey), c.written);
    }
}

TEST_F(TasksViewModelTest, SearchingOpensEveryGroupWithoutWritingAndRemoteValuesShowAtOnce)
{
    put(u"Call Ana"_s, Status::Done, 1);
    QSignalSpy changed(&model, &TasksViewModel::changed);
    model.setSearch(u" \n "_s);
    EXPECT_FALSE(model.isOpen(Status::Done));  // blank search: nothing is searched
    model.setSearch(u"ana"_s);
    EXPECT_TRUE(model.isOpen(Status::Done));
    EXPECT_FALSE(defaults.contains(TasksViewModel::openGroupsKey));
    // During a search the toggle still works on the stored groups, not on the all-open state being
    // shown: the default of Backlog and Doing loses Backlog.
    model.toggleOpen(Status::Backlog);
    EXPECT_EQ(defaults.string(TasksViewModel::openGroupsKey), u"doing"_s);

    // The account applies its values through the same defaults.
    model.setSearch({});
    // Drops the signals of the steps above, so that the count of two stands for one signal per
    // preference set.
    changed.clear();
    defaults.set(TasksViewModel::openGroupsKey, u"done"_s);
    defaults.set(TasksViewModel::viewKey, u"board"_s);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(model.isOpen(Status::Done));
    EXPECT_FALSE(model.isOpen(Status::Doing));
    EXPECT_EQ(model.layout(), TasksLayout::Board);
}

TEST_F(TasksViewModelTest, TheBoardsDoneColumnShowsTheLastSevenDays)
{
    using namespace std::chrono_literals;
    const QDateTime now = clock.now();
    put(u"Old report"_s, Status::Done, 3, now.addSecs(-8 * 86400));
    // Exactly as old as the window is long, to show that the limit itself still counts as inside.
    put(u"Edge report"_s, Status::Done, 2, now.addSecs(-TasksViewModel::doneWindowSeconds));
    put(u"Fresh report"_s, Status::Done, 1, now.addSecs(-60));
    put(u"Plan"_s, Status::Backlog, 1);
    put(u"Write"_s, Status::Doing, 1);

    defaults.set(TasksViewModel::viewKey, u"board"_s);
    EXPECT_EQ(titles(model.boardDone()), (QStringList{u"Edge report"_s, u"Fresh report"_s}));
    // The seven-day window narrows only boardDone; tasks() still returns all three.
    EXPECT_EQ(model.tasks(Status::Done).size(), 3);  // the header's count
    EXPECT_TRUE(model.offersShowAll());
    // On the board, select all takes what the columns show, so the eight-day-old report stays out.
    model.selectAll();
    EXPECT_EQ(model.selection(), (QSet<QString>{idOf(u"Plan"_s), idOf(u"Write"_s), idOf(u"Edge report"_s),
                                                idOf(u"Fresh report"_s)}));

    // A second later the edge task leaves the window.
    clock.advance(1s);
    // Neither the store nor a preference changed here, only the clock, so the window has to be
    // measured anew when the list is asked for.
    EXPECT_EQ(titles(model.boardDone()), QStringList{u"Fresh report"_s});

    // A search ignores case and lifts the window, so the old report is found too and there is
    // nothing left to offer.
    model.setSearch(u"REPORT"_s);
    EXPECT_EQ(model.boardDone().size(), 3);
    EXPECT_FALSE(model.offersShowAll());
    model.setSearch({});
    model.showAllDone();
    EXPECT_EQ(model.boardDone().size(), 3);
    EXPECT_FALSE(model.offersShowAll());

    // The list selects only the tasks of open groups.
    defaults.set(TasksViewModel::viewKey, u"list"_s);
    // Done is closed by default in the list. Its tasks are left out even after showAllDone, and
    // the ones selected earlier on the board are no longer selected.
    model.selectAll();
    EXPECT_EQ(model.selection(), (QSet<QString>{idOf(u"Plan"_s), idOf(u"Write"_s)}));
}

TEST_F(TasksViewModelTest, DropsMoveTheDraggedTaskOrTheWholeSelection)
{
    // Ids are made anew for every case, so the payload is a function run after seeding and the
    // target row is named by its title.
    struct Case {
        const char* name;
        QStringList selected;
        std::function<QStringList(TasksViewModelTest&)> payload;
        Status to;
        std::optional<QString> before;  // a title
        bool atBottom;
        bool accepted;
        QStringList backlog;
        QStringList doing;
    };
    const QStringList untouchedBacklog{u"A"_s, u"B"_s, u"C"_s};
    const QStringList untouchedDoing{u"D"_s, u"E"_s};
    // The returned function captures the names by value because it runs long after the argument
    // passed to ids is gone.
    const auto ids = [](const QStringList& names) {
        return [names](TasksViewModelTest& t) {
            QStringList out;
            for (const QString& name : names)
                out << t.idOf(name);
            return out;
        };
    };
    // A payload without a well-formed id is refused, while an unknown but well-formed one is
    // accepted and moves nothing. Dragging a selected task takes the whole selection along in its
    // order: with A and C selected, dropping C above D gives A, C, D, E. Dragging an unselected
    // task moves it alone. A drop onto a row that is itself being moved leaves the order as it
    // was.
    const Case cases[] = {
        {"no uuid", {}, [](TasksViewModelTest&) { return QStringList{u"hello"_s, u"{not-an-id}"_s}; }, Status::Doing,
         std::nullopt, false, false, untouchedBacklog, untouchedDoing},
        {"unknown uuid", {}, [](TasksViewModelTest&) { return QStringList{json::newIdentifier()}; }, Status::Doing,
         std::nullopt, false, true, untouchedBacklog, untouchedDoing},
        {"unselected alone above a row", {u"B"_s}, ids({u"A"_s}), Status::Doing, u"E"_s, false, true,
         {u"B"_s, u"C"_s}, {u"D"_s, u"A"_s, u"E"_s}},
        {"lower-case payload", {}, [](TasksViewModelTest& t) { return QStringList{t.idOf(u"A"_s).toLower()}; },
         Status::Doing, u"E"_s, false, true, {u"B"_s, u"C"_s}, {u"D"_s, u"A"_s, u"E"_s}},
        {"selected carries the selection", {u"A"_s, u"C"_s}, ids({u"C"_s}), Status::Doing, u"D"_s, false, true,
         {u"B"_s}, {u"A"_s, u"C"_s, u"D"_s, u"E"_s}},
        {"onto a selected task", {u"A"_s, u"C"_s}, ids({u"A"_s}), Status::Backlog, u"C"_s, false, true,
         untouchedBacklog, untouchedDoing},
        {"header: top", {}, ids({u"E"_s}), Status::Doing, std::nullopt, false, true, untouchedBacklog,
         {u"E"_s, u"D"_s}},
        {"drop zone: bottom", {}, ids({u"A"_s}), Status::Backlog, std::nullopt, true, true, {u"B"_s, u"C"_s, u"A"_s},
         untouchedDoing},
        {"selection from two statuses", {u"A"_s, u"F"_s}, ids({u"F"_s}), Status::Doing, std::nullopt, false, true,
         {u"B"_s, u"C"_s}, {u"A"_s, u"F"_s, u"D"_s, u"E"_s}},
    };
    // Where each task starts. Comparing this with its status after the drop tells whether it
    // changed status.
    const QHash<QString, Status> placed{{u"A"_s, Status::Backlog}, {u"B"_s, Status::Backlog}, {u"C"_s, Status::Backlog},
                                        {u"D"_s, Status::Doing},   {u"E"_s, Status::Doing},   {u"F"_s, Status::Done}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store, so the tasks and the selection of the previous case are
        // removed before the six tasks are seeded again.
        QSet<QString> all;
        for (const TaskRecord& record : store.records())
            all.insert(record.id);
        store.deleteRecords(all);
        model.clearSelection();
        // An hour before the clock, so a move stamped with the present time can be told from a
        // date left alone.
        const QDateTime earlier = clock.now().addSecs(-3600);
        put(u"A"_s, Status::Backlog, 3, earlier);
        put(u"B"_s, Status::Backlog, 2, earlier);
        put(u"C"_s, Status::Backlog, 1, earlier);
        put(u"D"_s, Status::Doing, 2, earlier);
        put(u"E"_s, Status::Doing, 1, earlier);
        put(u"F"_s, Status::Done, 1, earlier);
        for (const Status status : allTaskStatuses)
            (void)model.tasks(status);  // kept by the model from here on
        for (const QString& title : c.selected)
            model.toggle(idOf(title));
        const QSet<QString> selection = model.selection();
        const std::optional<QString> before = c.before ? std::optional(idOf(*c.before)) : std::nullopt;

        // drop() only fixes the target and returns a function; the move happens when that is
        // called with the dragged ids, and its result says whether the payload was accepted.
        EXPECT_EQ(model.drop(c.to, before, c.atBottom)(c.payload(*this)), c.accepted);
        EXPECT_EQ(titles(Status::Backlog), c.backlog);
        EXPECT_EQ(titles(Status::Doing), c.doing);
        EXPECT_EQ(model.selection(), selection);
        // The lists were already read once before the drop, so this fails if the model goes on
        // returning what it held then.
        for (const Status status : allTaskStatuses)
            EXPECT_EQ(titles(model.tasks(status)), titles(status)) << rawValue(status).toStdString();
        for (const TaskRecord& record : store.records()) {
            // The move date changes only with the status. In "drop zone: bottom", A goes from
            // first to last within Backlog and keeps its date.
            const bool stayed = record.status == placed.value(record.title);
            EXPECT_EQ(record.movedAt == earlier, stayed) << record.title.toStdString();
        }
    }
}

TEST_F(TasksViewModelTest, ATypedTaskTopsItsStatusIsSavedReportedAndOpensItsGroup)
{
    put(u"Three"_s, Status::Doing, 3);
    put(u"Seven and a half"_s, Status::Doing, 7.5);
    defaults.set(TasksViewModel::openGroupsKey, u"backlog"_s);
    // Empties the list after seeding, so the count below covers the typed task alone.
    sync.reports.clear();

    // Both arguments are trimmed. The title is blank after that, so the task gets the placeholder
    // title.
    model.saveTyped(u"  \n"_s, u"  call Ana about the offer \n"_s, Status::Doing);
    // Reported in the same call, with the record's upper-case id.
    ASSERT_EQ(sync.reports.size(), 1u);
    const TaskRecord typed = store.records().first();
    EXPECT_EQ(sync.reports.front(), (FakeSyncEngine::Report{SyncKind::Task, typed.id}));
    EXPECT_EQ(typed.id, json::normalizeIdentifier(typed.id));
    EXPECT_EQ(typed.title, u"New task"_s);
    EXPECT_EQ(typed.text, u"call Ana about the offer"_s);
    // One above the highest rank in Doing: 7.5 + 1.
    EXPECT_EQ(typed.rank, 8.5);
    EXPECT_FALSE(typed.seconds);
    EXPECT_EQ(typed.movedAt, clock.now());
    ASSERT_EQ(titler.requests.size(), 1u);  // a title is asked for the placeholder
    EXPECT_EQ(defaults.string(TasksViewModel::openGroupsKey), u"backlog,doing"_s);
    // The file is not expected to be written within the call, so it is opened afresh on each poll
    // while the event loop runs, for up to ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QFile file(root.filePath(u"Corvane/tasks.json"_s));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(typed.id.toUtf8());
    }, 10000));

    // On the board the stored groups stay as they are; an empty status starts at rank 1.
    defaults.set(TasksViewModel::viewKey, u"board"_s);
    model.saveTyped(u"Ship it"_s, {}, Status::Done);
    // records() puts the newly saved task first although its rank of 1 is below the 8.5 of the
    // earlier one. It came with a title, so no second title request follows.
    EXPECT_EQ(store.records().first().title, u"Ship it"_s);
    EXPECT_EQ(store.records().first().rank, 1);
    EXPECT_EQ(titler.requests.size(), 1u);
    EXPECT_EQ(defaults.string(TasksViewModel::openGroupsKey), u"backlog,doing"_s);
}

TEST_F(TasksViewModelTest, MoveToTakesTheSelectionToTheTopOfAStatusAndClearsIt)
{
    const QDateTime earlier = clock.now().addSecs(-3600);
    put(u"A"_s, Status::Backlog, 2, earlier);
    put(u"B"_s, Status::Doing, 1, earlier);
    put(u"Done before"_s, Status::Done, 5, earlier);
    put(u"Done already"_s, Status::Done, 1, earlier);
    model.toggle(idOf(u"A"_s));
    model.toggle(idOf(u"B"_s));
    model.toggle(idOf(u"Done already"_s));
    model.moveSelection(Status::Done);
    // The moved tasks go above the rest as a block, so "Done already" with rank 1 now stands above
    // "Done before" with rank 5.
    EXPECT_EQ(titles(Status::Done), (QStringList{u"A"_s, u"B"_s, u"Done already"_s, u"Done before"_s}));
    EXPECT_TRUE(model.selection().isEmpty());
    EXPECT_EQ(store.record(idOf(u"A"_s))->movedAt, clock.now());
    // It was in Done before the move, so only its place changed and its date stays.
    EXPECT_EQ(store.record(idOf(u"Done already"_s))->movedAt, earlier);

    // A task deleted elsewhere leaves the selection.
    model.toggle(idOf(u"A"_s));
    model.toggle(idOf(u"B"_s));
    store.deleteRecords({idOf(u"A"_s)});
    EXPECT_EQ(model.selection(), QSet<QString>{idOf(u"B"_s)});
}

TEST_F(TasksViewModelTest, ASearchFollowsTheStoreBetweenKeystrokes)
{
    const QString kept = put(u"Call Ana"_s, Status::Backlog, 2);
    const QString renamed = put(u"Email Ana"_s, Status::Backlog, 1);
    put(u"Buy milk"_s, Status::Doing, 1);
    // Sends the whole record back under the same id with only the title changed, as an edit from
    // another device would arrive. The id has to be in the store, since the result is dereferenced
    // unchecked.
    const auto rename = [this](const QString& id, const QString& title) {
        TaskRecord record = *store.record(id);
        record.title = title;
        store.applyRemote(id, json::encode(*record.toJson(), json::Format::Compact));
    };
    model.setSearch(u"an"_s);
    ASSERT_EQ(titles(model.tasks(Status::Backlog)), (QStringList{u"Call Ana"_s, u"Email Ana"_s}));

    // Each change lands between two keystrokes; the next keystroke sees it.
    struct Step {
        const char* name;
        std::function<void()> change;
        QString search;
        QStringList backlog;
        QStringList doing;
    };
    // The steps build on each other, and the search keeps growing and shrinking between "an" and
    // "ana". Narrowing the previous matches without looking at the store would miss the new task
    // in the first step.
    const Step steps[] = {
        {"a new matching task", [&] { put(u"Plan Ana's visit"_s, Status::Backlog, 3); }, u"ana"_s,
         {u"Plan Ana's visit"_s, u"Call Ana"_s, u"Email Ana"_s}, {}},
        {"a title that stops matching", [&] { rename(renamed, u"Email Bob"_s); }, u"an"_s,
         {u"Plan Ana's visit"_s, u"Call Ana"_s}, {}},
        {"a move to another status", [&] { store.move({kept}, Status::Doing, std::nullopt, false); }, u"ana"_s,
         {u"Plan Ana's visit"_s}, {u"Call Ana"_s}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        model.setSearch(step.search);
        EXPECT_EQ(titles(model.tasks(Status::Backlog)), step.backlog);
        EXPECT_EQ(titles(model.tasks(Status::Doing)), step.doing);
    }
}

TEST_F(TasksViewModelTest, TypingOnOrBackFindsWhatAFreshSearchWould)
{
    // Ranked in this order; the Greek title cannot be searched as plain Latin text.
    put(u"Call Ana"_s, Status::Backlog, 5);
    put(u"Anabel's visit"_s, Status::Backlog, 4);
    put(u"Ελένη and Ana"_s, Status::Backlog, 3);
    put(u"Banana bread"_s, Status::Backlog, 2);
    put(u"Buy milk"_s, Status::Backlog, 1);
    // The four matching titles in rank order; every expected list below keeps that order.
    const QStringList withAna{u"Call Ana"_s, u"Anabel's visit"_s, u"Ελένη and Ana"_s, u"Banana bread"_s};
    // One model runs through all steps, so each search starts from the results of the one before.
    // Going from "milk" to "ελε" must not look only among the matches for "milk", and "ελε" has to
    // find "Ελένη" despite its capital and accent.
    const struct {
        QString search;
        QStringList found;
    } steps[] = {
        {u"an"_s, withAna},
        {u"ana"_s, withAna},                   // typed on
        {u"anab"_s, {u"Anabel's visit"_s}},    // typed on, fewer
        {u"ana"_s, withAna},                   // typed back
        {u"milk"_s, {u"Buy milk"_s}},          // another word
        {u"ελε"_s, {u"Ελένη and Ana"_s}},
        {u"ελεν"_s, {u"Ελένη and Ana"_s}},
        {u"a"_s, withAna},
        {u"ab"_s, {u"Anabel's visit"_s}},
        {u"b"_s, {u"Anabel's visit"_s, u"Banana bread"_s, u"Buy milk"_s}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.search.toStdString());
        model.setSearch(step.search);
        EXPECT_EQ(titles(model.tasks(Status::Backlog)), step.found);
    }
}
