/*
 * Exercises TaskStore against real files in a Tasks folder, while the titler, transcriber, account
 * sync and clock are ones the test steers or inspects. A test either writes tasks.json before
 * opening the store, or adds tasks and then looks at the records, clips, sync reports and title
 * requests that follow. Writing is awaited separately from the call that changes a record, so
 * waitUntilWritten comes before the file is read or a second store is opened on it.
 */
#include "StoreFixture.h"

#include "foundation/Json.h"
#include "stores/TaskStore.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

using Spoken = TaskStore::SpokenTask;

// Both helpers use the same Tasks folder, so a file put at listPath() before open() is what the
// store loads, and a later open() reads what an earlier store has saved.
class TaskStoreTest : public StoreFixture {
protected:
    [[nodiscard]] QString listPath() const { return folder(u"Tasks"_s) + u"/tasks.json"_s; }
    std::unique_ptr<TaskStore> open() { return makeStore<TaskStore>(u"Tasks"_s); }
};

TEST_F(TaskStoreTest, LoadsLegacyAndCurrentTasksAndWritesTheCurrentForm)
{
    write(listPath(), golden(u"tasks.other-client.json"_s));
    const auto store = open();
    ASSERT_EQ(store->records().size(), 3);

    const TaskRecord& current = store->records().at(0);
    EXPECT_EQ(current.status, TaskStatus::Doing);
    EXPECT_EQ(current.rank, 3);
    EXPECT_EQ(current.movedAt, at("2025-11-01T12:30:00Z"));
    EXPECT_EQ(current.seconds, 5.5);

    const TaskRecord& legacyDone = store->records().at(1);
    EXPECT_EQ(legacyDone.status, TaskStatus::Done);
    EXPECT_EQ(legacyDone.movedAt, at("2024-05-21T16:00:00Z")) << "from doneAt";
    // A legacy task's rank comes from its creation time: 737882100 seconds after 2001-01-01 is
    // 2024-05-20 07:15 UTC. The open task below has 86400 less, exactly one day earlier, so newer
    // legacy tasks rank higher.
    EXPECT_EQ(legacyDone.rank, 737882100.0) << "creation in seconds since 2001-01-01";

    const TaskRecord& legacyOpen = store->records().at(2);
    EXPECT_EQ(legacyOpen.status, TaskStatus::Backlog);
    // A task that was not done has no finishing time to take over, so its move time falls back to
    // its creation date.
    EXPECT_EQ(legacyOpen.movedAt, legacyOpen.date);
    EXPECT_EQ(legacyOpen.rank, 737795700.0);

    // Deleting an empty set leaves the records alone but still has to bring the file into the
    // current form, which the comparison below relies on.
    store->deleteRecords({});
    store->waitUntilWritten();
    EXPECT_EQ(contents(listPath()), golden(u"tasks.written.json"_s));
    EXPECT_FALSE(contents(listPath()).contains("doneAt"));
    // Round trip: a fresh store reading the written form must arrive at the very records that the
    // legacy form produced.
    EXPECT_EQ(open()->records(), store->records());
}

TEST_F(TaskStoreTest, UnreadableTasksAreSkippedOneByOne)
{
    // The first entry lacks updatedAt and the second has a capitalised status; either is enough to
    // drop that entry alone. The third has no status at all and is kept, so a missing status is
    // acceptable in the file where an unknown one is not.
    write(listPath(), R"([
        {"date":"2025-01-01T00:00:00Z","id":"C3D4E5F6-A7B8-4901-8CDE-F01234567890","text":"","title":"no updatedAt"},
        {"date":"2025-01-01T00:00:00Z","id":"D4E5F6A7-B8C9-4012-9DEF-012345678901","text":"","title":"odd status","updatedAt":"2025-01-01T00:00:00Z","status":"Doing"},
        {"date":"2025-01-01T00:00:00Z","id":"E5F6A7B8-C9D0-4123-8EF0-123456789012","text":"","title":"kept","updatedAt":"2025-01-01T00:00:00Z"}])");
    const auto store = open();
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(store->records().first().title, u"kept"_s);
}

// Tasks are added from the last spoken to the first, each going on top. The third therefore gets
// rank 1, the second 2 and the first 3, and listing by falling rank gives back the spoken order.
TEST_F(TaskStoreTest, SpokenTasksLandInSpokenOrderWithOwnClipsReportsAndTitles)
{
    const auto store = open();
    store->addSpoken({Spoken{QString(), std::nullopt, u"comprar pão"_s},
                      Spoken{QString(), std::nullopt, u"ligar pro banco"_s},
                      Spoken{QString(), std::nullopt, u"pagar a luz"_s}},
                     3.0, samples(96000));

    ASSERT_EQ(store->records().size(), 3);
    QStringList texts;
    QList<double> ranks;
    for (const TaskRecord& task : store->records()) {
        texts.append(task.text);
        ranks.append(task.rank);
        EXPECT_EQ(task.status, TaskStatus::Backlog);
        EXPECT_EQ(task.title, u"New task"_s);
        EXPECT_EQ(task.seconds, 3.0);
        // Every task has a clip path of its own, yet the bytes must match the first task's clip,
        // whose length is checked after the loop.
        EXPECT_EQ(contents(store->clipPath(task.id)), contents(store->clipPath(store->records().first().id)));
    }
    EXPECT_EQ(texts, (QStringList{u"comprar pão"_s, u"ligar pro banco"_s, u"pagar a luz"_s}));
    EXPECT_EQ(ranks, (QList<double>{3, 2, 1}));
    EXPECT_EQ(contents(store->clipPath(store->records().first().id)).size(), 44 + 96000);
    EXPECT_EQ(sync.reportedIds(SyncKind::Task).size(), 3);
    ASSERT_EQ(titler.requests.size(), 3u);
    EXPECT_EQ(titler.requests.front().prompt, TaskStore::titlePrompt);
    EXPECT_EQ(titler.requests.front().input, u"pagar a luz"_s) << "asked in the order the tasks were added";

    // The three titles arrive together: one save, and every task reaches the account.
    sync.reports.clear();
    // Answers go to the waiting requests in the order they were made, so the last spoken task is
    // answered first. Clearing the reports beforehand makes the count below cover only the title
    // changes.
    titler.answer(u"Pagar a luz"_s);
    titler.answer(u"Ligar pro banco"_s);
    titler.answer(u"Comprar pão"_s);
    clock.advance(500ms);
    EXPECT_EQ(sync.reportedIds(SyncKind::Task).size(), 3);
    EXPECT_EQ(store->records().first().title, u"Comprar pão"_s);
    store->waitUntilWritten();
    EXPECT_EQ(open()->records().first().title, u"Comprar pão"_s);

    // An empty list adds no task, even though audio comes with it.
    store->addSpoken({}, 1.0, samples(2));
    EXPECT_EQ(store->records().size(), 3);
}

TEST_F(TaskStoreTest, SpokenStatusTitleAndDetailsAreReadStrictly)
{
    // Unlike in the file, an unrecognised spoken status does not lose the task: it lands in
    // Backlog. Title and details are trimmed, so a title of two spaces counts as empty. A title is
    // requested only when the title is empty and there are details to make it from; with neither,
    // the placeholder simply stays.
    const struct {
        const char* name;
        Spoken spoken;
        TaskStatus status;
        QString title;
        QString text;
        bool titleRequested;
    } cases[] = {
        {"capitalised status", Spoken{u"Ligar"_s, u"Doing"_s, std::nullopt}, TaskStatus::Backlog, u"Ligar"_s, {}, false},
        {"unknown status", Spoken{u"Ligar"_s, u"pending"_s, std::nullopt}, TaskStatus::Backlog, u"Ligar"_s, {}, false},
        {"done", Spoken{u" Ligar \n"_s, u"done"_s, u"  a tarde "_s}, TaskStatus::Done, u"Ligar"_s, u"a tarde"_s, false},
        {"empty title with details", Spoken{u"  "_s, std::nullopt, u"detalhes"_s}, TaskStatus::Backlog,
         u"New task"_s, u"detalhes"_s, true},
        {"empty title, no details", Spoken{QString(), std::nullopt, std::nullopt}, TaskStatus::Backlog,
         u"New task"_s, {}, false},
    };
    for (const auto& [name, spoken, status, title, text, titleRequested] : cases) {
        SCOPED_TRACE(name);
        // Each case starts from an empty folder, removed before the store opens. Tasks left over
        // from the previous case would push the new rank above the expected 1.
        QDir(folder(u"Tasks"_s)).removeRecursively();
        // The titler outlives the store of each case, so its requests are cleared to keep the
        // count per case.
        titler.requests.clear();
        const auto store = open();
        clock.advance(1s);
        store->addSpoken({spoken}, 1.0, samples(2));
        const TaskRecord& task = store->records().first();
        EXPECT_EQ(task.status, status);
        EXPECT_EQ(task.title, title);
        EXPECT_EQ(task.text, text);
        EXPECT_EQ(task.movedAt, task.date);
        EXPECT_EQ(task.updatedAt, task.date);
        EXPECT_EQ(task.rank, 1);
        EXPECT_EQ(titler.requests.size(), titleRequested ? 1u : 0u);
    }
}

// Ranks are counted within a status: the two Doing tasks get 1 and 2, and the Done task gets 1
// again although it is the third one added.
TEST_F(TaskStoreTest, AWrittenTaskGoesOnTopOfItsStatus)
{
    const auto store = open();
    store->addWritten(u"   "_s, u"  detalhes  "_s, TaskStatus::Doing);
    store->addWritten(u"Segunda"_s, QString(), TaskStatus::Doing);
    store->addWritten(u"Outra"_s, QString(), TaskStatus::Done);

    const QList<TaskRecord> doing = store->records(TaskStatus::Doing);
    ASSERT_EQ(doing.size(), 2);
    EXPECT_EQ(doing.at(0).title, u"Segunda"_s);
    EXPECT_EQ(doing.at(0).rank, 2);
    EXPECT_EQ(doing.at(1).title, u"New task"_s);
    EXPECT_EQ(doing.at(1).text, u"detalhes"_s);
    EXPECT_EQ(store->records(TaskStatus::Done).first().rank, 1);
    // Nothing was recorded for a typed task, so it has no duration, no clip on disk and no file to
    // hand to sync.
    EXPECT_FALSE(doing.at(0).seconds.has_value());
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(doing.at(0).id)));
    EXPECT_TRUE(store->syncLocal(doing.at(0).id).files.isEmpty());
    // Only the task with a blank title asks for one; the other two were given theirs.
    ASSERT_EQ(titler.requests.size(), 1u);
    EXPECT_EQ(titler.requests.front().input, u"detalhes"_s);
    EXPECT_EQ(sync.reportedIds(SyncKind::Task).size(), 3);
}

TEST_F(TaskStoreTest, RenamingDuringTheTitleRequestKeepsTheUsersTitle)
{
    const auto store = open();
    store->addWritten(QString(), u"mandar a proposta"_s, TaskStatus::Backlog);
    const QString id = store->records().first().id;
    // The rename comes while the request is still open, so the answer that follows finds a title
    // that is no longer the placeholder and must not replace it.
    store->edit(id, u"Mine"_s, std::nullopt);
    titler.answer(u"Generated"_s);
    EXPECT_EQ(store->records().first().title, u"Mine"_s);
}

// With no clip there is nothing to transcribe: the returned coroutine is already finished, the
// task is not listed as retrying and the transcriber is not called.
TEST_F(TaskStoreTest, ARetryOfAWrittenTaskEndsAtOnce)
{
    const auto store = open();
    store->addWritten(u"Ligar"_s, QString(), TaskStatus::Backlog);
    auto task = store->retry(store->records().first(), u"off"_s);
    ASSERT_TRUE(task.has_value());
    EXPECT_TRUE(task->isReady());
    EXPECT_TRUE(store->retrying().isEmpty());
    EXPECT_TRUE(transcriber.transcribeCalls.empty());
}

// A blank line separates title and details; without details the title stands alone, with no
// trailing newlines. The static text builder and the real clipboard are checked against the same
// expected string.
TEST_F(TaskStoreTest, CopyPutsTheTitleAndDetailsOnTheClipboard)
{
    const auto store = open();
    const struct {
        QString title;
        QString text;
        QString copied;
    } cases[] = {
        {u"Ligar"_s, QString(), u"Ligar"_s},
        {u"Ligar"_s, u"às 3"_s, u"Ligar\n\nàs 3"_s},
    };
    for (const auto& [title, text, copied] : cases) {
        TaskRecord task;
        task.title = title;
        task.text = text;
        EXPECT_EQ(TaskStore::clipboardText(task), copied);
        store->copy(task);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
    }
}

}  // namespace
}  // namespace corvane::test
