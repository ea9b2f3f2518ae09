// A note's later work against the local backend as the README sets it up: transcribed again from its
// two tracks by the backend's own recogniser (speech placed at known times on each track must come
// back at those times, in the speakers' order, and a retry that fails must leave the earlier transcript
// as it was), and summaries, titles and clean-up with and without a language-model service behind the
// gateway.

#include "audio/WAV.h"
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/AtomicFile.h"
#include "foundation/AudioBuffer.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "local-backend-ai/SpokenAudio.h"
#include "local-backend/BackendHttp.h"
#include "notetaker/MeetingStore.h"
#include "speech/CredentialsGateway.h"
#include "speech/DictationAudio.h"
#include "speech/DictationSession.h"
#include "speech/LanguageModelStatus.h"
#include "speech/RecordingTranscriber.h"
#include "speech/SpeechClipTranscriber.h"
#include "speech/SpeechRecordTitler.h"
#include "speech/Summarizer.h"
#include "stores/DictationStore.h"
#include "stores/VoiceStoreServices.h"
#include "support/Async.h"
#include "support/FakeSyncEngine.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

const QStringList& spokenSentences()
{
    static const QStringList list{u"hello world this is a test of dictation"_s, u"good morning everyone"_s,
                                  u"please open the settings page"_s};
    return list;
}

// The real titler, counting the answers it has given.
class CountingTitler final : public RecordTitler {
public:
    CountingTitler(SpeechGateway& gateway, const Defaults& defaults) : m_real(gateway, defaults) {}
    [[nodiscard]] QString savedFormatter() const override { return m_real.savedFormatter(); }
    [[nodiscard]] QCoro::Task<std::optional<QString>> title(QString input, QString formatter,
                                                            std::chrono::milliseconds deadline,
                                                            QString prompt) override
    {
        std::optional<QString> made = co_await m_real.title(std::move(input), std::move(formatter), deadline,
                                                             std::move(prompt));
        ++answered;
        co_return made;
    }
    int answered = 0;

private:
    SpeechRecordTitler m_real;
};

// The application's network, counting the chat completions asked of the gateway.
class ChatCountingNetwork final : public QNetworkAccessManager {
public:
    int chats = 0;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
    {
        if (request.url().path().endsWith(u"/chat/completions"_s))
            ++chats;
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// The real gateway, with its transfers going through the counting network.
class ChatCountingGateway final : public SpeechGateway {
public:
    explicit ChatCountingGateway(SpeechGateway& real) : m_real(real) {}
    QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) override
    {
        return m_real.request(provider, std::move(path));
    }
    std::optional<QString> cachedRealtimeToken() override { return m_real.cachedRealtimeToken(); }
    QCoro::Task<Result<QString>> fetchRealtimeToken() override { return m_real.fetchRealtimeToken(); }
    [[nodiscard]] QUrl realtimeHost() const override { return m_real.realtimeHost(); }
    void prewarm() override { m_real.prewarm(); }
    QNetworkAccessManager& network() override { return m_network; }
    Clock& clock() override { return m_real.clock(); }
    [[nodiscard]] int chats() const { return m_network.chats; }

private:
    SpeechGateway& m_real;
    ChatCountingNetwork m_network;
};

// One sentence placed on a track.
struct Said {
    double at;  // seconds from the start of the track
    int sentence;
};

class RetranscribeTimeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // A grammar of any sequence of the sentences: a whole track is one utterance here.
        const QString grammar = folder.path() + u"/track.gram"_s;
        ASSERT_TRUE(writeFileAtomically(grammar, "#JSGF V1.0;\ngrammar track;\npublic <track> = ( " +
                                                     spokenSentences().join(u" | "_s).toUtf8() + " )+;\n")
                        .ok());
        backend = std::make_unique<test::LocalBackend>(
            test::LocalBackend::Options{false, QStringList{u"--grammar"_s, grammar} + backendArguments});
        ASSERT_TRUE(backend->isRunning()) << backend->errorString().toStdString();
        http = std::make_unique<test::BackendHttp>(*backend);
        ASSERT_FALSE(http->signUp(u"notes@example.org"_s).accessToken.isEmpty());
        client = std::make_unique<BackendClient>(
            BackendConfiguration{backend->baseUrl(), backend->publishableKey(), {}, {}}, secrets, Clock::system(),
            QUrl(u"corvane://auth-callback"_s));
        const Result<AuthSession> signedIn =
            test::runToCompletion(client->auth().signIn(u"notes@example.org"_s, u"correct horse"_s));
        ASSERT_TRUE(signedIn.ok()) << signedIn.error().detail.toStdString();
        credentials = std::make_unique<Credentials>(client->auth(), Clock::system(), backend->baseUrl(),
                                                    backend->publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, backend->realtimeUrl(), Clock::system());
        counted = std::make_unique<ChatCountingGateway>(*gateway);
        transcriber = std::make_unique<RecordingTranscriber>(*counted);
        summarizer = std::make_unique<Summarizer>(*counted);
        titler = std::make_unique<CountingTitler>(*counted, defaults);
        // Titles only where a test waits for them: one still on its way would outlive the fixture.
        MeetingStore::Services services{sync, defaults, nullptr, makesTitles ? titler.get() : nullptr, {}, {}, {}};
        services.transcribe = [this](QString path) { return transcriber->transcribe(std::move(path)); };
        services.summarize = [this](SummaryInput note) { return summarizer->summarizeNote(std::move(note)); };
        store = std::make_unique<MeetingStore>(services, folder.path() + u"/Meetings"_s);
        for (const QString& sentence : spokenSentences()) {
            speech << audio.samples(sentence);
            ASSERT_FALSE(speech.last().isEmpty()) << audio.error().toStdString();
        }
    }

    // A 16 kHz mono track of length seconds: silence with the sentences at their times.
    [[nodiscard]] QByteArray track(const QList<Said>& said, double length) const
    {
        QByteArray samples(qsizetype(length * 16000) * 2, '\0');
        for (const Said& each : said) {
            const QByteArray& words = speech.at(each.sentence);
            samples.replace(qsizetype(each.at * 16000) * 2, words.size(), words);
        }
        return WAV::data(samples);
    }

    // An ended note with both tracks in its folder and a transcript from the call.
    MeetingStore::Record note(const QList<Said>& mine, const QList<Said>& theirs, double length,
                              const QList<TranscriptSegment>& earlier)
    {
        MeetingStore::Record record = store->newRecord(MeetingStore::newNoteTitle, std::nullopt, std::nullopt);
        const QString path = store->folder(record.id);
        EXPECT_TRUE(writeFileAtomically(path + u"/mic.wav"_s, track(mine, length)).ok());
        EXPECT_TRUE(writeFileAtomically(path + u"/system.wav"_s, track(theirs, length)).ok());
        record.endedAt = QDateTime::currentDateTimeUtc();
        record.duration = length;
        record.transcript = earlier;
        store->save(record);
        return *store->record(record.id);
    }

    // The recogniser works in real time: events run until done() or a generous bound.
    [[nodiscard]] static bool waitUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer bound(120s);
        while (!done() && !bound.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return done();
    }
    [[nodiscard]] bool retry(const MeetingStore::Record& record)
    {
        store->retryTranscript(record);
        return waitUntil([this] { return store->retranscribing().isEmpty(); });
    }

    // The transcript in the note's file.
    [[nodiscard]] std::optional<QList<TranscriptSegment>> stored(const QString& id) const
    {
        QFile file(store->folder(id) + u"/note.json"_s);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<MeetingStore::Record> read = MeetingStore::Record::decode(file.readAll());
        return read ? read->transcript : std::nullopt;
    }

    bool makesTitles = false;
    QStringList backendArguments;  // more of the backend's command line, set before SetUp
    QTemporaryDir folder;
    test::SpokenAudio audio{folder.path()};
    QList<QByteArray> speech;
    std::unique_ptr<test::LocalBackend> backend;
    std::unique_ptr<test::BackendHttp> http;
    test::MemorySecretStore secrets;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<CredentialsGateway> gateway;
    std::unique_ptr<ChatCountingGateway> counted;
    std::unique_ptr<RecordingTranscriber> transcriber;
    std::unique_ptr<Summarizer> summarizer;
    std::unique_ptr<CountingTitler> titler;
    test::FakeSyncEngine sync;
    Defaults defaults{folder.path() + u"/defaults.json"_s};
    std::unique_ptr<MeetingStore> store;
};

TEST_F(RetranscribeTimeline, EachSegmentComesBackAtItsTimeInTheSpeakersOrder)
{
    // The speech lies far apart, with long silences between, as in a real call: a recogniser that
    // drops the silence before it counts time puts every line in the first seconds.
    const QList<Said> mine{{1.0, 0}, {17.0, 2}};
    const QList<Said> theirs{{8.0, 1}, {25.5, 0}};
    const QList<TranscriptSegment> live{TranscriptSegment::make(Speaker::You, 1.1, u"hello world"_s)};
    const MeetingStore::Record record = note(mine, theirs, 31.0, live);

    ASSERT_TRUE(retry(record));
    EXPECT_FALSE(store->transcriptErrors().contains(record.id)) << store->transcriptErrors().value(record.id).toStdString();
    const MeetingStore::Record again = *store->record(record.id);
    ASSERT_TRUE(again.transcript);
    const struct {
        Speaker speaker;
        Said said;
    } expected[] = {{Speaker::You, mine[0]}, {Speaker::Others, theirs[0]}, {Speaker::You, mine[1]},
                    {Speaker::Others, theirs[1]}};
    QStringList placed;
    for (const TranscriptSegment& segment : *again.transcript)
        placed << u"%1@%2"_s.arg(rawValue(segment.speaker)).arg(segment.start, 0, 'f', 2);
    RecordProperty("placed", placed.join(u' ').toStdString());  // kept in the XML report, for the figures
    ASSERT_EQ(again.transcript->size(), std::size(expected));
    for (std::size_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(index);
        const TranscriptSegment& segment = again.transcript->at(qsizetype(index));
        EXPECT_EQ(segment.speaker, expected[index].speaker);
        EXPECT_EQ(segment.text, spokenSentences().at(expected[index].said.sentence));
        EXPECT_NEAR(segment.start, expected[index].said.at, 1.0);
    }
    // What was saved is what the note file holds.
    EXPECT_EQ(stored(record.id), again.transcript);
}

TEST_F(RetranscribeTimeline, AFailedRetryKeepsTheEarlierTranscript)
{
    const QList<TranscriptSegment> live{TranscriptSegment::make(Speaker::You, 1.2, u"hello world this is a test"_s),
                                        TranscriptSegment::make(Speaker::Others, 8.1, u"good morning everyone"_s)};
    const MeetingStore::Record record = note({{1.0, 0}}, {{8.0, 1}}, 12.0, live);

    // The service goes away under the retry: nothing of the note changes, and the page can say so.
    ASSERT_TRUE(backend->stop());
    ASSERT_TRUE(retry(record));
    EXPECT_EQ(store->transcriptErrors().value(record.id), MeetingStore::transcriptionFailed);
    EXPECT_EQ(store->record(record.id)->transcript, live);
    EXPECT_EQ(stored(record.id), live);
}

class NoLanguageModel : public RetranscribeTimeline {
protected:
    NoLanguageModel() { makesTitles = true; }
    void TearDown() override { LanguageModelStatus::shared().setMissing(false); }
};

// The README's default set-up: the gateway answers 503 no_language_model. Learned from that answer,
// summaries are not offered, the note carries no failure of its own, and its title stays "New note".
TEST_F(NoLanguageModel, TheNoteKeepsItsTitleAndCarriesNoFailureOfItsOwn)
{
    ASSERT_FALSE(LanguageModelStatus::shared().missing());
    const QList<TranscriptSegment> live{TranscriptSegment::make(Speaker::You, 1.0, u"good morning everyone"_s)};
    const MeetingStore::Record record = note({{1.0, 1}}, {}, 4.0, live);
    ASSERT_TRUE(Summarizer::canSummarize(record.summaryInput()));

    store->autoTitle(record.id);
    store->summarize(record);
    ASSERT_TRUE(waitUntil([this] { return store->summarizing().isEmpty(); }));
    EXPECT_TRUE(LanguageModelStatus::shared().missing());
    EXPECT_FALSE(Summarizer::canSummarize());
    EXPECT_FALSE(Summarizer::canSummarize(record.summaryInput()));
    EXPECT_FALSE(store->summaryErrors().contains(record.id));
    // The title request fails the same way; the placeholder stays.
    ASSERT_TRUE(waitUntil([this] { return titler->answered == 1; }));
    QCoreApplication::processEvents();
    const MeetingStore::Record after = *store->record(record.id);
    EXPECT_EQ(after.title, MeetingStore::newNoteTitle);
    EXPECT_FALSE(after.summary);
}

// Whether the gateway has a language model is asked at sign-in. Told there is none, the application
// asks for no chat completion after a note ends, after a note's or a dictation's Retry transcript and
// after a dictation: each takes its fallback at once, as it would after the gateway's 503. With a
// model, the same steps still ask it.
class ChatOnlyWithALanguageModel : public RetranscribeTimeline, public ::testing::WithParamInterface<bool> {
protected:
    ChatOnlyWithALanguageModel()
    {
        makesTitles = true;
        if (!modelAvailable())
            return;
        upstream.script("/v1/chat/completions", {200, R"({"choices":[{"message":{"role":"assistant","content":"Morning greetings"}}]})"});
        const QString key = keyFolder.path() + u"/chat.key"_s;
        EXPECT_TRUE(writeFileAtomically(key, "sk-local-test\n").ok());
        backendArguments = {u"--chat-url"_s, upstream.url().toString() + u"/v1/chat/completions"_s,
                            u"--chat-key-file"_s, key};
    }
    void TearDown() override { LanguageModelStatus::shared().setMissing(false); }

    [[nodiscard]] static bool modelAvailable() { return GetParam(); }

    // A dictation's clip as the microphone hands it over: 16 kHz mono float.
    [[nodiscard]] static AudioBuffer microphone(const QByteArray& samples16k)
    {
        const auto* pcm = reinterpret_cast<const std::int16_t*>(samples16k.constData());
        std::vector<float> values(std::size_t(samples16k.size() / 2));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = float(pcm[i]) / 32768.0f;
        return AudioBuffer::copy(values.data(), std::int64_t(values.size()), AudioBuffer::SampleFormat::Float32, 1,
                                 16000, 0);
    }

    QTemporaryDir keyFolder;
    ManualClock upstreamClock;
    test::ScriptedServer upstream{upstreamClock};
};

TEST_P(ChatOnlyWithALanguageModel, ChatCompletionsAreAskedOnlyWhenThereIsOne)
{
    LanguageModelStatus::shared().setMissing(false);  // what a fresh process knows
    test::runToCompletion(LanguageModelStatus::ask(*credentials));
    ASSERT_EQ(LanguageModelStatus::shared().missing(), !modelAvailable());
    const QString titled = modelAvailable() ? u"Morning greetings"_s : MeetingStore::newNoteTitle;

    // A note ends: its title and, where the application offers one, its summary.
    const QList<TranscriptSegment> live{TranscriptSegment::make(Speaker::You, 1.0, u"good morning everyone"_s)};
    const MeetingStore::Record ended = note({{1.0, 1}}, {}, 4.0, live);
    int before = counted->chats();
    store->autoTitle(ended.id);
    if (Summarizer::canSummarize(ended.summaryInput()))  // as the notetaker decides after a note's end
        store->summarize(ended);
    ASSERT_TRUE(waitUntil([this] { return titler->answered == 1 && store->summarizing().isEmpty(); }));
    const int noteEnd = counted->chats() - before;
    EXPECT_EQ(store->record(ended.id)->title, titled);
    EXPECT_EQ(store->record(ended.id)->summary.has_value(), modelAvailable());

    // A note's Retry transcript, which names the note again.
    const MeetingStore::Record retried = note({{1.0, 2}}, {}, 8.0, {});
    before = counted->chats();
    ASSERT_TRUE(retry(retried));
    ASSERT_TRUE(waitUntil([this] { return titler->answered == 2; }));
    const int noteRetry = counted->chats() - before;
    EXPECT_FALSE(store->transcriptErrors().contains(retried.id));
    EXPECT_EQ(store->record(retried.id)->title, titled);

    // A dictation, as the New dictation button starts one: recognised, then cleaned up.
    const QString sentence = spokenSentences().at(0);
    before = counted->chats();
    DictationSession session(DictationASR::WhisperTurbo, DictationFormatter::QwenGroq, *counted);
    session.audio().append(microphone(speech.at(0)));
    const DictationSession::Outcome outcome = test::runToCompletion(session.complete());
    const int dictation = counted->chats() - before;
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.rawText, sentence);
    if (!modelAvailable()) {
        EXPECT_EQ(outcome.text, sentence);  // the raw text, as after the gateway's 503
        EXPECT_TRUE(outcome.formatFellBack);
    }

    // A dictation's Retry transcript.
    SpeechClipTranscriber clips(*counted);
    DictationStore dictations(folder.path() + u"/Dictations"_s, VoiceStoreServices{sync, clips});
    dictations.add(DictationRecord{.id = u"5E6F7A8B-1C2D-4E3F-8A9B-0C1D2E3F4A5B"_s,
                                   .date = QDateTime::currentDateTimeUtc(),
                                   .text = u"earlier words"_s,
                                   .asr = u"whisperTurbo"_s,
                                   .formatter = u"qwenGroq"_s,
                                   .seconds = 3.0,
                                   .app = std::nullopt,
                                   .latencyMs = std::nullopt},
                   speech.at(2));
    before = counted->chats();
    std::optional<QCoro::Task<>> again =
        dictations.retry(dictations.records().first(), u"whisperTurbo"_s, u"qwenGroq"_s);
    ASSERT_TRUE(again.has_value());
    test::runToCompletion(std::move(*again));
    const int dictationRetry = counted->chats() - before;
    if (!modelAvailable()) {
        EXPECT_EQ(dictations.records().first().text, spokenSentences().at(2));
        EXPECT_EQ(dictations.records().first().formatter, u"off"_s);
    }

    if (modelAvailable()) {
        EXPECT_EQ(noteEnd, 2) << "a title and a summary";
        EXPECT_EQ(noteRetry, 1);
        EXPECT_EQ(dictation, 1);
        EXPECT_EQ(dictationRetry, 1);
    } else {
        EXPECT_EQ(noteEnd, 0);
        EXPECT_EQ(noteRetry, 0);
        EXPECT_EQ(dictation, 0);
        EXPECT_EQ(dictationRetry, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Gateway, ChatOnlyWithALanguageModel, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithAModel" : "WithoutAModel");
                         });

}  // namespace
}  // namespace corvane
