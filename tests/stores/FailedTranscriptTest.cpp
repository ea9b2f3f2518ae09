// A spoken dictation, idea or task whose recognition failed (no network, the backend away) is kept with
// its clip, an empty text and the failed mark; the mark travels with the record, and the first retry
// that hears text fills it in, ends the mark and titles an idea or task as if it had just been spoken.
#include "StoreFixture.h"

#include "foundation/Json.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

const QString spokenId = u"3B0A7D1E-2C4F-4A6B-8D9E-0F1A2B3C4D5E"_s;

class FailedTranscript : public StoreFixture {
protected:
    DictationRecord failedDictation()
    {
        return DictationRecord{.id = spokenId,
                               .date = clock.now(),
                               .text = {},
                               .asr = u"voxtralRealtime"_s,
                               .formatter = u"off"_s,
                               .seconds = 3.0,
                               .app = std::nullopt,
                               .latencyMs = std::nullopt,
                               .transcriptFailed = true};
    }
    IdeaRecord failedIdea()
    {
        return IdeaRecord{.id = spokenId,
                          .date = clock.now(),
                          .updatedAt = clock.now(),
                          .title = IdeaStore::placeholderTitle,
                          .text = {},
                          .seconds = 3.0,
                          .transcriptFailed = true};
    }
    static QJsonObject stored(const VoiceRecordStore& store, const QString& list)
    {
        const QJsonArray records = QJsonDocument::fromJson(contents(store.directory() + u'/' + list)).array();
        return records.isEmpty() ? QJsonObject() : records.first().toObject();
    }
};

// Written only while it is set, read by every store, and a value that is not true reads as no mark
// without costing the record.
TEST_F(FailedTranscript, TheMarkTravelsWithTheRecordOnlyWhileItIsSet)
{
    const std::optional<QJsonObject> marked = failedDictation().toJson();
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->value(u"transcriptFailed"_s), QJsonValue(true));
    DictationRecord plain = failedDictation();
    plain.transcriptFailed = false;
    EXPECT_FALSE(plain.toJson()->contains(u"transcriptFailed"_s));

    IdeaRecord idea = failedIdea();
    EXPECT_EQ(IdeaRecord::fromJson(*idea.toJson())->transcriptFailed, true);
    idea.transcriptFailed = false;
    EXPECT_FALSE(idea.toJson()->contains(u"transcriptFailed"_s));

    const auto tasks = makeStore<TaskStore>(u"Tasks"_s);
    tasks->addUntranscribed(2.0, samples(64));
    QJsonObject task = *tasks->records().first().toJson();
    EXPECT_EQ(task.value(u"transcriptFailed"_s), QJsonValue(true));
    EXPECT_TRUE(TaskRecord::fromJson(task)->transcriptFailed);
    for (const QJsonValue odd : {QJsonValue(u"yes"_s), QJsonValue(1), QJsonValue(QJsonValue::Null)}) {
        task.insert(u"transcriptFailed"_s, odd);
        const std::optional<TaskRecord> read = TaskRecord::fromJson(task);
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->transcriptFailed);
    }

    // A failed dictation made on another computer arrives failed.
    const auto dictations = makeStore<DictationStore>(u"Dictations"_s);
    dictations->applyRemote(spokenId, json::encode(*marked, json::Format::Compact));
    ASSERT_EQ(dictations->records().size(), 1);
    EXPECT_TRUE(dictations->records().first().transcriptFailed);
}

TEST_F(FailedTranscript, ADictationKeepsItsMarkUntilARetryHearsTextWhichPastesNothing)
{
    const auto store = makeStore<DictationStore>(u"Dictations"_s);
    store->add(failedDictation(), samples(96000));
    EXPECT_EQ(contents(store->clipPath(spokenId)).size(), 44 + 96000);
    EXPECT_EQ(sync.reportedIds(SyncKind::Dictation), QStringList{spokenId});
    store->waitUntilWritten();
    EXPECT_EQ(stored(*store, u"dictations.json"_s).value(u"transcriptFailed"_s), QJsonValue(true));

    // Still away, or heard nothing: the record stays as it was, failed.
    transcriber.throws = true;
    (void)store->retry(store->records().first(), u"voxtralRealtime"_s, u"off"_s);
    transcriber.throws = false;
    transcriber.transcript = QString();
    (void)store->retry(store->records().first(), u"voxtralRealtime"_s, u"off"_s);
    EXPECT_TRUE(store->records().first().transcriptFailed);
    EXPECT_TRUE(store->records().first().text.isEmpty());

    QGuiApplication::clipboard()->setText(u"the user's own"_s);
    sync.reports.clear();
    transcriber.transcript = u"book a table for two"_s;
    (void)store->retry(store->records().first(), u"voxtralRealtime"_s, u"off"_s);
    const DictationRecord& record = store->records().first();
    EXPECT_EQ(record.text, u"book a table for two"_s);
    EXPECT_FALSE(record.transcriptFailed);
    EXPECT_EQ(record.asr, u"voxtralBatch"_s);
    EXPECT_EQ(sync.reportedIds(SyncKind::Dictation), QStringList{spokenId});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"the user's own"_s) << "a retry pastes nothing";
    store->waitUntilWritten();
    EXPECT_FALSE(stored(*store, u"dictations.json"_s).contains(u"transcriptFailed"_s));
    EXPECT_TRUE(titler.requests.empty());
}

// What the user types in place of the transcript is the text: the mark goes; an emptied text keeps it.
TEST_F(FailedTranscript, TypingTheTextEndsTheMark)
{
    const auto dictations = makeStore<DictationStore>(u"Dictations"_s);
    dictations->add(failedDictation(), samples(100));
    dictations->edit(spokenId, QString());
    EXPECT_TRUE(dictations->records().first().transcriptFailed);
    dictations->edit(spokenId, u"typed"_s);
    EXPECT_FALSE(dictations->records().first().transcriptFailed);

    const auto ideas = makeStore<IdeaStore>(u"Ideas"_s);
    ideas->add(failedIdea(), samples(100));
    ideas->edit(spokenId, u"A title"_s, std::nullopt);
    EXPECT_TRUE(ideas->record(spokenId)->transcriptFailed);
    ideas->edit(spokenId, std::nullopt, u"typed"_s);
    EXPECT_FALSE(ideas->record(spokenId)->transcriptFailed);
}

// Kept as "New idea" or "New task" with no text; the retry's text gets the title the speech would
// have had.
TEST_F(FailedTranscript, AnIdeaOrATaskIsTitledOnceItsRetryHearsText)
{
    const auto ideas = makeStore<IdeaStore>(u"Ideas"_s);
    ideas->add(failedIdea(), samples(100));
    const auto tasks = makeStore<TaskStore>(u"Tasks"_s);
    tasks->addUntranscribed(2.0, samples(100));
    ASSERT_EQ(tasks->records().size(), 1);
    const TaskRecord task = tasks->records().first();
    EXPECT_EQ(task.title, TaskStore::placeholderTitle);
    EXPECT_TRUE(task.text.isEmpty());
    EXPECT_EQ(task.seconds, 2.0);
    EXPECT_EQ(task.status, TaskStatus::Backlog);
    EXPECT_TRUE(tasks->hasAudio(task));
    EXPECT_TRUE(titler.requests.empty()) << "nothing to title yet";

    transcriber.transcript = u"call the bank on friday"_s;
    (void)ideas->retry(*ideas->record(spokenId), u"off"_s);
    transcriber.transcript = u"call the bank on friday"_s;  // the fake hands each answer out once
    (void)tasks->retry(task, u"off"_s);
    ASSERT_EQ(titler.requests.size(), 2u);
    EXPECT_EQ(titler.requests.at(0).prompt, IdeaStore::titlePrompt);
    EXPECT_EQ(titler.requests.at(1).prompt, TaskStore::titlePrompt);
    EXPECT_EQ(titler.requests.at(1).input, u"call the bank on friday"_s);
    titler.answer(u"Banco"_s);
    titler.answer(u"Ligar pro banco na sexta"_s);
    clock.advance(1s);
    EXPECT_EQ(ideas->record(spokenId)->title, u"Banco"_s);
    EXPECT_EQ(ideas->record(spokenId)->text, u"call the bank on friday"_s);
    EXPECT_FALSE(ideas->record(spokenId)->transcriptFailed);
    EXPECT_EQ(tasks->record(task.id)->title, u"Ligar pro banco na sexta"_s);
    EXPECT_EQ(tasks->record(task.id)->text, u"call the bank on friday"_s);
    EXPECT_FALSE(tasks->record(task.id)->transcriptFailed);

    // A later retry of a record that was never failed keeps its title, as before.
    transcriber.transcript = u"call the bank on monday"_s;
    (void)ideas->retry(*ideas->record(spokenId), u"off"_s);
    EXPECT_EQ(ideas->record(spokenId)->text, u"call the bank on monday"_s);
    EXPECT_EQ(titler.requests.size(), 2u);
}

// Without a title from the model (none here, or it failed), the retried text titles the record with its
// first words, as a new spoken idea or task is titled.
TEST_F(FailedTranscript, WithoutAModelTitleItsFirstWordsTitleIt)
{
    const auto ideas = makeStore<IdeaStore>(u"Ideas"_s);
    ideas->add(failedIdea(), samples(100));
    const auto tasks = makeStore<TaskStore>(u"Tasks"_s);
    tasks->addUntranscribed(2.0, samples(100));
    const QString said = u"remember to  call the bank on friday about the loan please"_s;
    transcriber.transcript = said;
    (void)ideas->retry(*ideas->record(spokenId), u"off"_s);
    transcriber.transcript = said;
    (void)tasks->retry(tasks->records().first(), u"off"_s);
    titler.answer(std::nullopt);
    titler.answer(std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(ideas->record(spokenId)->title, u"remember to call the bank on"_s);
    EXPECT_EQ(tasks->records().first().title, u"remember to call the bank on friday about"_s);
    EXPECT_EQ(IdeaStore::fallbackTitle(said), ideas->record(spokenId)->title);

    // A title the user typed while the model was asked stays.
    const auto typed = makeStore<IdeaStore>(u"Typed"_s);
    typed->add(failedIdea(), samples(100));
    transcriber.transcript = said;
    (void)typed->retry(*typed->record(spokenId), u"off"_s);
    typed->edit(spokenId, u"Mine"_s, std::nullopt);
    titler.answer(std::nullopt);
    EXPECT_EQ(typed->record(spokenId)->title, u"Mine"_s);
}

}  // namespace
}  // namespace corvane::test
