// Transcriptions in turn against the local backend: a stranger floods one request link while a visitor
// sends a recording through another; the real engine pulls both, the real transcriber sends them to the
// backend's recogniser (a sentence grammar).

#include "sync/BackendFixture.h"

#include "backend/Credentials.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "library/MediaLibrary.h"
#include "library/TranscriptionQueue.h"
#include "local-backend-ai/SpokenAudio.h"
#include "speech/CredentialsGateway.h"
#include "speech/RecordingTranscriber.h"
#include "support/FakeWorkspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

const QString visitorSentence = u"hello world this is a test of dictation"_s;
const QString floodSentence = u"please call me back later today thank you"_s;
constexpr int floodSize = 1000;
// From the visitor's arrival to its transcript. A few transcriptions of a few seconds of speech each
// come first at most; the bound leaves room for a loaded machine and a sanitized build.
constexpr int visitorBoundMilliseconds = 60'000;

struct TurnSpeech {
    QTemporaryDir folder;
    SpokenAudio audio{folder.path()};
    QString grammar = audio.grammar({visitorSentence, floodSentence});

    [[nodiscard]] LocalBackend::Options options() const { return {false, {u"--grammar"_s, grammar}}; }
};

// The account's computer: an engine and a recordings library transcribing through the backend. While
// `hurried`, an upload that moves nothing for 2 s runs out of time; otherwise it has the usual time.
struct TurnComputer {
    TurnComputer(SyncRemote& remote, Clock& clock, QUuid user, QUuid workspace, Credentials& credentials, QUrl realtime)
        : engine(std::make_unique<Sync>(remote, syncClock, AppPaths::dataFolder() + u"/sync.json"_s)),
          gateway(credentials, std::move(realtime), gatewayClock), transcriber(gateway),
          hurriedTranscriber(gateway, std::chrono::seconds(2))
    {
        defaults.set(u"recording.summarize"_s, false);
        engine->setUserID(user);
        engine->setWorkspaceID(workspace);
        MediaLibraryServices services{defaults, workspace_, clock, *engine};
        services.transcribe = [this](QString path) {
            ++tries;
            return (hurried ? hurriedTranscriber : transcriber).transcribe(std::move(path));
        };
        library = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        engine->registerSource(*library);
    }

    ~TurnComputer()
    {
        library->waitUntilWritten();
        engine.reset();
        library.reset();
    }

    Defaults defaults{AppPaths::dataFolder() + u"/defaults.json"_s};
    FakeWorkspace workspace_;
    ManualClock gatewayClock;
    ManualClock syncClock;
    std::unique_ptr<Sync> engine;
    CredentialsGateway gateway;
    RecordingTranscriber transcriber;
    RecordingTranscriber hurriedTranscriber;
    bool hurried = false;
    int tries = 0;  // transcriptions begun
    std::unique_ptr<MediaLibrary> library;
};

class TranscriptsInTurnAgainstBackend : protected TurnSpeech, public BackendFixture {
protected:
    TranscriptsInTurnAgainstBackend() : BackendFixture(TurnSpeech::options()) {}

    void SetUp() override
    {
        ASSERT_FALSE(grammar.isEmpty()) << audio.error().toStdString();
        BackendFixture::SetUp();
        if (HasFatalFailure())
            return;
        sync.reset();
        credentials = std::make_unique<Credentials>(client.auth(), Clock::system(), backend.baseUrl(),
                                                    backend.publishableKey());
    }

    void TearDown() override
    {
        if (stopped)
            ::kill(pid_t(backend.processId()), SIGCONT);
        here.reset();
    }

    TurnComputer& computer()
    {
        here.reset();
        here = std::make_unique<TurnComputer>(remote, clock, user, workspace, *credentials, backend.realtimeUrl());
        return *here;
    }

    // An audio-only movie of the sentence, made by the ffmpeg program.
    QString movie(const QString& name, const QString& sentence)
    {
        const QString wav = folder.path() + u'/' + name + u".wav"_s;
        const QString path = folder.path() + u'/' + name + u".mp4"_s;
        const QByteArray speech = audio.wav(sentence);
        EXPECT_FALSE(speech.isEmpty()) << audio.error().toStdString();
        EXPECT_TRUE(writeFileAtomically(wav, speech).ok());
        QProcess ffmpeg;
        ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s),
                     {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, wav, u"-af"_s, u"apad=pad_dur=0.5"_s, u"-c:a"_s, u"aac"_s, path});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return path;
    }

    // What the backend makes of an upload through a request page: an item of the account that names the
    // request it answers. Pushed by an engine of its own.
    QStringList send(const QString& link, const QString& sender, const QString& file, int count)
    {
        QStringList ids;
        for (int each = 0; each < count; ++each) {
            MediaRecord sent;
            sent.id = json::newIdentifier();
            sent.date = wholeSecondsUTC(QDateTime::currentDateTimeUtc());
            sent.path = u"Sent.mp4"_s;
            sent.sender = sender;
            sent.request = link;
            outside.put(sent.id, json::encode(sent.toJson(), json::Format::Compact), {{sent.current().file, file}});
            senderEngine->changed(SyncKind::Recording, sent.id);
            ids << sent.id;
        }
        runToCompletion(senderEngine->flush());
        return ids;
    }

    void makeSender()
    {
        senderEngine = std::make_unique<Sync>(senderRemote, senderClock, folder.path() + u"/sender.json"_s);
        senderEngine->registerSource(outside);
        senderEngine->setUserID(user);
        senderEngine->setWorkspaceID(workspace);
    }

    [[nodiscard]] bool transcribed(const QString& id) const
    {
        const std::optional<MediaRecord> now = here->library->record(id);
        return now && now->current().transcript && !now->current().transcript->isEmpty();
    }

    [[nodiscard]] QString heard(const QString& id) const
    {
        QStringList all;
        for (const TranscriptLine& line : here->library->record(id)->current().transcript.value_or(QList<TranscriptLine>()))
            all << line.text;
        return all.join(u' ');
    }

    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<TurnComputer> here;
    FakeSyncSource outside{SyncKind::Recording};
    RecordingRemote senderRemote{remote};
    ManualClock senderClock;
    std::unique_ptr<Sync> senderEngine;
    bool stopped = false;
};

TEST_F(TranscriptsInTurnAgainstBackend, AVisitorsRecordingIsTranscribedInTimeWhileAnotherLinkIsFlooded)
{
    makeSender();
    const QString floodFile = movie(u"flood"_s, floodSentence);
    const QString visitorFile = movie(u"visitor"_s, visitorSentence);
    const QStringList flood = send(u"flood1"_s, u"Stranger"_s, floodFile, floodSize);
    const QString visitor = send(u"visit1"_s, u"Ana"_s, visitorFile, 1).first();

    TurnComputer& computer = this->computer();
    QElapsedTimer sinceArrival;
    QObject::connect(computer.library.get(), &MediaLibrary::recordsChanged, computer.library.get(), [&] {
        if (!sinceArrival.isValid() && computer.library->record(visitor))
            sinceArrival.start();
    });
    runToCompletion(computer.engine->start(user));
    ASSERT_TRUE(sinceArrival.isValid()) << "the pull brought the visitor's recording";
    ASSERT_EQ(computer.library->records().size(), floodSize + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transcribed(visitor) || computer.library->transcriptFailed().contains(visitor); },
                                visitorBoundMilliseconds - int(std::min<qint64>(sinceArrival.elapsed(), visitorBoundMilliseconds))))
        << "still transcribing after " << sinceArrival.elapsed() << " ms";
    EXPECT_EQ(heard(visitor), visitorSentence);
    std::cerr << "the visitor's transcript came " << sinceArrival.elapsed() << " ms after its arrival\n";

    // Meanwhile the flood goes on a few at a time, in its turns.
    EXPECT_LE(computer.library->transcribing().size(), floodSize);
    EXPECT_TRUE(std::any_of(flood.begin(), flood.end(), [&](const QString& id) { return transcribed(id); }));
    int running = 0;
    for (const QString& id : flood)
        running += computer.library->transcribing().contains(id) ? 1 : 0;
    EXPECT_GT(running, 0) << "the flood is still waiting its turns";

    // Quit while most of the flood waits its turn: none of it failed, so after a start none says so, and
    // nothing is tried before the engine has started for the account. Then what has no transcript takes
    // its turn again; the visitor's, transcribed, does not.
    here.reset();
    TurnComputer& after = this->computer();
    EXPECT_TRUE(after.library->transcriptFailed().isEmpty()) << "what waited its turn did not fail";
    EXPECT_TRUE(after.library->transcribing().isEmpty());
    QStringList untranscribed;
    for (const QString& id : flood) {
        if (!after.library->record(id)->current().transcript)
            untranscribed << id;
    }
    ASSERT_FALSE(untranscribed.isEmpty());
    runToCompletion(after.engine->start(user));
    EXPECT_FALSE(after.library->transcribing().contains(visitor));
    for (const QString& id : flood)
        EXPECT_EQ(after.library->transcribing().contains(id), untranscribed.contains(id)) << id.toStdString();
    const auto first = [&] {
        return std::find_if(untranscribed.cbegin(), untranscribed.cend(), [&](const QString& id) { return transcribed(id); });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return first() != untranscribed.cend(); }, 60000))
        << "nothing that waited was transcribed after the start";
    EXPECT_EQ(heard(*first()), floodSentence);
    EXPECT_TRUE(after.library->transcriptFailed().isEmpty());
}

TEST_F(TranscriptsInTurnAgainstBackend, ATranscriptionThatRanOutOfTimeIsTriedAgainOnItsOwn)
{
    makeSender();
    const QString visitor = send(u"visit1"_s, u"Ana"_s, movie(u"visitor"_s, visitorSentence), 1).first();
    TurnComputer& computer = this->computer();
    computer.defaults.set(RecordingTranscriber::transcribeKey, false);  // asked below, once the file is here
    runToCompletion(computer.engine->start(user));
    ASSERT_TRUE(computer.library->record(visitor));
    ASSERT_TRUE(runToCompletion(computer.library->ensureFile(*computer.library->record(visitor))));

    // A backend that stops answering for longer than an upload may wait: the first try, given 2 s,
    // runs out of time, and its pause before the next is set (a loaded machine decodes the file first,
    // for seconds maybe).
    const std::size_t timersBefore = clock.pendingTimers();
    ASSERT_EQ(::kill(pid_t(backend.processId()), SIGSTOP), 0);
    stopped = true;
    computer.hurried = true;
    computer.library->transcribe(visitor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingTimers() > timersBefore; }, 60000))
        << "the first try never ran out of time";
    EXPECT_EQ(computer.tries, 1);
    EXPECT_TRUE(computer.library->transcribing().contains(visitor)) << "out of time, it waits to be tried again";
    EXPECT_FALSE(computer.library->transcriptFailed().contains(visitor));
    EXPECT_FALSE(transcribed(visitor));

    // The backend answers again. The next try has an upload's usual time, however long the loaded
    // backend takes to recognise the words; it begins when its pause has passed, not before.
    ASSERT_EQ(::kill(pid_t(backend.processId()), SIGCONT), 0);
    stopped = false;
    computer.hurried = false;
    EXPECT_EQ(computer.tries, 1) << "tried again before its pause";
    clock.advance(TranscriptionQueue::Limits{}.firstPause);
    ASSERT_TRUE(QTest::qWaitFor([&] { return computer.tries == 2; }, 10000)) << "the pause passed and no try began";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !computer.library->transcribing().contains(visitor) || clock.pendingTimers() > timersBefore; },
        300000))
        << "the second try never ended";
    ASSERT_EQ(clock.pendingTimers(), timersBefore) << "the second try ran out of time too";
    EXPECT_FALSE(computer.library->transcriptFailed().contains(visitor)) << "the second try failed";
    ASSERT_TRUE(transcribed(visitor));
    EXPECT_EQ(heard(visitor), visitorSentence);
}

}  // namespace
}  // namespace corvane::test
