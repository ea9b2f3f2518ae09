// A transcript retry replaces only the text it began from: what the user typed before or while it ran
// stays, a retry that hears nothing changes nothing, and each such retry says why it left the text.
// The same for a dictation, an idea and a task.
#include "StoreFixture.h"

#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QSignalSpy>

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Used for dictations and ideas, whose records are built here. Tasks get their id from the store,
// so tests must use the id that add returns.
const QString retriedId = u"5C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E"_s;

// Declared early because Kind's signatures name the fixture, while the fixture's kinds() returns
// Kind.
class RetryKeepsWhatWasTyped;

// One kind of voice record, seen through what a retry touches.
struct Kind {
    // Put into the trace of each run, so a failure tells which store it came from.
    const char* name;
    // Takes the fixture because the folder and the services come from it.
    std::function<std::unique_ptr<VoiceRecordStore>(RetryKeepsWhatWasTyped&)> make;
    // Adds one spoken record: failed (empty text, marked) or transcribed with text; returns its id.
    std::function<QString(VoiceRecordStore&, RetryKeepsWhatWasTyped&, bool failed, const QString& text)> add;
    // Changes the text alone: ideas and tasks pass no title, which leaves their title as it was.
    std::function<void(VoiceRecordStore&, const QString& id, const QString& text)> edit;
    // Looks the record up at the time of the call, so the retry begins from the text as it stands
    // then, including edits made before it.
    std::function<std::optional<QCoro::Task<>>(VoiceRecordStore&, const QString& id)> retry;
    // This and failed read the record without checking that it exists, so neither may be called
    // once the record is deleted.
    std::function<QString(VoiceRecordStore&, const QString& id)> text;
    std::function<bool(VoiceRecordStore&, const QString& id)> failed;
};

// The cast is unchecked. It holds because a Kind's functions are only handed the store that the
// same Kind's make built.
template <typename Store>
Store& as(VoiceRecordStore& store)
{
    return static_cast<Store&>(store);
}

class RetryKeepsWhatWasTyped : public StoreFixture {
protected:
    // The lambdas are written inside a member function because folder(), services() and the clock
    // are reached through the fixture, whose protected members only its own code may use. A new
    // kind of voice record joins every test in this file by getting an entry here.
    static std::vector<Kind> kinds()
    {
        return {
            {"dictation",
             [](RetryKeepsWhatWasTyped& fixture) -> std::unique_ptr<VoiceRecordStore> {
                 return std::make_unique<DictationStore>(fixture.folder(u"Dictations"_s), fixture.services());
             },
             [](VoiceRecordStore& store, RetryKeepsWhatWasTyped&, bool failed, const QString& text) {
                 as<DictationStore>(store).add(
                     DictationRecord{.id = retriedId, .date = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC),
                                     .text = text, .asr = u"voxtralRealtime"_s, .formatter = u"off"_s, .seconds = 3,
                                     .app = std::nullopt, .latencyMs = std::nullopt, .transcriptFailed = failed},
                     samples(960));
                 return retriedId;
             },
             [](VoiceRecordStore& store, const QString& id, const QString& text) {
                 as<DictationStore>(store).edit(id, text);
             },
             [](VoiceRecordStore& store, const QString& id) {
                 auto& dictations = as<DictationStore>(store);
                 // Dictations name the engine as well as the formatter; the other two kinds pass
                 // only a formatter.
                 return dictations.retry(*dictations.record(id), u"whisperTurbo"_s, u"off"_s);
             },
             [](VoiceRecordStore& store, const QString& id) { return as<DictationStore>(store).record(id)->text; },
             [](VoiceRecordStore& store, const QString& id) {
                 return as<DictationStore>(store).record(id)->transcriptFailed;
             }},
            {"idea",
             [](RetryKeepsWhatWasTyped& fixture) -> std::unique_ptr<VoiceRecordStore> {
                 return std::make_unique<IdeaStore>(fixture.folder(u"Ideas"_s), fixture.services());
             },
             [](VoiceRecordStore& store, RetryKeepsWhatWasTyped& fixture, bool failed, const QString& text) {
                 // A failed idea keeps the placeholder title, the one state in which a title could
                 // be requested. That gives the later check for no title requests something to
                 // catch.
                 as<IdeaStore>(store).add(IdeaRecord{.id = retriedId, .date = fixture.clock.now(),
                                                     .updatedAt = fixture.clock.now(),
                                                     .title = failed ? IdeaStore::placeholderTitle : u"An idea"_s,
                                                     .text = text, .seconds = 3.0, .transcriptFailed = failed},
                                          samples(960));
                 return retriedId;
             },
             [](VoiceRecordStore& store, const QString& id, const QString& text) {
                 as<IdeaStore>(store).edit(id, std::nullopt, text);
             },
             [](VoiceRecordStore& store, const QString& id) {
                 auto& ideas = as<IdeaStore>(store);
                 return ideas.retry(*ideas.record(id), u"off"_s);
             },
             [](VoiceRecordStore& store, const QString& id) { return as<IdeaStore>(store).record(id)->text; },
             [](VoiceRecordStore& store, const QString& id) {
                 return as<IdeaStore>(store).record(id)->transcriptFailed;
             }},
            {"task",
             [](RetryKeepsWhatWasTyped& fixture) -> std::unique_ptr<VoiceRecordStore> {
                 return std::make_unique<TaskStore>(fixture.folder(u"Tasks"_s), fixture.services());
             },
             [](VoiceRecordStore& store, RetryKeepsWhatWasTyped&, bool failed, const QString& text) {
                 auto& tasks = as<TaskStore>(store);
                 // A task has separate calls for the two cases: a failed recording is added with
                 // its length and samples only, while a transcribed one brings a list of tasks,
                 // here just one.
                 if (failed)
                     tasks.addUntranscribed(3.0, samples(960));
                 else
                     tasks.addSpoken({TaskStore::SpokenTask{u"A task"_s, std::nullopt, text}}, 3.0, samples(960));
                 // The store creates the id itself. The tests add a single task to an empty store,
                 // so the first record is the one just added.
                 return tasks.records().first().id;
             },
             [](VoiceRecordStore& store, const QString& id, const QString& text) {
                 as<TaskStore>(store).edit(id, std::nullopt, text);
             },
             [](VoiceRecordStore& store, const QString& id) {
                 auto& tasks = as<TaskStore>(store);
                 return tasks.retry(*tasks.record(id), u"off"_s);
             },
             [](VoiceRecordStore& store, const QString& id) { return as<TaskStore>(store).record(id)->text; },
             [](VoiceRecordStore& store, const QString& id) {
                 return as<TaskStore>(store).record(id)->transcriptFailed;
             }},
        };
    }
};

// Runs each row against each kind of record: set up the record, settle the disk, start a retry
// that is held open, type if the row says so, let the retry finish, then compare text, notice,
// file and reports.
TEST_F(RetryKeepsWhatWasTyped, TheUsersTextStaysAndTheRetrySaysWhy)
{
    enum class Typed { Before, During, Never };
    // In the first row the retry begins from empty text, the user types "typed by hand", and then
    // "heard later" arrives. The text no longer matches the one the retry began from, so the typed
    // words stay and the notice is retryTextChanged. When nothing or only blanks are heard, the
    // notice is retryHeardNothing.
    const struct {
        const char* name;
        bool failed;       // a failed dictation (no text, marked) or an ordinary one ("as dictated")
        Typed typed;       // when the user types "typed by hand"
        QString heard;     // what the retry's recogniser hears
        QString expected;  // the text afterwards
        QString notice;    // what the record says of the retry
    } rows[] = {
        {"failed, Retry, the user types while it runs, it hears text", true, Typed::During, u"heard later"_s,
         u"typed by hand"_s, VoiceRecordStore::retryTextChanged},
        {"failed, the user types, Retry hears nothing", true, Typed::Before, QString(), u"typed by hand"_s,
         VoiceRecordStore::retryHeardNothing},
        {"ordinary, edited, Retry hears nothing", false, Typed::Before, QString(), u"typed by hand"_s,
         VoiceRecordStore::retryHeardNothing},
        {"ordinary, Retry, edited while it runs", false, Typed::During, u"heard later"_s, u"typed by hand"_s,
         VoiceRecordStore::retryTextChanged},
        {"ordinary, Retry hears only blanks", false, Typed::Never, u" \n "_s, u"as dictated"_s,
         VoiceRecordStore::retryHeardNothing},
        // Not edited: the retry's text replaces the one it began from, and there is nothing to say.
        {"ordinary, edited, then Retry hears text", false, Typed::Before, u"heard later"_s, u"heard later"_s,
         QString()},
    };
    for (const Kind& kind : kinds()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(kind.name) + ": " + row.name);
            // Gives each run an empty store. The previous store was destroyed at the end of its
            // pass through the loop, so it can no longer write into the folder.
            QDir(appFolder()).removeRecursively();
            const auto store = kind.make(*this);
            const QString id = kind.add(*store, *this, row.failed, row.failed ? QString() : u"as dictated"_s);
            if (row.typed == Typed::Before)
                kind.edit(*store, id, u"typed by hand"_s);
            titler.requests.clear();
            // The order matters: the flush starts the save still waiting from the edit, and the
            // wait lets it reach the disk. Otherwise the set-up's own write could land later and
            // look like one made by the retry.
            store->flushPendingSave();
            store->waitUntilWritten();
            // The list file is found by its extension because each kind of store names it
            // differently.
            const QByteArray listBefore = contents(store->directory() + u'/' +
                                                   QDir(store->directory()).entryList({u"*.json"_s}).value(0));
            // Drops the reports of the set-up, so whatever is logged from here on comes from the
            // retry or from typing during it.
            sync.reports.clear();

            // While held, the transcriber gives no answer and the retry stays suspended. This is
            // what lets the edit below land in the middle of it.
            transcriber.hold = true;
            transcriber.transcript = row.heard;
            auto retry = kind.retry(*store, id);
            ASSERT_TRUE(retry.has_value());
            if (row.typed == Typed::During)
                kind.edit(*store, id, u"typed by hand"_s);
            transcriber.release();
            transcriber.hold = false;
            // Releasing the transcriber has to carry the retry through to its end at once, since
            // nothing here runs an event loop for it.
            ASSERT_TRUE(retry->isReady());
            store->flushPendingSave();
            store->waitUntilWritten();

            EXPECT_EQ(kind.text(*store, id).toStdString(), row.expected.toStdString());
            EXPECT_EQ(store->retryNotice(id).toStdString(), row.notice.toStdString());
            EXPECT_TRUE(store->retrying().isEmpty());
            // An empty notice means the heard text was applied, and such a retry rightly saves and
            // reports. The checks below are for retries that were not applied.
            if (row.notice.isEmpty())
                continue;
            // Holds for every row that gets here: the failed records were all typed into, and the
            // ordinary ones never carried the mark.
            EXPECT_FALSE(kind.failed(*store, id)) << "typed text ends the failed mark; a retry does not put it back";
            EXPECT_TRUE(titler.requests.empty()) << "a retry not applied asks for no title";
            // Typing during the retry is itself an edit that is saved and reported, so those rows
            // cannot expect an untouched file.
            if (row.typed != Typed::During) {
                // The retry wrote and reported nothing.
                EXPECT_TRUE(sync.reports.empty());
                EXPECT_EQ(contents(store->directory() + u'/' +
                                   QDir(store->directory()).entryList({u"*.json"_s}).value(0)),
                          listBefore);
            }
        }
    }
}

// A failed record that nobody typed into stays failed and empty when the retry hears nothing, and says so.
TEST_F(RetryKeepsWhatWasTyped, SilenceLeavesAFailedRecordFailed)
{
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        QDir(appFolder()).removeRecursively();
        const auto store = kind.make(*this);
        const QString id = kind.add(*store, *this, true, QString());
        // The transcriber is not held in this test, so the retry completes within the call and its
        // result can be dropped.
        transcriber.transcript = QString();
        (void)kind.retry(*store, id);
        EXPECT_EQ(kind.text(*store, id), QString());
        EXPECT_TRUE(kind.failed(*store, id));
        EXPECT_EQ(store->retryNotice(id), VoiceRecordStore::retryHeardNothing);
    }
}

// The notice lasts until the user edits the text, retries again or deletes the record.
TEST_F(RetryKeepsWhatWasTyped, TheNoticeGoesWithTheNextEditRetryOrDelete)
{
    enum class Then { Edit, RetryAgain, Delete };
    for (const Kind& kind : kinds()) {
        for (const Then then : {Then::Edit, Then::RetryAgain, Then::Delete}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(int(then)));
            QDir(appFolder()).removeRecursively();
            const auto store = kind.make(*this);
            const QString id = kind.add(*store, *this, false, u"as dictated"_s);
            transcriber.transcript = QString();
            (void)kind.retry(*store, id);
            // Without a notice at this point the final check would pass for nothing, so the test
            // stops here if there is none.
            ASSERT_EQ(store->retryNotice(id), VoiceRecordStore::retryHeardNothing);
            // Connected only after the first retry, so the count covers just the signals of the
            // step that follows.
            QSignalSpy changed(store.get(), &VoiceRecordStore::retryingChanged);
            switch (then) {
            case Then::Edit:
                kind.edit(*store, id, u"mine"_s);
                // Views learn of a notice through the same signal as the running retries. An edit
                // that clears the notice must emit it, exactly once.
                EXPECT_EQ(changed.count(), 1);
                break;
            case Then::RetryAgain:
                // The text was not edited since this retry began, so the new words are applied and
                // no notice takes the place of the old one.
                transcriber.transcript = u"heard at last"_s;
                (void)kind.retry(*store, id);
                EXPECT_EQ(kind.text(*store, id), u"heard at last"_s);
                break;
            case Then::Delete:
                store->flushPendingSave();
                // Deleting goes through the concrete store types. Whatever is neither a dictation
                // nor an idea store is taken for a task store by an unchecked cast, so a further
                // kind needs a branch of its own here.
                if (auto* dictations = qobject_cast<DictationStore*>(store.get()))
                    dictations->deleteRecords({id});
                else if (auto* ideas = qobject_cast<IdeaStore*>(store.get()))
                    ideas->deleteRecords({id});
                else
                    as<TaskStore>(*store).deleteRecords({id});
                break;
            }
            // After a delete the record is gone, and asking for its notice must still work and
            // give an empty string.
            EXPECT_EQ(store->retryNotice(id), QString());
        }
    }
}

}  // namespace
}  // namespace corvane::test
