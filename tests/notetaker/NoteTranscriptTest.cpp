// A note's live transcript through the desktop's capture: two transcribers on their own threads, each
// with a realtime session to a scripted service on loopback, fed by the fake sound server.

#include "notetaker/NoteCaptureHarness.h"
#include "speech/ScriptedGateway.h"
#include "speech/ScriptedRealtime.h"
#include "speech/VocabularyTestAccess.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The realtime service, telling the two speakers' sessions apart by how loud their audio is: the
// microphone is fed a quiet tone, the call's sound a loud one. Flushes wait for the test's answer.
class TwoSpeakerService : public QObject {
public:
    struct Flush {
        QPointer<QWebSocket> socket;
        Speaker speaker = Speaker::You;
    };

    TwoSpeakerService()
    {
        m_server.setSupportedSubprotocols({u"realtime"_s});
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            socket->setParent(this);
            ++connections;
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString& text) { received(socket, text); });
            send(socket, typed(u"session.created"_s));
        });
    }
    [[nodiscard]] QUrl host() const { return QUrl(u"ws://127.0.0.1:%1"_s.arg(m_server.serverPort())); }

    static void send(QWebSocket* socket, const QJsonObject& message)
    {
        if (socket)
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // The next flush of that speaker, taken out of the list.
    std::optional<Flush> take(Speaker speaker)
    {
        for (qsizetype i = 0; i < flushes.size(); ++i) {
            if (flushes[i].speaker == speaker)
                return flushes.takeAt(i);
        }
        return std::nullopt;
    }

    int connections = 0;
    QList<Flush> flushes;

private:
    void received(QWebSocket* socket, const QString& text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(u"type"_s).toString();
        if (type == u"input_audio.append"_s) {
            const QByteArray audio = QByteArray::fromBase64(message.value(u"audio"_s).toString().toLatin1());
            const auto* samples = reinterpret_cast<const std::int16_t*>(audio.constData());
            int& loudest = m_loudest[socket];
            for (qsizetype i = 0; i < audio.size() / 2; ++i)
                loudest = std::max(loudest, std::abs(int(samples[i])));
        } else if (type == u"input_audio.flush"_s) {
            flushes << Flush{socket, m_loudest.value(socket) > 15000 ? Speaker::Others : Speaker::You};
        }
    }

    QWebSocketServer m_server{u"two speakers"_s, QWebSocketServer::NonSecureMode};
    QHash<QWebSocket*, int> m_loudest;
};

// 100 ms buffers (mono float, as the server hands them out) of a tone (or silence) placed from `from` to `to` seconds after origin, straight into
// a stream of the fake server as its audio thread would hand them over.
void feed(const FakeAudioSystem::OpenedStream& stream, std::uint64_t origin, double from, double to, float amplitude)
{
    constexpr std::int64_t frames = 1600;
    for (double at = from; at < to - 1e-9; at += 0.1) {
        std::vector<float> samples(frames);
        for (std::int64_t i = 0; i < frames; ++i)
            samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
        AudioBuffer buffer = AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, 1, 16000,
                                               origin + std::uint64_t(at * 1e9));
        stream.callbacks.audio(buffer);
    }
}

std::shared_ptr<FakeAudioSystem::OpenedStream> openStream(const FakeAudioSystem& audio, bool input)
{
    for (const auto& stream : audio.streams()) {
        if (stream->isInput == input && stream->isOpen)
            return stream;
    }
    return nullptr;
}

class NoteTranscript : public ::testing::Test {
protected:
    void SetUp() override
    {
        gateway.realtime = service.host();
        VocabularyTestAccess::publish({DictionaryEntry{u"A1"_s, QDateTime::currentDateTimeUtc(), u"teh"_s, u"the"_s}});
    }
    void TearDown() override { VocabularyTestAccess::publish({}); }

    TwoSpeakerService service;
    ScriptedGateway gateway{QUrl(u"http://127.0.0.1:9"_s), Clock::system()};
};

TEST_F(NoteTranscript, ResultsAreSortedCorrectedAndALateOneGoesToTheSavedNote)
{
    NoteCaptureHarness h(&gateway);
    const std::uint64_t origin = h.clock.uptimeNanoseconds();
    h.controller->begin(std::nullopt);
    const QString first = h.controller->record()->id;
    ASSERT_TRUE(runUntil([&] { return service.connections == 2; }));
    h.settle();
    const auto mic = openStream(h.audio, true);
    const auto call = openStream(h.audio, false);
    ASSERT_TRUE(mic && call);

    // You speak from 0.5 s, the others from 1.0 s; both utterances close after their silence.
    feed(*mic, origin, 0.0, 0.5, 0);
    feed(*mic, origin, 0.5, 1.5, 0.3f);
    feed(*call, origin, 0.0, 1.0, 0);
    feed(*call, origin, 1.0, 2.0, 0.6f);
    ASSERT_TRUE(runUntil([&] { return service.flushes.size() == 2; })) << h.logs().join(u'\n').toStdString();

    // Your text is still being recognised while the others' arrives: it comes second, lands first.
    const auto yours = service.take(Speaker::You);
    const auto theirs = service.take(Speaker::Others);
    ASSERT_TRUE(yours && theirs);
    TwoSpeakerService::send(yours->socket, typed(u"transcription.text.delta"_s, u"teh pl"_s));
    TwoSpeakerService::send(theirs->socket, typed(u"transcription.done"_s, u"teh answer"_s));
    ASSERT_TRUE(runUntil([&] {
        return h.controller->transcript().size() == 1 && h.controller->partials().contains(Speaker::You);
    }));
    EXPECT_EQ(h.controller->partials().value(Speaker::You), u"teh pl"_s) << "partials stay as recognised";
    TwoSpeakerService::send(yours->socket, typed(u"transcription.done"_s, u"teh plan"_s));
    ASSERT_TRUE(runUntil([&] { return h.controller->transcript().size() == 2; }));
    const QList<TranscriptSegment> transcript = h.controller->transcript();
    EXPECT_EQ(transcript[0].speaker, Speaker::You);
    EXPECT_EQ(transcript[0].text, u"the plan"_s);
    EXPECT_NEAR(transcript[0].start, 0.5, 0.11);
    EXPECT_EQ(transcript[1].speaker, Speaker::Others);
    EXPECT_EQ(transcript[1].text, u"the answer"_s);
    EXPECT_NEAR(transcript[1].start, 1.0, 0.11);
    ASSERT_TRUE(runUntil([&] { return h.controller->partials().isEmpty(); })) << "the closing \"\" clears the line";

    // One more utterance of yours, whose text comes only after the note ended and the next began.
    feed(*mic, origin, 3.0, 3.5, 0.3f);
    ASSERT_TRUE(runUntil([&] { return service.flushes.size() == 1; }));
    const auto late = service.take(Speaker::You);
    h.controller->endNote();
    h.controller->begin(std::nullopt);
    const QString second = h.controller->record()->id;
    ASSERT_NE(second, first);
    TwoSpeakerService::send(late->socket, typed(u"transcription.done"_s, u"teh end"_s));
    ASSERT_TRUE(runUntil([&] { return h.capture->transcriberThreads() == 2; }, 15000))
        << "the ended note's transcribers finish and their threads end";
    const std::optional<MeetingStore::Record> saved = h.store->record(first);
    ASSERT_TRUE(saved && saved->transcript);
    ASSERT_EQ(saved->transcript->size(), 3);
    EXPECT_EQ(saved->transcript->last().text, u"the end"_s);
    EXPECT_NEAR(saved->transcript->last().start, 3.0, 0.11);
    EXPECT_TRUE(h.controller->transcript().isEmpty());
    EXPECT_TRUE(h.controller->partials().isEmpty());
}

// With no service to reach, the note records both tracks all the same and its transcribers keep
// trying; ending it ends their threads.
TEST_F(NoteTranscript, AnUnreachableServiceLeavesTheTracksRecording)
{
    gateway.realtime = QUrl(u"ws://127.0.0.1:9"_s);
    NoteCaptureHarness h(&gateway);
    const std::uint64_t origin = h.clock.uptimeNanoseconds();
    h.controller->begin(std::nullopt);
    h.settle();
    const auto mic = openStream(h.audio, true);
    const auto call = openStream(h.audio, false);
    ASSERT_TRUE(mic && call);
    feed(*mic, origin, 0.0, 2.0, 0.3f);
    feed(*call, origin, 0.0, 2.0, 0.6f);
    ASSERT_TRUE(runUntil([&] { return h.logs().filter(u"sessão caiu"_s).size() >= 2; }));
    // The call's sound reaches its route on the capture's own queue: the transcriber closing the
    // whole utterance shows that all of it went by.
    ASSERT_TRUE(runUntil([&] {
        return h.logs().contains(u"live transcriber others: fala fechada 0.0–2.0 s"_s) &&
               h.logs().contains(u"live transcriber you: fala fechada 0.0–2.0 s"_s);
    }));
    EXPECT_NEAR(h.controller->recordedDuration().value_or(0), 2.0, 0.01);
    const QString id = h.controller->record()->id;
    h.controller->endNote();
    ASSERT_TRUE(runUntil([&] { return h.capture->transcriberThreads() == 0; }, 15000));
    EXPECT_NEAR(h.store->record(id)->duration, 2.0, 0.01);
    EXPECT_TRUE(QFileInfo(h.store->folder(id) + u"/mic.wav"_s).size() > 60000);
    EXPECT_TRUE(QFileInfo(h.store->folder(id) + u"/system.wav"_s).size() > 60000);
}

}  // namespace
}  // namespace corvane::test
