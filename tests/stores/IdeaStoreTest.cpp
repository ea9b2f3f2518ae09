/*
 * Runs an IdeaStore against files on disk, with fakes for the clock, sync engine, title model and
 * transcriber, and checks what reaches the list file and the sync reports. The tests add or edit
 * ideas, move time with clock.advance, then look at the records, the fakes' logs and the folder.
 * Edits are saved and reported after a delay that restarts with each edit, so reports left from
 * the set-up are cleared before the step under test. Opening a second store on the same folder
 * shows what was really stored, provided the earlier write has finished.
 */
#include "StoreFixture.h"

#include "foundation/Json.h"
#include "stores/IdeaStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// Both identifiers are also spelled out in the JSON literal of
// AStoredIdeaWithoutUpdatedAtIsSkippedAlone, and the golden list is expected to hold the first, so
// they have to change together.
const QString ideaA = u"A1B2C3D4-E5F6-4789-8ABC-DEF012345678"_s;
const QString ideaB = u"B2C3D4E5-F6A7-4890-9BCD-EF0123456789"_s;

class IdeaStoreTest : public StoreFixture {
protected:
    [[nodiscard]] QString listPath() const { return folder(u"Ideas"_s) + u"/ideas.json"_s; }
    [[nodiscard]] QString scratchpadPath() const { return appFolder() + u"/scratchpad.md"_s; }
    // Each call builds a new store over the same folder, so a test can call it again to read back
    // what an earlier store left on disk.
    std::unique_ptr<IdeaStore> open() { return makeStore<IdeaStore>(u"Ideas"_s); }

    // The length is 1.0 whatever number of samples the caller passes to add(), and both dates are
    // the clock's current time. Tests that depend on a clip's real length must take it from the
    // samples.
    IdeaRecord spoken(const QString& id, const QString& text, const QString& title = IdeaStore::placeholderTitle)
    {
        return IdeaRecord{.id = id,
                          .date = clock.now(),
                          .updatedAt = clock.now(),
                          .title = title,
                          .text = text,
                          .seconds = 1.0};
    }
};

TEST_F(IdeaStoreTest, LoadsWhatAnotherClientWritesAndWritesItBackTheSame)
{
    write(listPath(), golden(u"ideas.other-client.json"_s));
    const auto store = open();
    ASSERT_EQ(store->records().size(), 2);
    EXPECT_EQ(store->records().at(0),
              (IdeaRecord{.id = ideaA,
                          .date = at("2025-10-30T18:45:12Z"),
                          .updatedAt = at("2025-10-30T18:47:00Z"),
                          .title = u"Lembrete de regar plantas"_s,
                          .text = u"Um app que lembra de regar as plantas"_s,
                          .seconds = 7.5}));
    // A list entry may lack a length; it must load as no value and not as zero, because the length
    // is what separates spoken ideas from written ones.
    EXPECT_FALSE(store->records().at(1).seconds.has_value());

    store->deleteRecords({});  // saves the list as it is
    store->waitUntilWritten();
    // The comparison is by bytes, so key order, spacing and date format in the written list all
    // count.
    EXPECT_EQ(contents(listPath()), golden(u"ideas.written.json"_s));
    EXPECT_EQ(open()->records(), store->records());
}

TEST_F(IdeaStoreTest, AStoredIdeaWithoutUpdatedAtIsSkippedAlone)
{
    // The first entry lacks updatedAt and the second has it. Only the second may load: one bad
    // entry must not cost the user the rest of the list.
    write(listPath(), R"([{"date":"2025-01-01T00:00:00Z","id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","text":"t","title":"x"},
                          {"date":"2025-01-01T00:00:00Z","id":"B2C3D4E5-F6A7-4890-9BCD-EF0123456789","text":"t","title":"y","updatedAt":"2025-01-01T00:00:00Z"}])");
    const auto store = open();
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(store->records().first().id, ideaB);
}

// MARK: the delayed save

TEST_F(IdeaStoreTest, ThreeEditsInARunMakeOneWriteAndOneReport)
{
    const auto store = open();
    store->add(spoken(ideaA, u"text"_s), samples(10));
    // The write caused by add() has to finish before the file is removed, or it could put the file
    // back later. With the file gone, its return proves that the delayed save ran.
    store->waitUntilWritten();
    QFile::remove(listPath());
    sync.reports.clear();
    clock.advance(900ms);  // 09:00:00.9, so the third edit falls in the next second

    // The edits fall at 900, 960 and 1020 ms. A delay counted from the first edit would end at
    // 1000 ms, before the third; counted from the last it ends at 1120 ms.
    store->edit(ideaA, u"one"_s, std::nullopt);
    EXPECT_EQ(store->records().first().title, u"one"_s) << "the views see every edit at once";
    clock.advance(60ms);
    store->edit(ideaA, u"two"_s, std::nullopt);
    clock.advance(60ms);
    store->edit(ideaA, std::nullopt, u"three"_s);
    EXPECT_EQ(store->records().first().title, u"two"_s);
    EXPECT_EQ(store->records().first().text, u"three"_s);

    // Written within a tenth of a second of the last keystroke: a process killed while typing loses
    // no more than that.
    clock.advance(99ms);
    // Waiting here rules out a write still in progress, so a missing file means that none was
    // started at 99 ms.
    store->waitUntilWritten();
    EXPECT_FALSE(QFileInfo::exists(listPath()));
    EXPECT_TRUE(sync.reports.empty());
    clock.advance(1ms);
    store->waitUntilWritten();
    EXPECT_TRUE(QFileInfo::exists(listPath()));
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), QStringList{ideaA});
    // The third edit came at 09:00:01.02 and the stamp keeps whole seconds, which gives 09:00:01.
    EXPECT_EQ(store->records().first().updatedAt, at("2026-01-01T09:00:01Z")) << "the time of the third edit";
    EXPECT_EQ(open()->records().first().text, u"three"_s);

    // A timer left over from the first or second edit would fire in this stretch and add another
    // report.
    clock.advance(10s);
    EXPECT_EQ(sync.reports.size(), 1u);
}

TEST_F(IdeaStoreTest, EveryIdeaEditedInOneRunIsReported)
{
    const auto store = open();
    store->add(spoken(ideaA, u"a"_s), samples(10));
    store->add(spoken(ideaB, u"b"_s), samples(10));
    sync.reports.clear();

    store->edit(ideaA, u"A"_s, std::nullopt);
    clock.advance(60ms);
    store->edit(ideaB, u"B"_s, std::nullopt);
    store->edit(ideaA, std::nullopt, std::nullopt);  // stamps and schedules, though nothing else changes
    clock.advance(VoiceRecordStore::saveDelay);
    // Ids are reported once each, in the order of their first edit in the run: A's second edit
    // neither repeats it nor moves it behind B.
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), (QStringList{ideaA, ideaB}));

    store->edit(u"11111111-2222-4333-8444-555555555555"_s, u"x"_s, std::nullopt);
    EXPECT_FALSE(store->hasPendingSave()) << "an unknown id schedules nothing";
}

TEST_F(IdeaStoreTest, APendingSaveIsWrittenAndReportedAtQuit)
{
    {
        const auto store = open();
        store->add(spoken(ideaA, u"a"_s), samples(10));
        sync.reports.clear();
        store->edit(ideaA, u"flushed"_s, std::nullopt);
        // The flush does the save and the report inside the call, without the clock moving, and
        // cancels the timer that the edit started.
        store->flushPendingSave();
        EXPECT_EQ(sync.reportedIds(SyncKind::Idea), QStringList{ideaA});
        EXPECT_FALSE(store->hasPendingSave());
        clock.advance(1s);
        EXPECT_EQ(sync.reports.size(), 1u) << "the flushed save does not fire again";

        // This edit is left unflushed so that the destructor has to save it. The destructor must
        // also finish the write, since the list is read again right after the block.
        store->edit(ideaA, u"closing"_s, std::nullopt);
    }  // the store goes away with a save pending
    // The first id comes from the explicit flush, the second from the destructor.
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), (QStringList{ideaA, ideaA}));
    EXPECT_EQ(open()->records().first().title, u"closing"_s);
}

// MARK: titles

TEST_F(IdeaStoreTest, AutoTitleAsksOnlyForUntitledIdeasWithText)
{
    // All rows share one store, so each row adds its idea under a new identifier and clears the
    // requests of the row before.
    const auto store = open();
    // Repeated 10000 times this is 20000 code units. The cut at 6000 visible characters leaves
    // 12000 units; a cut by code units would leave only 3000 characters and could split a letter
    // from its accent.
    const QString combining = u"e\u0301"_s;  // one character on screen, two code units
    const struct {
        const char* name;
        QString title;
        QString text;
        QString formatterSetting;
        std::optional<QString> expectedInput;  // nullopt: no request
        QString expectedFormatter;
    } cases[] = {
        {"untitled with text", u"New idea"_s, u"  regar as plantas \n"_s, u"ministral8b"_s, u"regar as plantas"_s,
         u"ministral8b"_s},
        {"formatter switched off asks the default model", u"New idea"_s, u"texto"_s, u"off"_s, u"texto"_s,
         u"qwenGroq"_s},
        {"only white space", u"New idea"_s, u" \n\t "_s, u"qwenGroq"_s, std::nullopt, {}},
        {"empty text", u"New idea"_s, QString(), u"qwenGroq"_s, std::nullopt, {}},
        {"already titled", u"Scratchpad"_s, u"texto"_s, u"qwenGroq"_s, std::nullopt, {}},
        {"long text is cut to 6000 characters as the user sees them", u"New idea"_s, combining.repeated(10000),
         u"qwenGroq"_s, combining.repeated(6000), u"qwenGroq"_s},
    };
    for (const auto& [name, title, text, formatterSetting, expectedInput, expectedFormatter] : cases) {
        SCOPED_TRACE(name);
        titler.requests.clear();
        titler.formatterSetting = formatterSetting;
        const QString id = json::newIdentifier();
        store->add(spoken(id, text, title), samples(2));
        store->autoTitle(id);
        if (!expectedInput) {
            EXPECT_TRUE(titler.requests.empty());
            continue;
        }
        ASSERT_EQ(titler.requests.size(), 1u);
        EXPECT_EQ(titler.requests.front().input, *expectedInput);
        EXPECT_EQ(titler.requests.front().formatter, expectedFormatter);
        EXPECT_EQ(titler.requests.front().deadline, 15s);
        EXPECT_EQ(titler.requests.front().prompt, IdeaStore::titlePrompt);
        // Ends the request without a title, so none is left open when the next row begins.
        titler.answer(std::nullopt);
    }
    // Pins the prompt's length in UTF-8 bytes: a change to the prompt that alters its length has
    // to be made here as well.
    EXPECT_EQ(IdeaStore::titlePrompt.toUtf8().size(), 347);
}

TEST_F(IdeaStoreTest, AGeneratedTitleIsAnEditOnlyWhileThePlaceholderStands)
{
    const auto store = open();
    store->add(spoken(ideaA, u"regar"_s), samples(2));
    store->add(spoken(ideaB, u"comprar"_s), samples(2));
    sync.reports.clear();

    store->autoTitle(ideaA);
    store->autoTitle(ideaB);
    store->autoTitle(ideaA);  // calls are not merged
    // The three requests are answered in the order they were made: A, B, then A again.
    ASSERT_EQ(titler.pending(), 3u);
    store->edit(ideaB, u"Typed by the user"_s, std::nullopt);

    // Each answer checks the title at the moment it arrives. The first finds A's placeholder and
    // replaces it, the second finds B's typed title, and the third finds A already titled, so the
    // last two are dropped.
    titler.answer(u"Regar plantas"_s);
    titler.answer(u"Generated"_s);
    titler.answer(u"Second answer"_s);
    EXPECT_EQ(store->record(ideaA)->title, u"Regar plantas"_s);
    EXPECT_EQ(store->record(ideaB)->title, u"Typed by the user"_s) << "the user's title wins";

    clock.advance(500ms);
    // B comes first because the user's edit preceded A's generated title, which is saved and
    // reported like any other edit.
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), (QStringList{ideaB, ideaA}));

    // Putting the placeholder back as the title makes the idea untitled again, so autoTitle() asks
    // once more.
    store->edit(ideaA, u"New idea"_s, std::nullopt);
    store->autoTitle(ideaA);
    titler.answer(std::nullopt);  // the deadline passed first
    titler.answer(u""_s);
    EXPECT_EQ(store->record(ideaA)->title, u"New idea"_s);
}

// MARK: written ideas, retry, copy, audio

TEST_F(IdeaStoreTest, AWrittenIdeaIsEmptyOnTopWithoutClipOrTitleRequest)
{
    const auto store = open();
    store->add(spoken(ideaA, u"a"_s), samples(10));
    sync.reports.clear();
    // Moves the clock to 09:00:01.5, so the expected date of 09:00:01 shows that fractions of a
    // second are dropped.
    clock.advance(1500ms);

    const IdeaRecord written = store->addWritten();
    EXPECT_EQ(store->records().first(), written);
    EXPECT_EQ(written.title, u"New idea"_s);
    EXPECT_TRUE(written.text.isEmpty());
    EXPECT_FALSE(written.seconds.has_value());
    EXPECT_EQ(written.date, at("2026-01-01T09:00:01Z"));
    EXPECT_EQ(written.updatedAt, written.date);
    EXPECT_EQ(written.id, written.id.toUpper());
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), QStringList{written.id});
    EXPECT_TRUE(titler.requests.empty());
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(written.id)));

    // A written idea has no length, so its sync form lists no files and leaves the "seconds" key
    // out altogether.
    const SyncLocal local = store->syncLocal(written.id);
    EXPECT_EQ(local.state, SyncLocal::State::Record);
    EXPECT_TRUE(local.files.isEmpty());
    EXPECT_FALSE(local.json.contains("seconds"));

    // Which files an idea has for sync is decided by its record and not by looking at the disk.
    QFile::remove(store->clipPath(ideaA));
    EXPECT_EQ(store->syncLocal(ideaA).files.value(u"audio.wav"_s), store->clipPath(ideaA))
        << "a spoken idea names its clip after the clip left the disk";
}

TEST_F(IdeaStoreTest, RetryReplacesTheTextAndStampsButKeepsTheTitle)
{
    const auto store = open();
    store->add(spoken(ideaA, u"old"_s, u"My title"_s), samples(100));
    sync.reports.clear();
    clock.advance(5s);

    // The fake transcriber answers at once here, so the task is already complete when retry()
    // returns and the record can be read without waiting.
    auto task = store->retry(*store->record(ideaA), u"ministral3b"_s);
    ASSERT_TRUE(task.has_value());
    EXPECT_TRUE(task->isReady());
    const IdeaRecord idea = *store->record(ideaA);
    EXPECT_EQ(idea.text, u"recognised text"_s);
    EXPECT_EQ(idea.title, u"My title"_s);
    EXPECT_EQ(idea.updatedAt, at("2026-01-01T09:00:05Z"));
    // The caller passes only a formatter; the engine is the store's own choice.
    EXPECT_EQ(transcriber.transcribeCalls.front().engine, u"voxtralBatch"_s);
    EXPECT_EQ(transcriber.formatters, QStringList{u"ministral3b"_s});
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), QStringList{ideaA}) << "saved and reported at once";
    EXPECT_FALSE(store->hasPendingSave());

    const IdeaRecord written = store->addWritten();
    // With no recording there is nothing to transcribe: the caller still gets a task, already
    // finished, and the transcriber's call count stays at one.
    auto none = store->retry(written, u"off"_s);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isReady());
    EXPECT_TRUE(store->retrying().isEmpty());
    EXPECT_EQ(transcriber.transcribeCalls.size(), 1u);
}

TEST_F(IdeaStoreTest, CopyPutsTitleAndTextOnTheClipboard)
{
    // The placeholder is never copied. A real title is followed by a blank line even when the text
    // is empty.
    const struct {
        QString title;
        QString text;
        QString copied;
    } cases[] = {
        {u"New idea"_s, u"just the text"_s, u"just the text"_s},
        {u"Title"_s, u"body"_s, u"Title\n\nbody"_s},
        {u"Title"_s, QString(), u"Title\n\n"_s},
    };
    const auto store = open();
    for (const auto& [title, text, copied] : cases) {
        const IdeaRecord idea = spoken(ideaA, text, title);
        EXPECT_EQ(IdeaStore::clipboardText(idea), copied);
        // The idea was never added to the store, so copy() must work from the record it is given
        // and not look it up by id.
        store->copy(idea);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
    }
}

TEST_F(IdeaStoreTest, HasAudioOnlyForSpokenIdeasWithAClipHereOrInTheAccount)
{
    const auto store = open();
    const IdeaRecord written = store->addWritten();
    write(store->clipPath(written.id), "stray clip");
    EXPECT_FALSE(store->hasAudio(written)) << "a written idea has no audio, whatever lies on disk";

    store->add(spoken(ideaA, u"a"_s), samples(10));
    const IdeaRecord idea = *store->record(ideaA);
    EXPECT_TRUE(store->hasAudio(idea));
    QFile::remove(store->clipPath(ideaA));
    EXPECT_FALSE(store->hasAudio(idea));
    // The clip is gone from the disk, but the account now holds it under the idea's kind, id and
    // file name, which is enough for hasAudio().
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Idea, ideaA, u"audio.wav"_s));
    EXPECT_TRUE(store->hasAudio(idea));
}

// MARK: playback

TEST_F(IdeaStoreTest, PlaybackEndsAfterTheClipLengthAndNeverEndsANewerPlayback)
{
    const auto store = open();
    // Both records claim 1.0 second, so the 2.2 s that B plays further down can only come from the
    // length of its clip.
    store->add(spoken(ideaA, u"a"_s), samples(32000));  // one second
    store->add(spoken(ideaB, u"b"_s), samples(64000));  // two seconds

    store->togglePlay(ideaA);
    clock.advance(1199ms);
    EXPECT_EQ(store->playing(), ideaA);
    clock.advance(1ms);
    EXPECT_TRUE(store->playing().isEmpty()) << "length plus 0.2 s";

    store->togglePlay(ideaA);
    clock.advance(500ms);
    store->togglePlay(ideaB);  // B starts before A's end
    // A would have ended 1200 ms after its start; 500 + 800 = 1300 ms is past that, and its late
    // timer must not stop B.
    clock.advance(800ms);
    EXPECT_EQ(store->playing(), ideaB) << "A's end leaves B playing";

    store->togglePlay(ideaB);  // stop
    store->togglePlay(ideaB);  // and play again before the first end
    // B first started at 500 ms and would end at 2700. It restarted at 1300, so now, at 2800, the
    // old end has passed and the new one is due at 3500, which the next 700 ms reach.
    clock.advance(1500ms);     // the first playback's end has passed
    EXPECT_EQ(store->playing(), ideaB);
    clock.advance(700ms);
    EXPECT_TRUE(store->playing().isEmpty());
}

TEST_F(IdeaStoreTest, DidUploadKeepsTheClipUntilPlaybackEnds)
{
    const auto store = open();
    store->add(spoken(ideaA, u"a"_s), samples(32000));
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Idea, ideaA, u"audio.wav"_s));
    store->togglePlay(ideaA);
    store->didUpload(ideaA);
    EXPECT_TRUE(QFileInfo::exists(store->clipPath(ideaA)));
    // Two seconds is past the 1.2 s that this clip plays, so the next didUpload() may delete the
    // local file.
    clock.advance(2s);
    store->didUpload(ideaA);
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(ideaA)));
}

// MARK: the scratchpad import

TEST_F(IdeaStoreTest, AScratchpadWithTextBecomesTheLastIdea)
{
    {
        const auto store = open();
        store->add(spoken(ideaB, u"b"_s), samples(2));
        store->add(spoken(ideaA, u"a"_s), samples(2));
    }
    write(scratchpadPath(), "\n  notas antigas\nsegunda linha  \n\n");
    QFile file(scratchpadPath());
    // QFile can set a file's time only while the file is open. It is closed again before the store
    // reads and moves it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(at("2024-03-04T05:06:07Z"), QFileDevice::FileModificationTime));
    file.close();
    sync.reports.clear();

    const auto store = open();
    ASSERT_EQ(store->records().size(), 3);
    // New ideas go on top, so the order is A, B and then the import, which must take the last
    // place despite arriving last. Its date is the file's modification time, and only the outer
    // white space is trimmed.
    const IdeaRecord imported = store->records().at(2);
    EXPECT_EQ(imported.title, u"Scratchpad"_s);
    EXPECT_EQ(imported.text, u"notas antigas\nsegunda linha"_s);
    EXPECT_EQ(imported.date, at("2024-03-04T05:06:07Z"));
    EXPECT_EQ(imported.updatedAt, imported.date);
    EXPECT_FALSE(imported.seconds.has_value());
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), QStringList{imported.id});
    EXPECT_FALSE(QFileInfo::exists(scratchpadPath()));
    EXPECT_TRUE(QFileInfo::exists(folder(u"Ideas"_s) + u"/scratchpad-migrated.md"_s));
    store->waitUntilWritten();
    EXPECT_EQ(open()->records().size(), 3);
}

TEST_F(IdeaStoreTest, AWhiteSpaceScratchpadIsMovedWithoutAnIdea)
{
    write(scratchpadPath(), " \n\n\t \n");
    const auto store = open();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(scratchpadPath()));
    EXPECT_EQ(contents(folder(u"Ideas"_s) + u"/scratchpad-migrated.md"_s), " \n\n\t \n");
    store->waitUntilWritten();
    EXPECT_FALSE(QFileInfo::exists(listPath())) << "ideas.json is not written";
    EXPECT_TRUE(sync.reports.empty());
}

TEST_F(IdeaStoreTest, WithoutAScratchpadNothingIsWritten)
{
    const auto store = open();
    store->waitUntilWritten();
    EXPECT_FALSE(QFileInfo::exists(listPath()));
    // Hidden entries are listed too, so a leftover temporary file would also fail the test.
    EXPECT_EQ(QDir(folder(u"Ideas"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(IdeaStoreTest, AnUnreadableScratchpadStaysForTheNextStart)
{
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one, so the text does not
    // decode. The file must stay where it is, or the user's notes would be lost.
    write(scratchpadPath(), QByteArray("text \xC3\x28 broken"));
    const auto store = open();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(scratchpadPath()));
}

TEST_F(IdeaStoreTest, AScratchpadIsImportedOnlyOnce)
{
    write(folder(u"Ideas"_s) + u"/scratchpad-migrated.md"_s, "from an earlier import");
    write(scratchpadPath(), "ideia");
    // The temporary store is destroyed at the end of this statement, so its import is stored
    // before the file is put back below.
    open();
    EXPECT_EQ(contents(folder(u"Ideas"_s) + u"/scratchpad-migrated 2.md"_s), "ideia")
        << "moved to a free name, the earlier file kept";
    EXPECT_EQ(contents(folder(u"Ideas"_s) + u"/scratchpad-migrated.md"_s), "from an earlier import");

    // A scratchpad that is found again (a move that failed) is not imported twice.
    write(scratchpadPath(), "ideia");
    const auto store = open();
    EXPECT_EQ(store->records().size(), 1);
    // Reports are not cleared in this test, so the single report covers both starts: the second
    // one moved the file without adding or reporting an idea.
    EXPECT_EQ(sync.reports.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(folder(u"Ideas"_s) + u"/scratchpad-migrated 3.md"_s));
}

}  // namespace
}  // namespace corvane::test
