/*
 * Runs a meeting note's audio through a full round trip between two stores signed in as the same
 * user, each with its own sync engine, defaults file and folder. The fixture synthesises two
 * distinct recordings, registers each store with its engine and starts both engines. The test then
 * saves an ended note on the first store, checks that its tracks have moved to the object store,
 * and retries the transcript, which needs those tracks back on disk. Last, the second engine
 * refreshes and its store must hold an equal record without audio files. Sync steps are separated
 * by waits for the engine to go idle, since the folder checks depend on finished work.
 */
#include "foundation/Defaults.h"
#include "notetaker/MeetingStore.h"
#include "sync/BackendFixture.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Speech as a call would leave it on a track.
QByteArray spokenWav(const QString& folder, const QString& text)
{
    const QString path = folder + u"/spoken.wav"_s;
    // The exit code is not checked here: if nothing is written, the read below yields an empty
    // array, which SetUp rejects.
    QProcess::execute(u"espeak-ng"_s, {u"-w"_s, path, text});
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The meeting-notes store on two computers of one account, with the real engine and the local backend's
// object store. The recogniser is a stand-in that knows the two tracks by their bytes, so what it hears
// is exactly what came back from the account.
class MeetingSync : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked for here before its members are used.
        if (HasFatalFailure())
            return;
        micBytes = spokenWav(root.path(), u"this is me speaking"_s);
        systemBytes = spokenWav(root.path(), u"this is the other side"_s);
        // The recogniser tells tracks apart by content, so equal bytes would make both look like
        // the microphone. Both calls also write the same path, so a failed second synthesis that
        // left the first file behind shows up as equality.
        ASSERT_FALSE(micBytes.isEmpty() || systemBytes.isEmpty() || micBytes == systemBytes);
        here = makeStore(*sync, hereDefaults, u"/here/Meetings"_s);
        sync->registerSource(*here);
        other = std::make_unique<Sync>(otherRecording, clock, root.path() + u"/other/sync.json"_s);
        there = makeStore(*other, thereDefaults, u"/there/Meetings"_s);
        other->registerSource(*there);
        for (Sync* engine : {sync.get(), other.get()}) {
            runToCompletion(engine->start(user));
            idle(*engine);
        }
    }

    std::unique_ptr<MeetingStore> makeStore(Sync& engine, Defaults& defaults, const QString& folder)
    {
        MeetingStore::Services services{engine, defaults, nullptr, nullptr, {}, {}, {}};
        services.transcribe = [this](QString path) -> QCoro::Task<Result<QList<TranscriptLine>>> {
            QFile file(path);
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            if (bytes == micBytes)
                co_return QList<TranscriptLine>{{2, u"me"_s}};
            if (bytes == systemBytes)
                co_return QList<TranscriptLine>{{1, u"them"_s}, {2, u"them again"_s}};
            // Altered or truncated audio matches neither track and becomes an error, not a
            // plausible transcript.
            co_return Error{ErrorCode::Invalid, u"unknown audio"_s};
        };
        return std::make_unique<MeetingStore>(services, root.path() + folder);
    }

    static void idle(Sync& engine)
    {
        // Queued events run first because the wait tests its condition straight away and could
        // otherwise pass before pending work has begun.
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !engine.isSyncing(); }, 20000));
        QCoreApplication::processEvents();
    }

    [[nodiscard]] static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    QByteArray micBytes;
    QByteArray systemBytes;
    Defaults hereDefaults{root.path() + u"/here.json"_s};
    Defaults thereDefaults{root.path() + u"/there.json"_s};
    RecordingRemote otherRecording{remote};
    // Declared before the stores so that it is destroyed after them, as one of them was built on a
    // reference to this engine.
    std::unique_ptr<Sync> other;
    std::unique_ptr<MeetingStore> here;
    std::unique_ptr<MeetingStore> there;
};

TEST_F(MeetingSync, AnEndedNotesTracksLeaveForTheAccountAndComeBackToBeTranscribedAgain)
{
    MeetingStore::Record note = here->newRecord(MeetingStore::newNoteTitle, u"Zoom"_s, u"zoom"_s);
    const QString folder = here->folder(note.id);
    ASSERT_TRUE(writeFileAtomically(folder + u"/mic.wav"_s, micBytes).ok());
    ASSERT_TRUE(writeFileAtomically(folder + u"/system.wav"_s, systemBytes).ok());
    note.endedAt = QDateTime::currentDateTimeUtc();
    note.duration = 3;
    here->save(note);
    idle(*sync);
    EXPECT_EQ(entries(folder), QStringList{u"note.json"_s});
    EXPECT_EQ(inObjectStore(SyncKind::Note, note.id, u"mic.wav"_s), micBytes);
    EXPECT_EQ(inObjectStore(SyncKind::Note, note.id, u"system.wav"_s), systemBytes);
    ASSERT_TRUE(here->hasAudio(*here->record(note.id)));

    here->retryTranscript(*here->record(note.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return here->retranscribing().isEmpty(); }, 30000));
    EXPECT_FALSE(here->transcriptErrors().contains(note.id));
    const MeetingStore::Record again = *here->record(note.id);
    ASSERT_TRUE(again.transcript);
    QStringList lines;
    for (const TranscriptSegment& segment : *again.transcript)
        lines << rawValue(segment.speaker) + u' ' + segment.text;
    // The tracks are interleaved by their leading numbers: 1 "them", 2 "me", 2 "them again". At
    // the tie on 2, the microphone line comes first.
    EXPECT_EQ(lines, (QStringList{u"others them"_s, u"you me"_s, u"others them again"_s}));
    EXPECT_EQ(entries(folder), (QStringList{u"mic.wav"_s, u"note.json"_s, u"system.wav"_s}));
    // Changed again after its push went: the note leaves once it has been quiet for a moment.
    clock.advance(SyncChangePace::quietTime);
    idle(*sync);
    EXPECT_EQ(entries(folder), QStringList{u"note.json"_s});

    // The other computer receives the note with its new transcript, and no local audio.
    runToCompletion(other->refresh());
    idle(*other);
    const std::optional<MeetingStore::Record> received = there->record(note.id);
    ASSERT_TRUE(received);
    // Compares with the copy taken right after transcription, so the later push must leave the
    // record's compared contents unchanged.
    EXPECT_EQ(*received, again);
    EXPECT_EQ(entries(there->folder(note.id)), QStringList{u"note.json"_s});
    // Audio counts as present even though the folder holds only the note, so this answer cannot
    // rest on local files alone.
    EXPECT_TRUE(there->hasAudio(*received));
}

}  // namespace
}  // namespace corvane::test
