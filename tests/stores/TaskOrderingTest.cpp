/*
 * Checks how a task store orders tasks: a rank per task, highest first within a status, and how
 * moves, new tasks and pulled changes set those ranks. The tests go through one path: a small
 * table of tasks is written as the list file, a real store loads it, one operation runs, and then
 * the store's records, the fake sync engine's reports and sometimes the saved file are compared
 * with the table. The fixture's clock, sync engine and folder last for a whole test, so a test
 * that loops over cases resets or re-reads them for each case.
 */
#include "StoreFixture.h"

#include "foundation/Json.h"
#include "stores/TaskStore.h"

#include <QJsonArray>

#include <cmath>
#include <functional>
#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

constexpr auto backlog = TaskStatus::Backlog;
constexpr auto doing = TaskStatus::Doing;
constexpr auto done = TaskStatus::Done;

// Tasks are named by one hex letter; the letter repeats through their id.
QString idOf(char name)
{
    // 'A' gives AAAAAAAA-0000-4000-8000-000000000000. Letters beyond F would not be hex digits,
    // and the upper case matters to the test that looks a task up by a lower-case id.
    return QString(8, QChar::fromLatin1(name)) + u"-0000-4000-8000-000000000000"_s;
}

// The part of a record that decides its order; openWith fills in the other fields with fixed
// values. A higher rank stands nearer the top.
struct Task {
    char name;
    TaskStatus status;
    double rank;
};

class TaskOrderingTest : public StoreFixture {
protected:
    [[nodiscard]] QString listPath() const { return folder(u"Tasks"_s) + u"/tasks.json"_s; }

    // A store holding the tasks in this list order, created and last changed at 08:00.
    std::unique_ptr<TaskStore> openWith(const std::vector<Task>& tasks)
    {
        // Cases of one test share the temporary folder, so the files of the case before must go
        // first.
        QDir(folder(u"Tasks"_s)).removeRecursively();
        QJsonArray list;
        for (const Task& task : tasks) {
            list.append(QJsonObject{{u"id"_s, idOf(task.name)},
                                    {u"date"_s, u"2026-01-01T08:00:00Z"_s},
                                    {u"updatedAt"_s, u"2026-01-01T08:00:00Z"_s},
                                    {u"movedAt"_s, u"2026-01-01T08:00:00Z"_s},
                                    {u"title"_s, QString(QChar::fromLatin1(task.name))},
                                    {u"text"_s, QString()},
                                    {u"status"_s, rawValue(task.status)},
                                    {u"rank"_s, task.rank}});
        }
        // The file has to be there before the store is made, because it is removed again right
        // after and the store must have taken its tasks from it by then.
        write(listPath(), json::encode(list, json::Format::Pretty));
        auto store = makeStore<TaskStore>(u"Tasks"_s);
        // With the loaded file gone, a list file that exists later can only come from a save by
        // this store. The reports are cleared for the same reason: what remains afterwards belongs
        // to the operation under test.
        QFile::remove(listPath());
        sync.reports.clear();
        return store;
    }

    // A set carries no order, so a test passing "AB" does not tell the store that A comes before
    // B. The order of the moved tasks has to come from the store's own records.
    static QSet<QString> ids(const char* names)
    {
        QSet<QString> set;
        for (const char* name = names; *name; ++name)
            set.insert(idOf(*name));
        return set;
    }
};

// The expected ranks follow four rules. At the top the moved tasks count down to the highest rank
// plus 1 (above 10: 12, 11); at the bottom they start at the lowest minus 1. Between neighbours
// the gap is split evenly: 7 and 4 with two tasks give a step of (7 - 4) / 3 = 1, so 6 and 5. In
// an empty status they lie 2 apart around 0: 1 and -1 for two, 2, 0 and -2 for three.
TEST_F(TaskOrderingTest, MovesSpreadRanksBetweenTheNewNeighbours)
{
    const struct {
        const char* name;
        std::vector<Task> tasks;
        // Written in the order the tasks should keep among themselves, which is by status and then
        // by rank, not by place in the list: in the mixed selection B is listed first with rank 9,
        // yet A with rank 3 goes above it because backlog comes before doing.
        const char* moved;
        TaskStatus target;
        // The task that the moved ones are dropped on, and so land above. It counts only if it is
        // in the target status; otherwise atBottom decides. If it is one of the moved tasks,
        // nothing happens.
        std::optional<char> before;
        bool atBottom;
        std::map<char, double> ranks;  // the moved tasks afterwards; empty: nothing happens
        // A moved task is reported even if its rank comes out the same. A at 3, dropped between 5
        // and 1, gets (5 + 1) / 2 = 3 again; its own old place does not count as a neighbour, or
        // the result would be 2.
        const char* reported;          // in order
    } cases[] = {
        {"to the top of a status whose highest rank is 5", {{'A', backlog, 1}, {'B', doing, 5}, {'C', doing, 3}},
         "A", doing, std::nullopt, false, {{'A', 6}}, "A"},
        {"to the bottom of a status whose lowest rank is 2", {{'A', backlog, 1}, {'B', doing, 5}, {'C', doing, 2}},
         "A", doing, std::nullopt, true, {{'A', 1}}, "A"},
        {"two dropped on rank 4 below rank 7",
         {{'B', backlog, 8}, {'A', backlog, 9}, {'E', doing, 7}, {'F', doing, 4}}, "AB", doing, 'F', false,
         {{'A', 6}, {'B', 5}}, "AB"},
        {"three dropped between ranks 2 and 1",
         {{'A', backlog, 3}, {'B', backlog, 2}, {'C', backlog, 1}, {'E', doing, 2}, {'F', doing, 1}}, "ABC", doing,
         'F', false, {{'A', 1.75}, {'B', 1.5}, {'C', 1.25}}, "ABC"},
        {"one into an empty status", {{'A', backlog, 1}}, "A", done, std::nullopt, false, {{'A', 0}}, "A"},
        {"two into an empty status", {{'A', backlog, 5}, {'B', backlog, 1}}, "AB", done, std::nullopt, true,
         {{'A', 1}, {'B', -1}}, "AB"},
        {"three into an empty status", {{'A', backlog, 5}, {'B', backlog, 4}, {'C', backlog, 3}}, "ABC", done,
         std::nullopt, false, {{'A', 2}, {'B', 0}, {'C', -2}}, "ABC"},
        {"a mixed selection to the top of done",
         {{'B', doing, 9}, {'A', backlog, 3}, {'D', done, 10}}, "AB", done, std::nullopt, false,
         {{'A', 12}, {'B', 11}}, "AB"},
        {"a drop on the first task uses the top rule", {{'A', backlog, 1}, {'E', doing, 5}, {'F', doing, 3}}, "A",
         doing, 'E', false, {{'A', 6}}, "A"},
        {"choosing the status a task has moves it to the top", {{'E', doing, 5}, {'A', doing, 3}}, "A", doing,
         std::nullopt, false, {{'A', 6}}, "A"},
        {"within its status, dropped below its upper neighbour",
         {{'E', doing, 5}, {'A', doing, 3}, {'B', backlog, 4}, {'F', doing, 1}}, "A", doing, 'F', false, {{'A', 3}}, "A"},
        {"before in another status, not at bottom: top", {{'A', backlog, 1}, {'E', doing, 5}, {'F', done, 3}}, "A",
         doing, 'F', false, {{'A', 6}}, "A"},
        {"before in another status, at bottom: bottom", {{'A', backlog, 1}, {'E', doing, 5}, {'F', done, 3}}, "A",
         doing, 'F', true, {{'A', 4}}, "A"},
        {"dropped onto one of the moved tasks: nothing", {{'A', backlog, 1}, {'B', backlog, 2}}, "AB", doing, 'B',
         false, {}, ""},
        {"ids that match no task: nothing", {{'A', backlog, 1}}, "CD", doing, std::nullopt, false, {}, ""},
        {"unmatched ids among matched ones are not reported", {{'A', backlog, 1}, {'E', doing, 5}}, "AC", doing,
         std::nullopt, false, {{'A', 6}}, "A"},
    };
    for (const auto& [name, tasks, moved, target, before, atBottom, ranks, reported] : cases) {
        SCOPED_TRACE(name);
        const auto store = openWith(tasks);
        const std::optional<QString> beforeId = before ? std::optional(idOf(*before)) : std::nullopt;

        store->move(ids(moved), target, beforeId, atBottom);

        for (const Task& task : tasks) {
            const std::optional<TaskRecord> record = store->record(idOf(task.name));
            ASSERT_TRUE(record.has_value());
            // Tasks absent from the map must keep both rank and status, so a move that also
            // touched its neighbours would fail here. With an empty map this holds for the whole
            // list.
            const auto expected = ranks.find(task.name);
            if (expected == ranks.end()) {
                EXPECT_EQ(record->rank, task.rank) << task.name << " was not moved";
                EXPECT_EQ(record->status, task.status);
            } else {
                EXPECT_DOUBLE_EQ(record->rank, expected->second) << task.name;
                EXPECT_EQ(record->status, target);
            }
        }
        QStringList expectedReports;
        for (const char* name = reported; *name; ++name)
            expectedReports.append(idOf(*name));
        EXPECT_EQ(sync.reportedIds(SyncKind::Task), expectedReports);
        // The list is saved on a writer thread, so looking for the file before this wait could
        // miss a save still under way.
        store->waitUntilWritten();
        EXPECT_EQ(QFileInfo::exists(listPath()), !ranks.empty()) << "one save, only when something moved";
    }
}

// The clock starts at 09:00 and the tasks were last changed at 08:00, so after two hours a stamp
// of 11:00 can only come from the move. B already is in doing: it gets a new updatedAt but keeps
// movedAt.
TEST_F(TaskOrderingTest, AMoveStampsUpdatedAtAndMovedAtOnlyOnAStatusChange)
{
    const auto store = openWith({{'A', backlog, 3}, {'B', doing, 9}, {'E', doing, 1}});
    clock.advance(2h);
    const QDateTime now = at("2026-01-01T11:00:00Z");

    store->move(ids("AB"), doing, std::nullopt, false);
    const TaskRecord a = *store->record(idOf('A'));
    const TaskRecord b = *store->record(idOf('B'));
    EXPECT_EQ(a.movedAt, now) << "entered a new status";
    EXPECT_EQ(a.updatedAt, now);
    EXPECT_EQ(b.movedAt, at("2026-01-01T08:00:00Z")) << "moved inside its own status";
    EXPECT_EQ(b.updatedAt, now);
    EXPECT_EQ(store->record(idOf('E'))->updatedAt, at("2026-01-01T08:00:00Z"));
    EXPECT_EQ(store->records(doing).first().id, idOf('A')) << "backlog before doing in the moved order";
}

// Equal ranks keep their list order. In the first case B and E share 5 and A and C share 1, which
// gives B, E, A, C; D is left out because it is done.
TEST_F(TaskOrderingTest, RecordsOfAStatusAreByRankThenListOrder)
{
    // Out of rank order, and already in it (equal ranks included) with other statuses between.
    const std::vector<std::pair<std::vector<Task>, QStringList>> cases = {
        {{{'A', doing, 1}, {'B', doing, 5}, {'C', doing, 1}, {'D', done, 9}, {'E', doing, 5}},
         {u"B"_s, u"E"_s, u"A"_s, u"C"_s}},
        {{{'A', doing, 5}, {'D', done, 1}, {'B', doing, 5}, {'E', done, 9}, {'C', doing, -2}},
         {u"A"_s, u"B"_s, u"C"_s}},
    };
    for (const auto& [tasks, expected] : cases) {
        const auto store = openWith(tasks);
        QStringList order;
        for (const TaskRecord& task : store->records(doing))
            order.append(task.title);
        EXPECT_EQ(order, expected);
        EXPECT_TRUE(store->records(backlog).isEmpty());
    }
}

// The lists of a status asked for before a change show the change when asked for after it.
TEST_F(TaskOrderingTest, RecordsOfAStatusFollowEveryChange)
{
    // Builds the row another device would send. The later updatedAt makes it newer than the local
    // task, so that it is taken, and rank 9 puts it above B at 5. The task is passed by value, so
    // the store's own record stays as it is.
    const auto pulled = [](TaskRecord task) {
        task.status = doing;
        task.rank = 9;
        task.updatedAt = task.updatedAt.addSecs(60);
        return json::encode(*task.toJson(), json::Format::Compact);
    };
    const struct {
        const char* name;
        std::function<void(TaskStore&)> change;
        QStringList doingTitles;
    } cases[] = {
        {"a move", [](TaskStore& store) { store.move({idOf('A')}, doing, std::nullopt, false); },
         {u"A"_s, u"B"_s, u"C"_s}},
        {"a delete", [](TaskStore& store) { store.deleteRecords({idOf('B')}); }, {u"C"_s}},
        {"an edit", [](TaskStore& store) { store.edit(idOf('C'), u"Z"_s, std::nullopt); }, {u"B"_s, u"Z"_s}},
        {"a typed task", [](TaskStore& store) { store.addWritten(u"N"_s, QString(), doing); },
         {u"N"_s, u"B"_s, u"C"_s}},
        {"a pulled change", [&](TaskStore& store) { store.applyRemote(idOf('A'), pulled(*store.record(idOf('A')))); },
         {u"A"_s, u"B"_s, u"C"_s}},
        {"a pulled deletion", [](TaskStore& store) { store.applyRemote(idOf('C'), std::nullopt); }, {u"B"_s}},
    };
    for (const auto& [name, change, doingTitles] : cases) {
        SCOPED_TRACE(name);
        const auto store = openWith({{'A', backlog, 1}, {'B', doing, 5}, {'C', doing, 3}});
        (void)store->records(doing);
        (void)store->records(backlog);
        // Both lists were read just before this, so one kept from that time and not brought up to
        // date would show the old titles below.
        change(*store);
        QStringList titles;
        for (const TaskRecord& task : store->records(doing))
            titles.append(task.title);
        EXPECT_EQ(titles, doingTitles);
        // The copies in the list must also equal the records found by id, not just show the right
        // titles. When the change took A out of backlog, there is nothing to compare.
        for (const TaskRecord& task : store->records(backlog))
            EXPECT_EQ(store->record(task.id), task);
    }
}

// A move finds its tasks by id after any change of the list, also one that shifted, removed or
// added records since the move before.
TEST_F(TaskOrderingTest, AMoveAfterAnyChangeFindsItsTasks)
{
    const auto pulledNew = [] {
        // The values go by position, so they must follow the order of the members of TaskRecord.
        TaskRecord task{idOf('D'), QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC), QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC),
                        u"D"_s, QString(), std::nullopt, backlog, 7, QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC)};
        return json::encode(*task.toJson(), json::Format::Compact);
    };
    const struct {
        const char* name;
        std::function<void(TaskStore&)> change;
    } cases[] = {
        {"none", [](TaskStore&) {}},
        {"a typed task on top of the list", [](TaskStore& store) { store.addWritten(u"N"_s, QString(), backlog); }},
        {"a delete above", [](TaskStore& store) { store.deleteRecords({idOf('B')}); }},
        {"a pulled new task", [&](TaskStore& store) { store.applyRemote(idOf('D'), pulledNew()); }},
        {"a pulled deletion above", [](TaskStore& store) { store.applyRemote(idOf('A'), std::nullopt); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        const auto store = openWith({{'A', backlog, 3}, {'B', backlog, 2}, {'C', backlog, 1}, {'E', doing, 1}});
        // This first move gives the store a reason to look up positions before the list changes. A
        // position remembered from here would be wrong once a record above C is added or removed.
        store->move({idOf('E')}, backlog, std::nullopt, true);
        change(*store);
        // Taken after the change, so the comparison below shows the effect of the second move
        // alone: no record changes place in the list, and C is the only one to change status.
        const QList<TaskRecord> before = store->records();
        // The id is passed in lower case and must still find C.
        store->move({idOf('C').toLower()}, done, std::nullopt, false);
        ASSERT_EQ(store->records().size(), before.size());
        for (qsizetype index = 0; index < before.size(); ++index) {
            const TaskRecord& now = store->records().at(index);
            EXPECT_EQ(now.id, before.at(index).id);
            EXPECT_EQ(now.status, now.id == idOf('C') ? done : before.at(index).status) << now.title.toStdString();
        }
        ASSERT_EQ(store->records(done).size(), 1);
        EXPECT_EQ(store->records(done).first().id, idOf('C'));
    }
}

// The new rank is the highest plus 1 without rounding: 7.5 gives 8.5.
TEST_F(TaskOrderingTest, NewTasksGoAboveTheTopRank)
{
    const auto store = openWith({{'A', doing, 7.5}, {'B', doing, -3}});
    store->addWritten(u"New"_s, QString(), doing);
    EXPECT_EQ(store->records(doing).first().rank, 8.5);
}

// Ranks that synced data can carry leave no room between or beyond them: the status is numbered
// again in its new order (count down to 1), so every rank stays finite and distinct, the list file
// is still saved, and every task whose rank changed is stamped and reported with the moved ones.
TEST_F(TaskOrderingTest, NeighboursWithoutRoomRenumberTheStatusInItsNewOrder)
{
    // Adding 1 to a double of this size gives the same double back, so there is no rank above it,
    // and the distance from huge to -huge overflows to infinity.
    constexpr double huge = 1.7e308;
    // The next double after 1: no value fits between the two, so a midpoint would equal one of
    // them.
    const double justAboveOne = std::nextafter(1.0, 2.0);
    const struct {
        const char* name;
        std::vector<Task> tasks;
        char moved;
        std::optional<char> before;
        bool atBottom;
        const char* order;     // the status afterwards, top first; ranks count down to 1
        // A task that already has its new number is left out. Between equal neighbours E, A, F
        // become 3, 2, 1; E had 3 before, so only A and F are reported.
        const char* reported;  // the moved task first, then the renumbered ones top first
    } cases[] = {
        {"between the largest and the smallest", {{'A', backlog, 1}, {'E', doing, huge}, {'F', doing, -huge}}, 'A',
         'F', false, "EAF", "AEF"},
        {"to the top of the largest", {{'A', backlog, 1}, {'E', doing, huge}}, 'A', std::nullopt, false, "AE", "AE"},
        {"to the bottom of the smallest", {{'A', backlog, 1}, {'E', doing, 5}, {'F', doing, -huge}}, 'A',
         std::nullopt, true, "EFA", "AEF"},
        {"between equal neighbours", {{'A', backlog, 1}, {'E', doing, 3}, {'F', doing, 3}}, 'A', 'F', false, "EAF",
         "AF"},
        {"between neighbours one step of a double apart",
         {{'A', backlog, 1}, {'E', doing, justAboveOne}, {'F', doing, 1}}, 'A', 'F', false, "EAF", "AE"},
    };
    for (const auto& [name, tasks, moved, before, atBottom, order, reported] : cases) {
        SCOPED_TRACE(name);
        const auto store = openWith(tasks);
        clock.advance(1h);
        // Read from the clock because it moves on by an hour in each case and is not set back.
        const QDateTime now = clock.now();
        const std::optional<QString> beforeId = before ? std::optional(idOf(*before)) : std::nullopt;

        // The byte array ends in a zero, which ids needs to find the end, and it lives until the
        // whole call is done.
        store->move(ids(QByteArray(1, moved).constData()), doing, beforeId, atBottom);

        QString shown;
        QList<double> ranks;
        for (const TaskRecord& task : store->records(doing)) {
            shown += task.title;
            ranks.append(task.rank);
        }
        EXPECT_EQ(shown, QString::fromLatin1(order));
        QList<double> expectedRanks;
        // Three tasks give 3, 2, 1.
        for (qsizetype rank = ranks.size(); rank > 0; --rank)
            expectedRanks.append(double(rank));
        EXPECT_EQ(ranks, expectedRanks);
        QStringList expectedReports;
        for (const char* name = reported; *name; ++name) {
            expectedReports.append(idOf(*name));
            EXPECT_EQ(store->record(idOf(*name))->updatedAt, now) << *name;
        }
        EXPECT_EQ(sync.reportedIds(SyncKind::Task), expectedReports);

        // Saved whole, and a later change is saved too.
        store->addWritten(u"Later"_s, QString(), backlog);
        store->waitUntilWritten();
        EXPECT_EQ(makeStore<TaskStore>(u"Tasks"_s)->records(), store->records());
    }
}

// Adding 1 to E's rank would not change it, so New, E and F are numbered 3, 2, 1. A has the same
// huge rank but is in backlog, so it is neither renumbered nor reported.
TEST_F(TaskOrderingTest, ANewTaskAboveTheLargestRankRenumbersItsStatus)
{
    const auto store = openWith({{'E', doing, 1.7e308}, {'F', doing, 2}, {'A', backlog, 1.7e308}});
    store->addWritten(u"New"_s, QString(), doing);
    const QList<TaskRecord> doingTasks = store->records(doing);
    ASSERT_EQ(doingTasks.size(), 3);
    EXPECT_EQ(doingTasks.at(0).title, u"New"_s);
    EXPECT_EQ(doingTasks.at(0).rank, 3);
    EXPECT_EQ(doingTasks.at(1).rank, 2);
    EXPECT_EQ(doingTasks.at(2).rank, 1);
    EXPECT_EQ(store->record(idOf('A'))->rank, 1.7e308) << "another status keeps its ranks";
    EXPECT_EQ(sync.reportedIds(SyncKind::Task), (QStringList{doingTasks.at(0).id, idOf('E'), idOf('F')}));
}

}  // namespace
}  // namespace corvane::test
