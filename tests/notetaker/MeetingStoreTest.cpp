/*
 * Tests MeetingStore against real files in a temporary folder, with the clock, the sync engine,
 * the titler, the summarizer and the recogniser replaced by ones the test controls. open() builds
 * the store, which reads the notes already on disk, so files meant to be loaded are written before
 * it; a second open() acts as a restart. Saves are then checked in three places: the store's list,
 * the file, and the reports to the sync engine. Retries move with the manual clock, while
 * transcriptions need the real event loop.
 */
#include "foundation/AtomicFile.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "notetaker/MeetingStore.h"
#include "stores/FakeRecordTitler.h"
#include "stores/IdeaStore.h"
#include "support/Async.h"
#include "support/FakeSyncEngine.h"
#include "support/SmallDisk.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using Record = MeetingStore::Record;

QDateTime at(const char* text)
{
    return json::parseDate(QString::fromLatin1(text));
}

class MeetingStoreTest : public ::testing::Test {
protected:
    MeetingStoreTest()
    {
        // The sink captures this fixture, so the lines logged while notes are loaded can be
        // checked as well.
        Log::setSink([this](Log::Level, const QString& line) { logs << line; });
    }
    // The sink points into this object. Left in place, the next line logged would be appended to a
    // destroyed list.
    ~MeetingStoreTest() override { Log::setSink({}); }

    // Call it again to load the folder afresh, as a restart would. That destroys the earlier
    // store, so references from an earlier call must not be used any more; tests that reopen go
    // through store instead.
    MeetingStore& open()
    {
        MeetingStore::Services services{sync, defaults, &clock, &titler, {}, {}, {}};
        // The task hangs until answerSummary() sets the reply. The copy put in the list and the
        // one awaited here share their state, so setting the first wakes the second.
        services.summarize = [this](SummaryInput input) -> QCoro::Task<Result<QString>> {
            summaryInputs << input;
            OneShot<Result<QString>> reply;
            summaryReplies.push_back(reply);
            co_return co_await reply.wait();
        };
        // Results are looked up by file name alone, whichever note asks. A name with no entry
        // gives an empty list, that is, a track without speech.
        services.transcribe = [this](QString path) -> QCoro::Task<Result<QList<TranscriptLine>>> {
            const QString name = QFileInfo(path).fileName();
            transcribed << name;
            if (transcriptionGate)
                co_await transcriptionGate->wait();
            co_return recognised.value(name, QList<TranscriptLine>{});
        };
        services.link = [this](SyncKind, QString id) -> QCoro::Task<Result<QUrl>> {
            linkRequests << id;
            if (linkFails)
                co_return Error{ErrorCode::Network, u"offline"_s};
            co_return QUrl(u"https://corvane.example/s/"_s + id);
        };
        store = std::make_unique<MeetingStore>(services, root());
        return *store;
    }

    // One level below the temporary folder, so that a path escaping through .. still lands inside
    // the folder and can be looked for.
    [[nodiscard]] QString root() const { return folder.path() + u"/Meetings"_s; }
    [[nodiscard]] QString notePath(const QString& id) const { return root() + u'/' + id + u"/note.json"_s; }

    // A finished note of ten minutes. An end time is what makes a note listed on save and ready
    // for the account, so tests take it away to get an unfinished one.
    static Record ended(const QString& id, const char* startedAt, const QString& title = u"Standup"_s)
    {
        Record note;
        note.id = id;
        note.title = title;
        note.startedAt = at(startedAt);
        note.endedAt = note.startedAt.addSecs(600);
        note.duration = 600;
        return note;
    }

    // Writes past the store, as if the file had been there before it started. The folder name and
    // the id inside the JSON are independent here, which some tests use to make them disagree.
    void writeNoteFile(const QString& id, const QByteArray& json)
    {
        QDir().mkpath(root() + u'/' + id);
        ASSERT_TRUE(writeFileAtomically(notePath(id), json).ok());
    }

    void putTrack(const QString& id, const QString& name)
    {
        QDir().mkpath(root() + u'/' + id);
        // Four bytes are enough: the tests look at whether a track exists, and the recogniser is
        // given by the test.
        ASSERT_TRUE(writeFileAtomically(root() + u'/' + id + u'/' + name, "RIFF").ok());
    }

    // Answers the oldest waiting summary request.
    void answerSummary(Result<QString> reply)
    {
        ASSERT_FALSE(summaryReplies.empty());
        const OneShot<Result<QString>> next = summaryReplies.front();
        // Removed before it is set, because setting it resumes the waiting task at once, and the
        // list should already be without it.
        summaryReplies.erase(summaryReplies.begin());
        next.set(std::move(reply));
    }

    QStringList logs;
    QTemporaryDir folder;
    // Built from folder, so it has to stay declared after it.
    Defaults defaults{folder.path() + u"/defaults.json"_s};
    // Starts 400 milliseconds into a second, so a date that was not cut to whole seconds shows up.
    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(17, 5, 9, 400), Qt::UTC)};
    test::FakeSyncEngine sync;
    test::FakeRecordTitler titler;
    QList<SummaryInput> summaryInputs;
    std::vector<OneShot<Result<QString>>> summaryReplies;
    QStringList transcribed;
    std::optional<OneShot<bool>> transcriptionGate;  // set: transcriptions wait until it is
    QHash<QString, Result<QList<TranscriptLine>>> recognised;
    QStringList linkRequests;
    bool linkFails = false;
    // Declared last and so destroyed first, while the clock, the engine and the other things
    // handed to it still exist.
    std::unique_ptr<MeetingStore> store;
};

// A value that is absent leaves its key out, while an empty transcript is a value and is written
// as an empty list.
TEST_F(MeetingStoreTest, NoteFileIsPrettyWithSortedKeysWholeSecondDatesAndNoAbsentKeys)
{
    MeetingStore& notes = open();
    Record note = notes.newRecord(u"New note"_s, u"Zoom"_s, std::nullopt);
    notes.save(note);
    const QByteArray fresh = readFile(notePath(note.id)).value();
    EXPECT_FALSE(fresh.contains("transcript"));
    EXPECT_FALSE(fresh.contains("\"app\""));
    EXPECT_FALSE(fresh.contains("null"));

    note.transcript = QList<TranscriptSegment>{};
    // 17:05:09.4 plus 65 seconds is 17:06:14.4, written as 17:06:14.
    note.endedAt = clock.now().addSecs(65);
    // JSON has no NaN; the file gets 0 instead.
    note.duration = std::numeric_limits<double>::quiet_NaN();
    notes.save(note);
    const QString expected = u"{\n  \"duration\" : 0,\n  \"endedAt\" : \"2026-03-04T17:06:14Z\",\n  \"id\" : \"%1\",\n"
                             "  \"notes\" : \"\",\n  \"service\" : \"Zoom\",\n  \"startedAt\" : \"2026-03-04T17:05:09Z\",\n"
                             "  \"title\" : \"New note\",\n  \"transcript\" : [\n\n  ]\n}"_s.arg(note.id);
    const QString written = QString::fromUtf8(readFile(notePath(note.id)).value());
    // All spaces are taken out on both sides, so this compares keys, order and values. The line
    // after it checks the layout on one member.
    EXPECT_EQ(written.simplified().remove(u' '), expected.simplified().remove(u' '));
    EXPECT_TRUE(written.contains(u"\n  \"duration\" : 0,\n"_s));
    EXPECT_EQ(notes.syncLocal(note.id).state, SyncLocal::State::Record);
}

TEST_F(MeetingStoreTest, LoadsOnlyFilesWithEveryRequiredKeyOfTheRightType)
{
    // Has every required key, an end, and a summary of null, which is to be read as no summary.
    const QByteArray whole = R"({"id":"N","title":"T","startedAt":"2026-01-01T10:00:00Z","duration":5,"notes":"",)"
                             R"("endedAt":"2026-01-01T10:10:00Z","summary":null})";
    // A bare key removes that member and key=value replaces it. For example, duration="5" turns
    // the number into a string, which must not load.
    const struct {
        const char* change;  // key=value replacing or removing one member of whole
        bool loads;
    } cases[] = {
        {"", true},
        {"notes", false},
        {"duration", false},
        {"title", false},
        {"startedAt", false},
        {"id", false},
        {"duration=\"5\"", false},
        {"endedAt=12", false},
        {"transcript=[{\"id\":\"x\"}]", false},
        {"transcript=[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"speaker\":\"you\",\"start\":1,\"text\":\"a\"},2]",
         false},
        {"app=null", true},
        {"id=\"../x\"", false},  // an id that cannot be a folder name
    };
    int index = 0;
    QStringList expectedIds;
    for (const auto& [change, loads] : cases) {
        // The id is set to the folder's name before the change, so a row can still remove or
        // replace it.
        QJsonObject json = json::decode(whole)->toObject();
        const QString id = u"note-%1"_s.arg(index++);
        json.insert(u"id"_s, id);
        const QString text = QString::fromLatin1(change);
        if (!text.isEmpty()) {
            const QString key = text.section(u'=', 0, 0);
            // The value is wrapped in brackets before it is decoded and taken out again, so that a
            // bare 12 or null is parsed inside a complete document.
            if (text.contains(u'='))
                json.insert(key, json::decode("[" + text.section(u'=', 1).toUtf8() + "]")->toArray().first());
            else
                json.remove(key);
        }
        writeNoteFile(id, json::encode(json, json::Format::Pretty));
        if (loads)
            expectedIds << id;
    }
    // Two broken files beside the changed ones: one with no bytes, one whose closing brace is
    // missing.
    writeNoteFile(u"empty"_s, "");
    writeNoteFile(u"cut"_s, whole.chopped(1));
    MeetingStore& notes = open();
    QStringList loaded;
    for (const Record& note : notes.records())
        loaded << note.id;
    // The loaded notes have equal starts, so their order in the list is not what is tested here.
    // Sorted, it is note-0 and note-10, the order in which expectedIds was filled.
    loaded.sort();
    EXPECT_EQ(loaded, expectedIds);
    EXPECT_EQ(notes.record(u"note-0"_s)->summary, std::nullopt);
    EXPECT_EQ(logs.filter(u"\"../x\""_s).size(), 1);
    // Every note left out is logged once, with its folder and the reason.
    QStringList skipped{u"empty"_s, u"cut"_s};
    for (int each = 0; each < index; ++each) {
        if (!expectedIds.contains(u"note-%1"_s.arg(each)))
            skipped << u"note-%1"_s.arg(each);
    }
    for (const QString& folderName : std::as_const(skipped)) {
        SCOPED_TRACE(folderName.toStdString());
        // The quotes are part of the search: without them note-1 would also find the lines of
        // note-10 and note-11.
        const QStringList lines = logs.filter(u"\"%1\""_s.arg(folderName));
        ASSERT_EQ(lines.size(), 1) << logs.join(u'\n').toStdString();
        EXPECT_TRUE(lines.first().contains(u"não lida ("_s) || lines.first().contains(u"recusada"_s))
            << lines.first().toStdString();
    }
}

// Folders duplicated in the file manager hold the same id: one note is listed, its edits go where it
// was loaded from, and a delete takes every copy, so neither an edit nor a delete is undone at the
// next start.
TEST_F(MeetingStoreTest, FoldersHoldingOneIdListOneNoteWhoseEditsAndDeleteStay)
{
    const QString named = u"2026-01-01-100000"_s;  // one copy sits in the folder named after the id
    const QString unnamed = u"2026-01-02-100000"_s;  // no copy does: the first by name is taken
    const auto write = [&](const QString& folderName, const QString& id, const QString& title) {
        writeNoteFile(folderName,
                      json::encode(ended(id, "2026-01-01T10:00:00Z", title).toJson(), json::Format::Pretty));
    };
    // The copy that should lose is written first in both pairs, so the order of writing cannot be
    // what picks the right one.
    write(named + u" copy"_s, named, u"Stale"_s);
    write(named, named, u"Kept"_s);
    write(u"b copy"_s, unnamed, u"Second"_s);
    write(u"a copy"_s, unnamed, u"First"_s);

    MeetingStore& notes = open();
    ASSERT_EQ(notes.records().size(), 2);
    EXPECT_EQ(notes.record(named)->title, u"Kept"_s);
    EXPECT_EQ(notes.record(unnamed)->title, u"First"_s);
    EXPECT_EQ(logs.filter(u"repetida"_s).size(), 2);
    // The folder a note was loaded from need not carry its id, so paths have to come from folder()
    // and not be put together from the id.
    EXPECT_EQ(notes.folder(unnamed), root() + u"/a copy"_s);

    for (const QString& id : {named, unnamed}) {
        Record edited = *notes.record(id);
        edited.title = u"Edited "_s + id;
        notes.save(edited);
    }
    // Had the edit been saved under the id, there would be a third folder, and the next start
    // would prefer it to the one loaded now.
    EXPECT_FALSE(QFileInfo::exists(root() + u'/' + unnamed)) << "no third folder";
    EXPECT_TRUE(readFile(notePath(named + u" copy"_s)).value().contains("Stale"));
    // From here on the notes reference is dead, since this replaces the store.
    open();
    EXPECT_EQ(store->record(named)->title, u"Edited "_s + named);
    EXPECT_EQ(store->record(unnamed)->title, u"Edited "_s + unnamed);

    store->deleteNotes({named, unnamed});
    // All four folders are gone, the two unlisted copies included; a copy left behind would come
    // back as a note at the next start.
    EXPECT_TRUE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    open();
    EXPECT_TRUE(store->records().isEmpty());
}

TEST_F(MeetingStoreTest, RunningNoteIsOnDiskButUnlistedUntilItEnds)
{
    writeNoteFile(u"older"_s, json::encode(ended(u"older"_s, "2020-01-01T10:00:00Z").toJson(), json::Format::Pretty));
    MeetingStore& notes = open();
    // Made after open(), so the list changes of loading are not counted.
    QSignalSpy listChanges(&notes, &MeetingStore::recordsChanged);
    Record note = notes.newRecord(MeetingStore::newNoteTitle, std::nullopt, std::nullopt);
    notes.save(note);
    EXPECT_TRUE(QFileInfo::exists(notePath(note.id)));
    EXPECT_FALSE(notes.record(note.id));
    EXPECT_TRUE(sync.reports.empty());
    EXPECT_EQ(listChanges.count(), 0);
    // Busy and not missing: the engine must not take a note that is still running for one that was
    // deleted.
    EXPECT_EQ(notes.syncLocal(note.id).state, SyncLocal::State::Busy);

    note.endedAt = clock.now();
    notes.save(note);
    EXPECT_EQ(notes.records().first().id, note.id);
    EXPECT_EQ(sync.reportedIds(SyncKind::Note), QStringList{note.id});
    // Newest start first, the same order as the list.
    EXPECT_EQ(notes.syncIDs(), (QStringList{note.id, u"older"_s}));
}

// A full disk: the note files that cannot be written wait in memory, newest copy only, said once each,
// and are written once there is room; a note deleted meanwhile is not brought back.
TEST_F(MeetingStoreTest, NoteFilesThatCannotBeWrittenWaitInMemoryUntilThereIsRoom)
{
    MeetingStore& notes = open();
    // 1 << 20 is 1 MiB. The first save is made while there is room, so the running note already
    // has an older file when the disk fills.
    test::SmallDisk disk(root(), 1 << 20);
    Record running = notes.newRecord(MeetingStore::newNoteTitle, std::nullopt, std::nullopt);
    notes.save(running);
    EXPECT_EQ(notes.fileState(running.id), MeetingStore::FileState::Written);
    QSignalSpy fileStates(&notes, &MeetingStore::fileStatesChanged);
    disk.fill();
    logs.clear();
    running.title = u"Typed while full"_s;
    notes.save(running);
    running.title = u"Typed while still full"_s;
    // Saved twice while waiting: the second copy replaces the first, and brings neither another
    // log line nor another state change.
    notes.save(running);
    // Begins to wait and is then deleted, so its waiting copy has to be dropped with it. Otherwise
    // the next try that finds room would create the note again.
    const Record gone = ended(u"gone"_s, "2026-03-04T10:00:00Z");
    notes.save(gone);
    notes.deleteNotes({gone.id});
    const Record kept = ended(u"kept"_s, "2026-03-04T11:00:00Z");
    notes.save(kept);
    EXPECT_TRUE(notes.record(kept.id)) << "listed all the same";
    EXPECT_TRUE(sync.reportedIds(SyncKind::Note).contains(kept.id)) << "and on its way to the account";
    clock.advance(20s);
    // Three notes could not be written: the running one, gone and kept. Tries made during the 20
    // seconds must not repeat the message.
    EXPECT_EQ(logs.filter(u"não deu pra salvar"_s).size(), 3) << "once per note: " << logs.join(u'\n').toStdString();
    EXPECT_TRUE(logs.filter(u"salva, enfim"_s).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(notePath(kept.id)));
    for (const QString& id : {running.id, kept.id})
        EXPECT_EQ(notes.fileState(id), MeetingStore::FileState::WaitsForRoom);
    EXPECT_EQ(notes.fileState(gone.id), MeetingStore::FileState::Written) << "nothing of it waits";
    // The four are running begins, gone begins, gone stops, kept begins.
    EXPECT_EQ(fileStates.count(), 4) << "told as each note begins to wait, and as the deleted one stops";

    disk.makeRoom();
    clock.advance(30s);
    for (const QString& id : {running.id, kept.id})
        EXPECT_EQ(notes.fileState(id), MeetingStore::FileState::Written);
    const Result<QByteArray> file = readFile(notePath(running.id));
    ASSERT_TRUE(file.ok());
    const std::optional<Record> written = Record::decode(file.value());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->title, u"Typed while still full"_s);
    EXPECT_TRUE(QFileInfo::exists(notePath(kept.id)));
    EXPECT_FALSE(QFileInfo::exists(root() + u"/gone"_s)) << "a deleted note stays deleted";
    EXPECT_EQ(logs.filter(u"salva, enfim"_s).size(), 2);
    // With nothing waiting the retry timer is not set again.
    EXPECT_EQ(clock.pendingTimers(), 0u) << "nothing is left to try";
    clock.advance(5min);
    EXPECT_EQ(logs.filter(u"salva, enfim"_s).size(), 2) << "nothing is written twice";
}

// A note file that cannot be written for another reason than room says so, and is tried again on its own
// as one without room is: an ended note may get no other save.
TEST_F(MeetingStoreTest, ANoteFileBlockedByOtherThanRoomIsTriedAgainOnItsOwn)
{
    MeetingStore& notes = open();
    Record note = ended(u"blocked"_s, "2026-03-04T10:00:00Z");
    notes.save(note);
    QSignalSpy fileStates(&notes, &MeetingStore::fileStatesChanged);
    // A file where the notes' folder goes: no note folder can be made in it, whatever the room.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    ASSERT_TRUE(writeFileAtomically(root(), "in the way").ok());
    note.title = u"Renamed"_s;
    notes.save(note);
    // A state apart from WaitsForRoom: making room would not help here, so the two are told apart.
    EXPECT_EQ(notes.fileState(note.id), MeetingStore::FileState::WaitsForNextSave);
    EXPECT_EQ(fileStates.count(), 1);
    EXPECT_EQ(clock.pendingTimers(), 1u) << "tried again on its own";
    EXPECT_EQ(notes.record(note.id)->title, u"Renamed"_s) << "listed all the same";
    clock.advance(10s);
    EXPECT_EQ(notes.fileState(note.id), MeetingStore::FileState::WaitsForNextSave) << "still in the way";
    // Still one timer: the tries neither stop while the file is in the way nor pile up.
    EXPECT_EQ(clock.pendingTimers(), 1u);

    ASSERT_TRUE(QFile::remove(root()));
    clock.advance(30s);
    EXPECT_EQ(notes.fileState(note.id), MeetingStore::FileState::Written) << "written with no save of its own";
    EXPECT_EQ(fileStates.count(), 2);
    EXPECT_EQ(Record::decode(readFile(notePath(note.id)).value())->title, u"Renamed"_s);
    EXPECT_EQ(clock.pendingTimers(), 0u) << "nothing is left to try";

    // The next save writes it too, before any try of its own.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    ASSERT_TRUE(writeFileAtomically(root(), "in the way").ok());
    note.title = u"Renamed again"_s;
    notes.save(note);
    EXPECT_EQ(notes.fileState(note.id), MeetingStore::FileState::WaitsForNextSave);
    ASSERT_TRUE(QFile::remove(root()));
    // The same record again, equal to the one listed. Its file is still waiting, so an unchanged
    // save must write it all the same.
    notes.save(note);
    EXPECT_EQ(notes.fileState(note.id), MeetingStore::FileState::Written);
    EXPECT_EQ(Record::decode(readFile(notePath(note.id)).value())->title, u"Renamed again"_s);
}

TEST_F(MeetingStoreTest, EditingAnUnfinishedListedNoteDoesNotReachTheEngine)
{
    Record unfinished = ended(u"left"_s, "2026-01-01T10:00:00Z");
    // Stands for a note whose recording never got an end. Loaded from disk it is listed, unlike
    // one that is running now, so it can be opened and edited.
    unfinished.endedAt.reset();
    writeNoteFile(u"left"_s, json::encode(unfinished.toJson(), json::Format::Pretty));
    MeetingStore& notes = open();
    ASSERT_TRUE(notes.record(u"left"_s));
    unfinished.notes = u"edited"_s;
    notes.save(unfinished);
    EXPECT_EQ(notes.record(u"left"_s)->notes, u"edited"_s);
    EXPECT_TRUE(sync.reports.empty());
    EXPECT_TRUE(notes.syncIDs().isEmpty());
    // Without an end it stays busy for the engine: listed and edited here, yet not offered to the
    // account.
    EXPECT_EQ(notes.syncLocal(u"left"_s).state, SyncLocal::State::Busy);
}

TEST_F(MeetingStoreTest, NotesBegunInTheSameSecondGetTheirOwnIdsAndFoldersUnderAnyLocale)
{
    const QLocale previous;
    // This locale writes digits of its own by default. Ids become folder names and have to use
    // ASCII digits whatever the user's locale is.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    MeetingStore& notes = open();
    const Record first = notes.newRecord(MeetingStore::newNoteTitle, std::nullopt, std::nullopt);
    const Record second = notes.newRecord(MeetingStore::newNoteTitle, std::nullopt, std::nullopt);
    // Put back before the first check, so a failing one cannot leave the changed locale to the
    // tests that follow.
    QLocale::setDefault(previous);

    const QString expected = QLocale::c().toString(clock.now().toLocalTime(), u"yyyy-MM-dd-HHmmss"_s);
    EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\d-\\d{6}$"_s).match(expected).hasMatch());
    EXPECT_EQ(first.id, expected);
    // The manual clock stands still, so both notes fall in the same second. Neither has been saved
    // yet, so asking for the record is enough to claim its id.
    EXPECT_EQ(second.id, expected + u"-2"_s);
    putTrack(first.id, u"mic.wav"_s);
    putTrack(second.id, u"mic.wav"_s);
    EXPECT_TRUE(QFileInfo::exists(root() + u'/' + first.id + u"/mic.wav"_s));
    EXPECT_NE(first.id, second.id);
    // A listed note with the id counts too, even without its folder.
    Record listed = first;
    listed.endedAt = clock.now();
    notes.save(listed);
    // The folder of the first id is gone but the note is listed; -2 is taken by its folder. The
    // next free one is therefore -3.
    QDir(root() + u'/' + first.id).removeRecursively();
    EXPECT_EQ(notes.newRecord(u"x"_s, std::nullopt, std::nullopt).id, expected + u"-3"_s);
}

TEST_F(MeetingStoreTest, LateSegmentsSortStablyAndDeletesReportEveryId)
{
    MeetingStore& notes = open();
    Record note = ended(u"2026-01-01-100000"_s, "2026-01-01T10:00:00Z");
    const TranscriptSegment early = TranscriptSegment::make(Speaker::Others, 5, u"early"_s);
    const TranscriptSegment tie = TranscriptSegment::make(Speaker::You, 10, u"first at ten"_s);
    note.transcript = QList<TranscriptSegment>{early, tie};
    QDir().mkpath(notes.folder(note.id));
    notes.save(note);
    const TranscriptSegment late = TranscriptSegment::make(Speaker::Others, 10, u"second at ten"_s);
    const TranscriptSegment before = TranscriptSegment::make(Speaker::You, 1, u"before"_s);
    // Starts at 10 like the segment already there and must go after it: equal starts keep the
    // order of arrival. The one appended next starts at 1 and has to move to the front.
    notes.appendSegment(late, note.id);
    notes.appendSegment(before, note.id);
    // An id that is not listed changes nothing.
    notes.appendSegment(before, u"unknown"_s);
    EXPECT_EQ(notes.record(note.id)->transcript, (QList<TranscriptSegment>{before, early, tie, late}));

    // A folder that is no listed note. The delete must leave it on disk, as its contents are
    // unknown to the store, but still report the id so the account deletes its copy.
    QDir().mkpath(root() + u"/unlisted"_s);
    sync.reports.clear();
    notes.deleteNotes({note.id, u"unlisted"_s});
    EXPECT_FALSE(QFileInfo::exists(notes.folder(note.id)));
    EXPECT_TRUE(QFileInfo::exists(root() + u"/unlisted"_s));
    EXPECT_TRUE(notes.records().isEmpty());
    QStringList reported = sync.reportedIds(SyncKind::Note);
    reported.sort();
    EXPECT_EQ(reported, (QStringList{note.id, u"unlisted"_s}));
    EXPECT_EQ(notes.syncLocal(note.id).state, SyncLocal::State::Missing);
}

// The tracks were never written here, yet their paths are given: the engine learns where a track
// belongs, not whether it exists.
TEST_F(MeetingStoreTest, SyncLocalListsBothTracksEvenWhenGone)
{
    MeetingStore& notes = open();
    const Record note = ended(u"n1"_s, "2026-01-01T10:00:00Z");
    QDir().mkpath(notes.folder(note.id));
    notes.save(note);
    const SyncLocal local = notes.syncLocal(note.id);
    ASSERT_EQ(local.state, SyncLocal::State::Record);
    EXPECT_EQ(local.files.keys(), MeetingStore::trackFiles());
    EXPECT_EQ(local.files.value(u"system.wav"_s), root() + u"/n1/system.wav"_s);
    EXPECT_EQ(Record::decode(local.json), note);
    // The data for the account is compact, on one line, unlike the indented file on disk.
    EXPECT_FALSE(local.json.contains('\n'));
}

TEST_F(MeetingStoreTest, ReceivedNotesAreCheckedBeforeTheyTouchTheDisk)
{
    writeNoteFile(u"kept"_s, json::encode(ended(u"kept"_s, "2026-01-02T10:00:00Z").toJson(), json::Format::Pretty));
    // This is where ../x points to when it is resolved from the notes' folder. It exists
    // beforehand, so both a write into it and its removal would show.
    QDir().mkpath(folder.path() + u"/x"_s);
    MeetingStore& notes = open();
    QSignalSpy listChanges(&notes, &MeetingStore::recordsChanged);

    const auto data = [](const Record& note) { return json::encode(note.toJson(), json::Format::Compact); };
    // An unsafe id, or one that differs from the row's, creates, writes and deletes nothing.
    notes.applyRemote(u"../x"_s, data(ended(u"../x"_s, "2026-01-01T10:00:00Z")));
    // The row says other and the record inside says kept. Taken at its word, it would overwrite a
    // note that the row has nothing to do with.
    notes.applyRemote(u"other"_s, data(ended(u"kept"_s, "2026-01-01T10:00:00Z", u"Hijack"_s)));
    // A received note without an end is not taken either, and leaves no folder behind.
    Record unfinished = ended(u"new"_s, "2026-01-01T10:00:00Z");
    unfinished.endedAt.reset();
    notes.applyRemote(u"new"_s, data(unfinished));
    notes.applyRemote(u"new"_s, "not json");
    EXPECT_EQ(listChanges.count(), 0);
    EXPECT_EQ(notes.record(u"kept"_s)->title, u"Standup"_s);
    EXPECT_FALSE(QFileInfo::exists(root() + u"/new"_s));
    EXPECT_FALSE(QFileInfo::exists(folder.path() + u"/x/note.json"_s));
    EXPECT_TRUE(QFileInfo::exists(folder.path() + u"/x"_s));
    // The unsafe id and the id that differs from its row; the unfinished note and the text that is
    // no JSON do not add to these.
    EXPECT_EQ(logs.filter(u"recusada"_s).size(), 2);

    // An equal note causes no write: the file keeps what this test put there.
    ASSERT_TRUE(writeFileAtomically(notePath(u"kept"_s), "marker").ok());
    notes.applyRemote(u"kept"_s, data(ended(u"kept"_s, "2026-01-02T10:00:00Z")));
    EXPECT_EQ(readFile(notePath(u"kept"_s)).value(), "marker");

    // A new note is sorted in (after a listed one with the same start) and written without reporting.
    notes.applyRemote(u"same"_s, data(ended(u"same"_s, "2026-01-02T10:00:00Z")));
    notes.applyRemote(u"oldest"_s, data(ended(u"oldest"_s, "2019-01-01T10:00:00Z")));
    QStringList order;
    for (const Record& note : notes.records())
        order << note.id;
    EXPECT_EQ(order, (QStringList{u"kept"_s, u"same"_s, u"oldest"_s}));
    EXPECT_TRUE(QFileInfo::exists(notePath(u"oldest"_s)));
    // What came from the account is not reported back to it, which would send the same note round
    // again.
    EXPECT_TRUE(sync.reports.empty());

    // A deletion in the account removes a listed note's folder; an unlisted one stays.
    notes.applyRemote(u"oldest"_s, std::nullopt);
    notes.applyRemote(u"x"_s, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(root() + u"/oldest"_s));
    EXPECT_FALSE(notes.record(u"oldest"_s));
    EXPECT_TRUE(QFileInfo::exists(folder.path() + u"/x"_s));
}

TEST_F(MeetingStoreTest, UploadDropsOnlyUploadedTracksAndNothingWhileTranscribingAgain)
{
    MeetingStore& notes = open();
    const Record note = ended(u"n1"_s, "2026-01-01T10:00:00Z");
    putTrack(note.id, u"mic.wav"_s);
    putTrack(note.id, u"system.wav"_s);
    notes.save(note);
    // Just the microphone's track counts as uploaded, so the other file is the only copy there is
    // and has to survive every call below.
    sync.uploaded.insert(test::FakeSyncEngine::key(SyncKind::Note, note.id, u"mic.wav"_s));
    // Holds the recogniser in the middle of its work, so that didUpload() can be called while the
    // tracks are still being read.
    transcriptionGate = OneShot<bool>();
    recognised.insert(u"mic.wav"_s, QList<TranscriptLine>{{1, u"hi"_s}});
    notes.retryTranscript(note);
    ASSERT_TRUE(notes.retranscribing().contains(note.id));
    // The track is in the account and could go, but the running transcription still needs the
    // file.
    notes.didUpload(note.id);
    EXPECT_TRUE(QFileInfo::exists(root() + u"/n1/mic.wav"_s));
    transcriptionGate->set(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes.retranscribing().isEmpty(); }, 10000));
    notes.didUpload(note.id);
    EXPECT_FALSE(QFileInfo::exists(root() + u"/n1/mic.wav"_s));
    EXPECT_TRUE(QFileInfo::exists(root() + u"/n1/system.wav"_s));
    EXPECT_TRUE(QFileInfo::exists(notePath(note.id)));
}

TEST_F(MeetingStoreTest, TitlesReplaceOnlyTheExactPlaceholder)
{
    MeetingStore& notes = open();
    Record note = ended(u"n1"_s, "2026-01-01T10:00:00Z", MeetingStore::newNoteTitle);
    // Two spaces and 10,000 letters. The request holds 6,000 letters and no space, so the text is
    // trimmed before it is cut; the other way round 5,998 letters would be left. The transcript
    // finds no place after notes this long.
    note.notes = u"  "_s + QString(10000, u'a');
    note.transcript = QList<TranscriptSegment>{TranscriptSegment::make(Speaker::You, 0, u"zzz"_s)};
    QDir().mkpath(notes.folder(note.id));
    notes.save(note);
    // With a space at its end this is no longer the placeholder but a title someone typed, so it
    // must stay.
    Record typed = ended(u"n2"_s, "2026-01-01T09:00:00Z", u"New note "_s);
    typed.notes = u"text"_s;
    QDir().mkpath(notes.folder(typed.id));
    notes.save(typed);
    Record empty = ended(u"n3"_s, "2026-01-01T08:00:00Z", MeetingStore::newNoteTitle);
    empty.notes = u" \n "_s;
    QDir().mkpath(notes.folder(empty.id));
    notes.save(empty);

    // Titles are made even with the formatter off; the request then names a fixed one.
    titler.formatterSetting = u"off"_s;
    notes.autoTitle(typed.id);
    notes.autoTitle(empty.id);
    notes.autoTitle(note.id);
    // Three notes were asked for and one request went out: the typed title and the note with
    // nothing but blanks ask for none.
    ASSERT_EQ(titler.requests.size(), 1u);
    EXPECT_EQ(titler.requests[0].input, QString(6000, u'a'));
    EXPECT_EQ(titler.requests[0].formatter, u"qwenGroq"_s);
    EXPECT_EQ(titler.requests[0].deadline, 15s);
    EXPECT_EQ(titler.requests[0].prompt, IdeaStore::titlePrompt);
    titler.answer(u"Weekly sync"_s);
    EXPECT_EQ(notes.record(note.id)->title, u"Weekly sync"_s);

    // A rename during the request wins; an empty answer changes nothing.
    titler.formatterSetting = u"ministral8b"_s;
    Record second = ended(u"n4"_s, "2026-01-01T07:00:00Z", MeetingStore::newNoteTitle);
    second.notes = u"notes"_s;
    QDir().mkpath(notes.folder(second.id));
    notes.save(second);
    notes.autoTitle(second.id);
    EXPECT_EQ(titler.requests.back().formatter, u"ministral8b"_s);
    // Renamed while the request is out. The title has to be checked again when the answer arrives,
    // not just when it is sent.
    second.title = u"Mine"_s;
    notes.save(second);
    titler.answer(u"Generated"_s);
    EXPECT_EQ(notes.record(second.id)->title, u"Mine"_s);
    second.title = MeetingStore::newNoteTitle;
    notes.save(second);
    notes.autoTitle(second.id);
    // An empty answer must not leave the note without a title, so the placeholder stays.
    titler.answer(u""_s);
    EXPECT_EQ(notes.record(second.id)->title, MeetingStore::newNoteTitle);
}

TEST_F(MeetingStoreTest, SummariesRunOncePerNoteAndReportFailure)
{
    MeetingStore& notes = open();
    Record note = ended(u"n1"_s, "2026-01-01T10:00:00Z");
    note.notes = u"my notes"_s;
    QDir().mkpath(notes.folder(note.id));
    notes.save(note);

    notes.summarize(note);
    // No event loop is needed: the reply resumes the task, which has stored the error by the time
    // this returns.
    answerSummary(Error{ErrorCode::Network, u"offline"_s});
    EXPECT_EQ(notes.summaryErrors().value(note.id), MeetingStore::summaryFailed);
    EXPECT_TRUE(notes.summarizing().isEmpty());
    EXPECT_TRUE(logs.contains(u"summary: offline"_s));

    // A new run clears the old error when it begins, not when it succeeds.
    notes.summarize(note);
    EXPECT_FALSE(notes.summaryErrors().contains(note.id));
    // One is already on its way, so this call must not send another; the single waiting reply
    // shows it.
    notes.summarize(note);
    EXPECT_EQ(summaryReplies.size(), 1u);
    EXPECT_EQ(summaryInputs.last().notes, u"my notes"_s);
    clock.advance(30s);
    sync.reports.clear();
    // An empty summary is an answer too: it is stored as an empty text, apart from having no
    // summary, and reported to the engine.
    answerSummary(QString());
    EXPECT_EQ(notes.record(note.id)->summary, QString());
    // The clock stands at 17:05:39.400 by now. Taking off its 400 milliseconds gives the whole
    // second that is stored.
    EXPECT_EQ(notes.record(note.id)->summarizedAt, clock.now().addMSecs(-clock.now().time().msec()));
    EXPECT_EQ(sync.reportedIds(SyncKind::Note), QStringList{note.id});
    EXPECT_TRUE(notes.summarizing().isEmpty());
}

TEST_F(MeetingStoreTest, TranscribingAgainMergesBothSpeakersYouFirstOnEqualStarts)
{
    MeetingStore& notes = open();
    // Carries the placeholder title so that the end of the run asks for a title again.
    Record note = ended(u"n1"_s, "2026-01-01T10:00:00Z", MeetingStore::newNoteTitle);
    note.transcript = QList<TranscriptSegment>{TranscriptSegment::make(Speaker::You, 0, u"old"_s)};
    notes.save(note);
    // Both tracks only in the account, as after an upload.
    sync.putInCloud(SyncKind::Note, note.id, u"mic.wav"_s, "mic");
    sync.putInCloud(SyncKind::Note, note.id, u"system.wav"_s, "system");
    ASSERT_TRUE(notes.hasAudio(note));
    // Lines come in the wrong order and both tracks have one at 2 seconds. Sorted by start, the
    // result is others at 0, you and others at 2, and you at 4; the old line at 0 is replaced.
    recognised.insert(u"mic.wav"_s, QList<TranscriptLine>{{4, u"me later"_s}, {2, u"me"_s}});
    recognised.insert(u"system.wav"_s, QList<TranscriptLine>{{2, u"them"_s}, {0, u"hello"_s}});
    notes.retryTranscript(note);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes.retranscribing().isEmpty(); }, 10000));
    QStringList lines;
    // Kept in a variable because record() returns its own copy: looping over the transcript of a
    // temporary would read it after it is gone.
    const Record merged = *notes.record(note.id);
    for (const TranscriptSegment& segment : *merged.transcript)
        lines << rawValue(segment.speaker) + u' ' + segment.text;
    EXPECT_EQ(lines, (QStringList{u"others hello"_s, u"you me"_s, u"others them"_s, u"you me later"_s}));
    EXPECT_FALSE(notes.transcriptErrors().contains(note.id));
    ASSERT_EQ(titler.requests.size(), 1u);  // a placeholder title is made again from the new transcript
    // The fetched tracks stay until the next upload removes them again.
    EXPECT_TRUE(QFileInfo::exists(root() + u"/n1/system.wav"_s));
    notes.didUpload(note.id);
    EXPECT_FALSE(QFileInfo::exists(root() + u"/n1/system.wav"_s));
    EXPECT_FALSE(QFileInfo::exists(root() + u"/n1/mic.wav"_s));
}

TEST_F(MeetingStoreTest, TranscribingAgainFailsRatherThanDropASpeaker)
{
    MeetingStore& notes = open();
    Record note = ended(u"n1"_s, "2026-01-01T10:00:00Z");
    const QList<TranscriptSegment> old{TranscriptSegment::make(Speaker::Others, 0, u"old"_s)};
    note.transcript = old;
    notes.save(note);
    // Starts a run and waits until it has ended, whether it worked or not. The checks after it
    // tell the two apart.
    const auto run = [&] {
        notes.retryTranscript(note);
        return QTest::qWaitFor([&] { return notes.retranscribing().isEmpty(); }, 10000);
    };
    const QString micKey = test::FakeSyncEngine::key(SyncKind::Note, note.id, u"mic.wav"_s);
    const QString systemKey = test::FakeSyncEngine::key(SyncKind::Note, note.id, u"system.wav"_s);

    // system.wav recorded as uploaded but not to be had (offline): the run fails, the note is unchanged.
    putTrack(note.id, u"mic.wav"_s);
    // Marked as uploaded but not in the fake's cloud, so the fetch fails. The store knows the
    // track should exist and may not treat the other side as silent.
    sync.uploaded.insert(systemKey);
    recognised.insert(u"mic.wav"_s, QList<TranscriptLine>{{1, u"me"_s}});
    ASSERT_TRUE(run());
    EXPECT_EQ(notes.transcriptErrors().value(note.id), MeetingStore::transcriptionFailed);
    EXPECT_EQ(notes.record(note.id)->transcript, old);
    EXPECT_FALSE(logs.filter(u"meeting transcript: "_s).isEmpty());

    // A recogniser failure on system.wav after mic.wav worked: unchanged as well.
    sync.cloud.insert(systemKey, "system");
    // The track can be fetched now and fails one step later, after the microphone's track was
    // recognised. Half a result must not be saved.
    recognised.insert(u"system.wav"_s, Error{ErrorCode::Server, u"gateway"_s});
    ASSERT_TRUE(run());
    EXPECT_EQ(notes.transcriptErrors().value(note.id), MeetingStore::transcriptionFailed);
    EXPECT_EQ(notes.record(note.id)->transcript, old);

    // Tracks without speech: nothing was said.
    recognised.insert(u"mic.wav"_s, QList<TranscriptLine>{});
    recognised.insert(u"system.wav"_s, QList<TranscriptLine>{});
    ASSERT_TRUE(run());
    // Nothing recognised on either side gets its own message and does not wipe the earlier
    // transcript.
    EXPECT_EQ(notes.transcriptErrors().value(note.id), MeetingStore::nothingSaid);
    EXPECT_EQ(notes.record(note.id)->transcript, old);

    // A track that never existed is left out and the run goes on with the other; the side without a
    // track keeps what it had, placed by time among the new lines.
    QFile::remove(root() + u"/n1/system.wav"_s);
    // With the file gone and the upload mark taken away, the track counts as never recorded, which
    // is no failure.
    sync.uploaded.remove(systemKey);
    sync.uploaded.remove(micKey);
    recognised.insert(u"mic.wav"_s, QList<TranscriptLine>{{1, u"only me"_s}});
    transcribed.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(transcribed, QStringList{u"mic.wav"_s});
    const auto speakerLines = [&] {
        QStringList lines;
        const Record saved = *notes.record(note.id);
        for (const TranscriptSegment& segment : saved.transcript.value_or(QList<TranscriptSegment>()))
            lines << rawValue(segment.speaker) + u' ' + segment.text;
        return lines;
    };
    // The earlier line starts at 0 and the new one at 1, so the kept side comes first.
    EXPECT_EQ(speakerLines(), (QStringList{u"others old"_s, u"you only me"_s}));
    EXPECT_FALSE(notes.transcriptErrors().contains(note.id));

    // A side whose track is heard again but yields nothing keeps its earlier lines as well; the side
    // heard again is replaced whole.
    putTrack(note.id, u"system.wav"_s);
    recognised.insert(u"system.wav"_s, QList<TranscriptLine>{});
    // The first line starts at 0, like the kept one of the others. On equal starts the user's own
    // line goes first, which puts the old line between the two new ones.
    recognised.insert(u"mic.wav"_s, QList<TranscriptLine>{{0, u"me first"_s}, {3, u"me again"_s}});
    ASSERT_TRUE(run());
    EXPECT_EQ(speakerLines(), (QStringList{u"you me first"_s, u"others old"_s, u"you me again"_s}));
}

TEST_F(MeetingStoreTest, AudioOnlyForEndedNotesWithATrackHereOrInTheAccount)
{
    MeetingStore& notes = open();
    Record running = notes.newRecord(u"x"_s, std::nullopt, std::nullopt);
    putTrack(running.id, u"mic.wav"_s);
    EXPECT_FALSE(notes.hasAudio(running));
    // Set on the test's copy and never saved: hasAudio() goes by the record it is given, not by
    // the one the store has.
    running.endedAt = clock.now();
    EXPECT_TRUE(notes.hasAudio(running));
    const Record received = ended(u"r"_s, "2026-01-01T10:00:00Z");
    EXPECT_FALSE(notes.hasAudio(received));
    // No file here, just the engine's mark that the track was uploaded. That is enough, because it
    // can be fetched again.
    sync.uploaded.insert(test::FakeSyncEngine::key(SyncKind::Note, u"r"_s, u"system.wav"_s));
    EXPECT_TRUE(notes.hasAudio(received));
}

TEST_F(MeetingStoreTest, OnlyAnEndedNoteHasAShareLink)
{
    MeetingStore& notes = open();
    Record note = ended(u"n1"_s, "2026-01-01T10:00:00Z");
    Record running = note;
    running.endedAt.reset();
    EXPECT_FALSE(test::runToCompletion(notes.shareLink(running)).ok());
    // The running note is turned down before the link service is asked at all.
    EXPECT_TRUE(linkRequests.isEmpty());
    const Result<QUrl> link = test::runToCompletion(notes.shareLink(note));
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link.value(), QUrl(u"https://corvane.example/s/n1"_s));
    linkFails = true;
    const Result<QUrl> failed = test::runToCompletion(notes.shareLink(note));
    ASSERT_FALSE(failed.ok());
    // The service's own error comes through to the caller unchanged.
    EXPECT_EQ(failed.error().detail, u"offline"_s);
}

TEST(MeetingStoreTimestamp, FormatsMinutesOrHours)
{
    // Seconds are cut, so 59.99 is still 0:59. Below an hour the minutes have no leading zero, 754
    // = 12 × 60 + 34; from an hour on they get one, 3725 being 1 hour, 2 minutes and 5 seconds.
    const struct {
        double seconds;
        QString text;
    } cases[] = {{0, u"0:00"_s},       {59.99, u"0:59"_s},      {75.8, u"1:15"_s},        {754, u"12:34"_s},
                 {3600, u"1:00:00"_s}, {3725, u"1:02:05"_s},    {36000, u"10:00:00"_s}};
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(MeetingStore::timestamp(seconds), text);
    }
}

TEST(MeetingStoreSetting, SummarizesAutomaticallyUnlessABooleanFalseIsStored)
{
    QTemporaryDir folder;
    Defaults defaults(folder.path() + u"/d.json"_s);
    EXPECT_TRUE(MeetingStore::summarizesAutomatically(defaults));
    // A text is no boolean, whatever it says, so the setting keeps its default of on.
    defaults.set(u"notetaker.summarize"_s, u"no"_s);
    EXPECT_TRUE(MeetingStore::summarizesAutomatically(defaults));
    defaults.set(u"notetaker.summarize"_s, false);
    EXPECT_FALSE(MeetingStore::summarizesAutomatically(defaults));
}

}  // namespace
}  // namespace corvane
