/*
 * Tests the dictation store through its files, its signals and the fakes around it: the list file
 * and its recovery, changes to records, playback, the transcript retry and the answers given to
 * sync. A test opens a store, acts on it, and reads the outcome from disk, from a second store on
 * the same folder, or from what the fake player, transcriber and sync engine recorded. Saves can
 * finish after the call that caused them, so tests call waitUntilWritten() before they judge the
 * list file. Several remove that file first, so that its presence tells whether a save ran. Hold
 * flags on the fakes keep a download or a recognition open while the test changes the record.
 */
#include "StoreFixture.h"

#include "foundation/Json.h"
#include "stores/DictationStore.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtEndian>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// Both ids are in upper case, the form the store writes. Tests pass lower-case variants to see
// where case matters.
const QString firstId = u"0F8E2C4A-6B1D-4E7F-9A3C-5D2B1E8F7A60"_s;
const QString secondId = u"7C1D9E52-3A4B-4C6D-8E9F-0A1B2C3D4E5F"_s;

class DictationStoreTest : public StoreFixture {
protected:
    [[nodiscard]] QString listPath() const { return folder(u"Dictations"_s) + u"/dictations.json"_s; }
    std::unique_ptr<DictationStore> open() { return makeStore<DictationStore>(u"Dictations"_s); }

    // The engine and formatter differ from what the retry tests end up with, so a replaced value
    // is visible. app and latencyMs stay empty, which lets the JSON checks prove that absent
    // values get no key.
    static DictationRecord dictation(const QString& id, const char* date, const QString& text = u"hello"_s)
    {
        return DictationRecord{.id = id,
                               .date = at(date),
                               .text = text,
                               .asr = u"voxtralRealtime"_s,
                               .formatter = u"qwenGroq"_s,
                               .seconds = 2.5,
                               .app = std::nullopt,
                               .latencyMs = std::nullopt};
    }
};

// MARK: the list file

TEST_F(DictationStoreTest, LoadsWhatAnotherClientWritesAndWritesItCanonically)
{
    // This input is laid out by another client; the file compared further down is the store's own
    // form of the same records.
    write(listPath(), golden(u"dictations.other-client.json"_s));
    const auto store = open();

    const QList<DictationRecord> expected{
        DictationRecord{.id = firstId,
                        .date = at("2025-11-03T14:22:05Z"),
                        .text = u"Reunião às 15h com o time de produto"_s,
                        .asr = u"voxtralRealtime"_s,
                        .formatter = u"qwenGroq"_s,
                        .seconds = 4.25,
                        .app = u"Safari"_s,
                        .latencyMs = 812.5},
        DictationRecord{.id = secondId,
                        .date = at("2025-11-02T09:00:00Z"),
                        .text = u"see docs/setup and \"quotes\"\nsecond line"_s,
                        .asr = u"whisperTurbo"_s,
                        .formatter = u"off"_s,
                        .seconds = 12,
                        .app = std::nullopt,
                        .latencyMs = std::nullopt},
    };
    EXPECT_EQ(store->records(), expected);

    store->edit(firstId, store->records().first().text);  // an unchanged edit still saves
    store->waitUntilWritten();
    // Compared byte for byte, so key order, spacing and escaping are all fixed by the golden file.
    EXPECT_EQ(contents(listPath()), golden(u"dictations.written.json"_s));

    const auto reread = open();
    EXPECT_EQ(reread->records(), store->records());
}

TEST_F(DictationStoreTest, WritesSortedKeysWholeSecondsAndUpperCaseIdsWithoutAbsentKeys)
{
    const auto store = open();
    DictationRecord record = dictation(u"5e6f7a8b-1c2d-4e3f-8a9b-0c1d2e3f4a5b"_s, "2026-01-01T09:00:00Z");
    // 09:00:00.750 has to come out as 09:00:00Z, so the fraction is cut off and not rounded up.
    record.date = record.date.addMSecs(750);
    store->add(record, samples(64));

    store->waitUntilWritten();
    EXPECT_EQ(contents(listPath()), QByteArray("[\n"
                                               "  {\n"
                                               "    \"asr\" : \"voxtralRealtime\",\n"
                                               "    \"date\" : \"2026-01-01T09:00:00Z\",\n"
                                               "    \"formatter\" : \"qwenGroq\",\n"
                                               "    \"id\" : \"5E6F7A8B-1C2D-4E3F-8A9B-0C1D2E3F4A5B\",\n"
                                               "    \"seconds\" : 2.5,\n"
                                               "    \"text\" : \"hello\"\n"
                                               "  }\n"
                                               "]"));
    const auto reread = open();
    // The list in memory equals the one read back, so the upper-case id and the whole seconds must
    // already apply to the record when it is added, not just to the file.
    EXPECT_EQ(reread->records(), store->records());
    EXPECT_EQ(reread->records().first().date, at("2026-01-01T09:00:00Z"));
}

// One record that does not decode costs only that record; the original file is kept aside before the
// first save replaces it.
TEST_F(DictationStoreTest, AnUnreadableRecordIsSkippedAndTheOriginalKeptAside)
{
    const struct {
        const char* name;
        QByteArray file;
        int loaded;
        // True when an entry or the whole file failed to decode. A fraction in a date and an empty
        // list are both readable, so they leave no copy.
        bool keptAside;
    } cases[] = {
        {"one record lacks seconds",
         R"([{"asr":"a","date":"2025-01-01T00:00:00Z","formatter":"off","id":"0F8E2C4A-6B1D-4E7F-9A3C-5D2B1E8F7A60","text":"kept","seconds":1},
             {"asr":"a","date":"2025-01-01T00:00:00Z","formatter":"off","id":"7C1D9E52-3A4B-4C6D-8E9F-0A1B2C3D4E5F","text":"bad"}])",
         1, true},
        {"a date with a fraction of a second loads",
         R"([{"asr":"a","date":"2025-01-01T00:00:00.250Z","formatter":"off","id":"0F8E2C4A-6B1D-4E7F-9A3C-5D2B1E8F7A60","text":"t","seconds":1}])",
         1, false},
        {"an id that is no UUID",
         R"([{"asr":"a","date":"2025-01-01T00:00:00Z","formatter":"off","id":"not-a-uuid","text":"t","seconds":1}])", 0,
         true},
        {"a number where text belongs",
         R"([{"asr":"a","date":"2025-01-01T00:00:00Z","formatter":"off","id":"0F8E2C4A-6B1D-4E7F-9A3C-5D2B1E8F7A60","text":5,"seconds":1}])",
         0, true},
        {"an entry that is not an object", R"([7])", 0, true},
        {"not JSON at all", "{{{", 0, true},
        {"an object instead of a list", R"({"id":"x"})", 0, true},
        {"an empty list", "[]", 0, false},
    };
    for (const auto& [name, file, loaded, keptAside] : cases) {
        SCOPED_TRACE(name);
        // Also clears the copy kept aside by the case before, so that the count below starts from
        // none.
        QDir(folder(u"Dictations"_s)).removeRecursively();
        write(listPath(), file);

        const auto store = open();
        EXPECT_EQ(store->records().size(), loaded);
        EXPECT_EQ(contents(listPath()), file) << "loading alone never rewrites the file";

        // Loading leaves the file alone; this first change causes the save that would overwrite
        // the original, so the copy has to be made by then.
        store->add(dictation(json::newIdentifier(), "2026-01-01T09:00:00Z"), samples(8));
        store->waitUntilWritten();
        const QStringList aside =
            QDir(folder(u"Dictations"_s)).entryList({u"dictations.json.unreadable-*"_s}, QDir::Files);
        if (keptAside) {
            ASSERT_EQ(aside.size(), 1);
            // The suffix is a UTC time without separators: 2026-01-01T09:00:00Z becomes
            // 20260101T090000Z.
            EXPECT_EQ(aside.first(), u"dictations.json.unreadable-20260101T090000Z"_s);
            // The copy holds the original bytes, including the entries that could not be read, so
            // nothing is lost by the save.
            EXPECT_EQ(contents(folder(u"Dictations"_s) + u'/' + aside.first()), file);
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
        // Readable entries survive next to the new one: the first case loads one of its two
        // records and ends with two.
        EXPECT_EQ(open()->records().size(), loaded + 1);

        // Only the first save after loading copies the original aside.
        store->add(dictation(json::newIdentifier(), "2026-01-01T09:00:00Z"), samples(8));
        store->waitUntilWritten();
        EXPECT_EQ(QDir(folder(u"Dictations"_s)).entryList({u"dictations.json.unreadable-*"_s}, QDir::Files).size(),
                  aside.size());
    }
}

// Rounding would give 10:20:31 here. The fraction is already gone after loading, and the next save
// writes the shortened date.
TEST_F(DictationStoreTest, AFractionalSecondDateIsKeptInWholeSeconds)
{
    write(listPath(),
          R"([{"asr":"a","date":"2025-01-01T10:20:30.987654Z","formatter":"off","id":"0F8E2C4A-6B1D-4E7F-9A3C-5D2B1E8F7A60","text":"t","seconds":1}])");
    const auto store = open();
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(store->records().first().date, at("2025-01-01T10:20:30Z"));
    // The text stays the same; the edit is only there to cause a save.
    store->edit(firstId, u"t"_s);
    store->waitUntilWritten();
    EXPECT_TRUE(contents(listPath()).contains("\"date\" : \"2025-01-01T10:20:30Z\""));
}

// MARK: adding, editing, deleting

TEST_F(DictationStoreTest, AddWritesAWavClipPutsTheRecordOnTopAndReportsIt)
{
    const auto store = open();
    QSignalSpy changes(store.get(), &VoiceRecordStore::recordsChanged);
    // The two clips differ in length, so the size fields checked below can only fit the second
    // one.
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(10));
    store->add(dictation(secondId, "2026-01-01T09:00:00Z"), samples(32000));

    ASSERT_EQ(store->records().size(), 2);
    EXPECT_EQ(store->records().at(0).id, secondId);
    EXPECT_EQ(changes.count(), 2);
    // Reports follow the order of the calls, while the list has the record added last on top.
    EXPECT_EQ(sync.reportedIds(SyncKind::Dictation), (QStringList{firstId, secondId}));

    const QByteArray clip = contents(store->clipPath(secondId));
    // A WAV header of 44 bytes comes before the samples. The argument of samples() counts bytes,
    // not 16-bit values.
    ASSERT_EQ(clip.size(), 44 + 32000);
    EXPECT_EQ(clip.left(4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 32044 - 8 = 32036, the other 36
    // header bytes plus the data.
    EXPECT_EQ(qFromLittleEndian<quint32>(clip.constData() + 4), 36u + 32000u);
    EXPECT_EQ(clip.mid(8, 8), "WAVEfmt ");
    // Length of the format block that follows, which is 16 bytes for plain PCM.
    EXPECT_EQ(qFromLittleEndian<quint32>(clip.constData() + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(clip.constData() + 20), 1u);  // PCM
    EXPECT_EQ(qFromLittleEndian<quint16>(clip.constData() + 22), 1u);  // mono
    EXPECT_EQ(qFromLittleEndian<quint32>(clip.constData() + 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes each. It equals the data length only because this
    // clip lasts exactly one second.
    EXPECT_EQ(qFromLittleEndian<quint32>(clip.constData() + 28), 32000u);
    // Bytes per sample frame: one channel of 16 bits.
    EXPECT_EQ(qFromLittleEndian<quint16>(clip.constData() + 32), 2u);
    EXPECT_EQ(qFromLittleEndian<quint16>(clip.constData() + 34), 16u);
    EXPECT_EQ(clip.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(clip.constData() + 40), 32000u);
    EXPECT_EQ(clip.mid(44), samples(32000));
    EXPECT_EQ(QFileInfo(store->clipPath(secondId)).fileName(), secondId + u".wav"_s);
}

// Saving and reporting happen for every edit of a known record, but the change signal fires only
// when the text really differs.
TEST_F(DictationStoreTest, EditSavesAndReportsEvenUnchangedTextAndIgnoresUnknownIds)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z", u"same"_s), samples(8));
    sync.reports.clear();
    // The save caused by add() has to be finished before the file is removed, or it could put the
    // file back and look like a save by the edit.
    store->waitUntilWritten();
    QFile::remove(listPath());
    QSignalSpy changes(store.get(), &VoiceRecordStore::recordsChanged);

    // The lower-case id finds the record, and the report still carries the stored upper-case form.
    store->edit(firstId.toLower(), u"same"_s);
    store->waitUntilWritten();
    EXPECT_TRUE(QFileInfo::exists(listPath()));
    EXPECT_EQ(sync.reportedIds(SyncKind::Dictation), QStringList{firstId});
    EXPECT_EQ(changes.count(), 0) << "an equal value notifies nobody";

    store->edit(firstId, u"new text"_s);
    EXPECT_EQ(store->records().first().text, u"new text"_s);
    EXPECT_EQ(changes.count(), 1);

    store->waitUntilWritten();
    QFile::remove(listPath());
    store->edit(secondId, u"nobody"_s);
    store->waitUntilWritten();
    EXPECT_FALSE(QFileInfo::exists(listPath()));
    // One report for each of the two edits of the known record; the edit of an unknown id added
    // none.
    EXPECT_EQ(sync.reports.size(), 2u);
}

TEST_F(DictationStoreTest, DeleteStopsPlaybackRemovesClipsAndReportsEveryId)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(8));
    store->add(dictation(secondId, "2026-01-01T09:00:00Z"), samples(8));
    store->togglePlay(firstId);
    ASSERT_EQ(store->playing(), firstId);
    sync.reports.clear();

    const QString unknown = u"11111111-2222-4333-8444-555555555555"_s;
    // Every id passed in is reported, in the given order, even one without a record here. Only the
    // known id has a clip and a record to remove.
    store->deleteRecords({firstId, unknown});
    EXPECT_TRUE(store->playing().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(firstId)));
    EXPECT_TRUE(QFileInfo::exists(store->clipPath(secondId)));
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(store->records().first().id, secondId);
    EXPECT_EQ(sync.reportedIds(SyncKind::Dictation), (QStringList{firstId, unknown.toUpper()}));
    store->waitUntilWritten();
    EXPECT_EQ(open()->records().size(), 1);

    sync.reports.clear();
    // An empty request reports nothing at all.
    store->deleteRecords({});
    EXPECT_TRUE(sync.reports.empty());
}

// MARK: playback

TEST_F(DictationStoreTest, TogglePlayStartsStopsAndEndsWithThePlayer)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(8));
    store->add(dictation(secondId, "2026-01-01T09:00:00Z"), samples(8));
    QSignalSpy playing(store.get(), &VoiceRecordStore::playingChanged);

    store->togglePlay(firstId);
    EXPECT_EQ(store->playing(), firstId);
    // The player is handed the path of the local clip file.
    EXPECT_EQ(player->played, QStringList{store->clipPath(firstId)});

    store->togglePlay(secondId);  // another record ends the first
    EXPECT_EQ(store->playing(), secondId);

    store->togglePlay(secondId);  // the same record stops
    EXPECT_TRUE(store->playing().isEmpty());

    store->togglePlay(firstId);
    player->reachEnd();
    EXPECT_TRUE(store->playing().isEmpty());
    // Traced: start first (1), switching clears and then sets (2, 3), stop second (4), start first
    // again (5), end of the clip (6).
    EXPECT_EQ(playing.count(), 6);  // switching records passes through "nothing plays"

    // The fake player now refuses to open clips, and the store must not go on naming a record that
    // does not sound.
    player->opens = false;
    store->togglePlay(secondId);
    EXPECT_TRUE(store->playing().isEmpty()) << "a clip that cannot be opened plays nothing";
}

TEST_F(DictationStoreTest, AClipOnlyInTheAccountIsFetchedThenPlayed)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(8));
    store->add(dictation(secondId, "2026-01-01T09:00:00Z"), samples(8));
    // Read before the clip leaves the disk, so that the fetched file can be compared with the
    // original bytes.
    const QByteArray clip = contents(store->clipPath(firstId));
    moveClipToCloud(*store, firstId);
    QFile::remove(store->clipPath(secondId));  // never uploaded: nothing to fetch

    // Fetches are not held here, so the download is complete when the call returns and the result
    // can be checked without waiting.
    store->togglePlay(firstId);
    EXPECT_EQ(store->playing(), firstId);
    EXPECT_EQ(contents(store->clipPath(firstId)), clip);

    // There is no clip on disk and none to fetch. The attempt must end with nothing playing and
    // without leaving an empty file behind.
    store->togglePlay(secondId);
    EXPECT_TRUE(store->playing().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(secondId)));
}

TEST_F(DictationStoreTest, ARecordDeletedWhileItsClipDownloadsIsNotPlayedAndLeavesNoClip)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(8));
    moveClipToCloud(*store, firstId);
    // Keeps the download open, so that the deletion falls between the request for the clip and its
    // arrival.
    sync.holdFetches = true;

    store->togglePlay(firstId);
    ASSERT_EQ(sync.heldFetches(), 1u);
    store->deleteRecords({firstId});
    // The waiting playback resumes here and has to notice that its record is gone: it plays
    // nothing, and the fetched clip does not stay on disk.
    sync.releaseFetches();

    EXPECT_TRUE(store->playing().isEmpty());
    EXPECT_TRUE(player->played.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(firstId)));
}

// MARK: the transcript retry

TEST_F(DictationStoreTest, RetryReplacesTextEngineAndFormatterOnce)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(100));
    sync.reports.clear();
    // Recognition stays open until release(), which leaves time to look at the retrying state and
    // to ask for a second retry.
    transcriber.hold = true;
    transcriber.transcript = u"made by corvain"_s;
    QSignalSpy retrying(store.get(), &VoiceRecordStore::retryingChanged);

    // The result is empty when the retry is refused and otherwise holds the running task.
    auto first = store->retry(store->records().first(), u"voxtralRealtime"_s, u"off"_s);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(store->retrying().contains(firstId));
    EXPECT_FALSE(store->retry(store->records().first(), u"whisperLarge"_s, u"off"_s).has_value())
        << "a second retry of the same record is refused";
    EXPECT_EQ(transcriber.transcribeCalls.size(), 1u);

    transcriber.release();
    EXPECT_TRUE(first->isReady());
    EXPECT_TRUE(store->retrying().isEmpty());
    // One signal when the id enters the set and one when it leaves. The refused retry causes none.
    EXPECT_EQ(retrying.count(), 2);

    const DictationRecord& record = store->records().first();
    EXPECT_EQ(record.text, u"made by Corvane"_s) << "the dictionary corrects the raw transcript";
    // The retry asked for "voxtralRealtime", but a recorded clip goes to "voxtralBatch", and the
    // record names the engine that was really used.
    EXPECT_EQ(record.asr, u"voxtralBatch"_s);
    EXPECT_EQ(record.formatter, u"off"_s);
    EXPECT_EQ(record.seconds, 2.5);
    EXPECT_EQ(transcriber.transcribeCalls.front().engine, u"voxtralBatch"_s);
    // The clip file has 144 bytes; the first 44 are the WAV header, and the recogniser gets the
    // remaining 100.
    EXPECT_EQ(transcriber.transcribeCalls.front().samples, samples(100)) << "the header is not sent";
    EXPECT_EQ(transcriber.deadlines, (std::vector<std::chrono::milliseconds>{10s}));
    // Text, engine and formatter change together and make a single report.
    EXPECT_EQ(sync.reportedIds(SyncKind::Dictation), QStringList{firstId});
    store->waitUntilWritten();
    EXPECT_EQ(open()->records().first().text, u"made by Corvane"_s);
}

TEST_F(DictationStoreTest, RetryUsesTheFormattedTextWhenThereIsOne)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(100));
    // Nothing is held in this test, so the retry finishes inside the call; the returned task can
    // be dropped and the record read on the next line.
    transcriber.formatted = u"Formatted corvain."_s;
    (void)store->retry(store->records().first(), u"whisperTurbo"_s, u"ministral3b"_s);
    // The dictionary is applied to the formatted text as well: "Formatted corvain." becomes
    // "Formatted Corvane."
    EXPECT_EQ(store->records().first().text, u"Formatted Corvane."_s);
    EXPECT_EQ(store->records().first().asr, u"whisperTurbo"_s);
    EXPECT_EQ(store->records().first().formatter, u"ministral3b"_s);
    EXPECT_EQ(transcriber.formatters, QStringList{u"ministral3b"_s});

    // The clean-up gave nothing: the raw text is kept, and the record says no formatter shaped it.
    transcriber.formatted.reset();
    transcriber.transcript = u"raw corvain"_s;
    (void)store->retry(store->records().first(), u"whisperTurbo"_s, u"ministral3b"_s);
    EXPECT_EQ(store->records().first().text, u"raw Corvane"_s);
    // The retry asked for "ministral3b", but the record must not name a formatter whose output was
    // not used.
    EXPECT_EQ(store->records().first().formatter, u"off"_s);
}

// Every way out of a retry empties `retrying` and leaves the record as it was.
TEST_F(DictationStoreTest, RetryEndsQuietlyOnEveryFailure)
{
    const struct {
        const char* name;
        int clipSamples;  // -1: no clip on disk and none in the account
        bool recogniserFails;
        bool recogniserThrows;
    } cases[] = {
        {"clip of exactly 44 bytes", 0, false, false},
        {"clip missing everywhere", -1, false, false},
        {"recognition fails", 100, true, false},
        {"recogniser throws", 100, false, true},
    };
    for (const auto& [name, clipSamples, recogniserFails, recogniserThrows] : cases) {
        SCOPED_TRACE(name);
        QDir(folder(u"Dictations"_s)).removeRecursively();
        const auto store = open();
        // add() needs a buffer even for -1, so an empty one is passed and its clip is removed
        // right after. A count of 0 keeps the clip, a file with nothing but the 44-byte header.
        store->add(dictation(firstId, "2026-01-01T08:00:00Z", u"original"_s), samples(std::max(clipSamples, 0)));
        if (clipSamples < 0)
            QFile::remove(store->clipPath(firstId));
        transcriber.transcribeCalls.clear();
        // An empty transcript is how the recogniser tells that it failed; throwing is a second,
        // separate way to fail.
        transcriber.transcript = recogniserFails ? std::nullopt : std::optional(u"new"_s);
        transcriber.throws = recogniserThrows;
        sync.reports.clear();

        auto task = store->retry(store->records().first(), u"whisperTurbo"_s, u"off"_s);
        ASSERT_TRUE(task.has_value());
        // The retry was accepted, so the task exists, and with nothing held it has ended by now in
        // all four cases, also when the recogniser threw.
        EXPECT_TRUE(task->isReady());
        EXPECT_TRUE(store->retrying().isEmpty());
        EXPECT_EQ(store->records().first().text, u"original"_s);
        EXPECT_TRUE(sync.reports.empty());
        // The recogniser is asked only when there are samples: once for each 100-byte clip, and
        // not at all for the header-only or missing clip.
        EXPECT_EQ(transcriber.transcribeCalls.size(), clipSamples > 0 ? 1u : 0u);
    }
    transcriber.throws = false;
}

TEST_F(DictationStoreTest, ARecordDeletedDuringTheRetryStaysDeleted)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(100));
    // Recognition is still running when the record is deleted, so its transcript arrives for a
    // record that no longer exists.
    transcriber.hold = true;
    auto task = store->retry(store->records().first(), u"whisperTurbo"_s, u"off"_s);
    store->deleteRecords({firstId});
    sync.reports.clear();
    // The deletion saves the list too. That save must be finished before the file is removed, so
    // that a file found later could only come from the retry.
    store->waitUntilWritten();
    QFile::remove(listPath());

    transcriber.release();
    EXPECT_TRUE(store->retrying().isEmpty());
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_TRUE(sync.reports.empty());
    store->waitUntilWritten();
    EXPECT_FALSE(QFileInfo::exists(listPath())) << "nothing is saved";
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(firstId)));
}

// The deletion comes one step earlier than in the previous test, during the download. The retry
// then ends before it reaches the recogniser.
TEST_F(DictationStoreTest, ARecordDeletedWhileTheRetryFetchesItsClipLeavesNoClip)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(100));
    moveClipToCloud(*store, firstId);
    sync.holdFetches = true;

    auto task = store->retry(store->records().first(), u"whisperTurbo"_s, u"off"_s);
    store->deleteRecords({firstId});
    sync.releaseFetches();

    EXPECT_TRUE(store->retrying().isEmpty());
    EXPECT_TRUE(transcriber.transcribeCalls.empty());
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(firstId)));
}

// MARK: the sync source

TEST_F(DictationStoreTest, DidUploadKeepsAClipThatPlaysOrIsRetried)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(100));
    store->add(dictation(secondId, "2026-01-01T09:00:00Z"), samples(100));
    const QString first = store->clipPath(firstId);
    const QString second = store->clipPath(secondId);

    // The call alone is not enough to drop the local clip; sync must also know the file as
    // uploaded, which the test arranges only below.
    store->didUpload(firstId);
    EXPECT_TRUE(QFileInfo::exists(first)) << "not uploaded yet";

    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Dictation, firstId, u"audio.wav"_s));
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Dictation, secondId, u"audio.wav"_s));
    // The first record plays while the second, on top of the list, is being retried. Each use
    // alone has to keep its clip on disk.
    store->togglePlay(firstId);
    transcriber.hold = true;
    auto task = store->retry(store->records().first(), u"whisperTurbo"_s, u"off"_s);
    ASSERT_TRUE(store->retrying().contains(secondId));

    store->didUpload(firstId);
    store->didUpload(secondId);
    EXPECT_TRUE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));

    // With playback and retry over, the same two calls now remove both local clips.
    player->reachEnd();
    transcriber.release();
    store->didUpload(firstId);
    store->didUpload(secondId);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(DictationStoreTest, SyncLocalAnswersRecordMissingOrBusy)
{
    const auto store = open();
    store->add(dictation(firstId, "2026-01-01T08:00:00Z"), samples(8));
    DictationRecord broken = dictation(secondId, "2026-01-01T09:00:00Z");
    // JSON has no way to write infinity, so without a replacement value this record could not be
    // encoded.
    broken.seconds = std::numeric_limits<double>::infinity();
    store->add(broken, samples(8));

    const SyncLocal local = store->syncLocal(firstId);
    ASSERT_EQ(local.state, SyncLocal::State::Record);
    // The form for sync is compact, has sorted keys and leaves out app and latencyMs, which this
    // record does not have.
    EXPECT_EQ(local.json, QByteArray(R"({"asr":"voxtralRealtime","date":"2026-01-01T08:00:00Z","formatter":"qwenGroq",)"
                                     R"("id":"0F8E2C4A-6B1D-4E7F-9A3C-5D2B1E8F7A60","seconds":2.5,"text":"hello"})"));
    // Maps the name of the file in sync to its path on disk. The upload keys of the fake sync
    // engine use the same name.
    EXPECT_EQ(local.files, (QMap<QString, QString>{{u"audio.wav"_s, store->clipPath(firstId)}}));

    // Stricter than edit(), which finds a record by its lower-case id as well.
    EXPECT_EQ(store->syncLocal(firstId.toLower()).state, SyncLocal::State::Missing) << "ids compare exactly";
    EXPECT_EQ(store->syncLocal(u"11111111-2222-4333-8444-555555555555"_s).state, SyncLocal::State::Missing);
    // A length that is no number is stored as 0, so the record can be saved and synced.
    const SyncLocal sanitized = store->syncLocal(secondId);
    EXPECT_EQ(sanitized.state, SyncLocal::State::Record) << "a record that exists is never missing";
    EXPECT_TRUE(sanitized.json.contains(R"("seconds":0,)")) << sanitized.json.toStdString();
    // The ids come in list order, with the record added last in front.
    EXPECT_EQ(store->syncIDs(), (QStringList{secondId, firstId}));
    EXPECT_EQ(store->syncKind(), SyncKind::Dictation);
}

}  // namespace
}  // namespace corvane::test
