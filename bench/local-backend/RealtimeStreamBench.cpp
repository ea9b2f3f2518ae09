// The local backend's realtime transcription as the application uses it by default (the English
// language model, no sentence grammar):
// - streamedEndToDone/seconds:N: an utterance of about N seconds streamed in real time as 100 ms
//   chunks; the time from "input_audio.end" to "transcription.done", once per repetition (p50, p95).
// - wordErrorRate: the sentence set of tests/local-backend-ai/sentences, each sentence once streamed
//   through the websocket in 100 ms chunks and once decoded whole by the transcription route; the word
//   error rate of each in percent, and the streamed one less the whole one.
// A smoke run streams a second of audio twice and decodes the two shortest sentences.
#include "local-backend-ai/RealtimePeer.h"
#include "local-backend-ai/SpeechBackend.h"
#include "local-backend-ai/SpokenSentences.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool streamSmoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
constexpr qsizetype chunkBytes = 3200;  // 100 ms

double percentileOf(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = size_t(std::max(0.0, fraction * double(values.size()) - 1e-9));
    return values[std::min(index, values.size() - 1)];
}

struct Fixture {
    Fixture() : speech({}, test::SpeechBackend::Recogniser::LanguageModel)
    {
        problem = speech.problem();
        if (problem.isEmpty())
            sentences = test::spokenSentences(QStringLiteral(SENTENCES_DIR), &problem);
    }
    test::SpeechBackend speech;
    QList<test::SpokenSentence> sentences;
    QString problem;

    // The sentence whose length is nearest to seconds.
    const test::SpokenSentence& nearest(double seconds) const
    {
        return *std::min_element(sentences.begin(), sentences.end(), [seconds](const auto& a, const auto& b) {
            return std::abs(a.seconds() - seconds) < std::abs(b.seconds() - seconds);
        });
    }

    bool openSession(test::RealtimePeer& peer)
    {
        if (!peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()})
            || peer.next()[u"type"_s].toString() != u"session.created"_s) {
            problem = u"no realtime session: "_s + peer.socket.errorString();
            return false;
        }
        peer.send({{u"type"_s, u"session.update"_s},
                   {u"session"_s, QJsonObject{{u"audio_format"_s,
                                              QJsonObject{{u"encoding"_s, u"pcm_s16le"_s}, {u"sample_rate"_s, 16000}}}}}});
        return true;
    }
};

std::unique_ptr<Fixture> sharedFixture;

// One backend for every row; it stops while the application object still exists.
Fixture& fixture()
{
    if (!sharedFixture) {
        sharedFixture = std::make_unique<Fixture>();
        qAddPostRoutine([] { sharedFixture.reset(); });
    }
    return *sharedFixture;
}

void append(test::RealtimePeer& peer, const QByteArray& chunk)
{
    peer.send({{u"type"_s, u"input_audio.append"_s}, {u"audio"_s, QString::fromLatin1(chunk.toBase64())}});
}

void streamedEndToDone(benchmark::State& state)
{
    Fixture& shared = fixture();
    if (!shared.problem.isEmpty()) {
        state.SkipWithError(shared.problem.toUtf8().constData());
        return;
    }
    const test::SpokenSentence& sentence = shared.nearest(double(state.range(0)));
    const QByteArray samples = streamSmoke ? sentence.samples.left(16000 * 2) : sentence.samples;
    for (auto _ : state) {
        test::RealtimePeer peer;
        if (!shared.openSession(peer)) {
            state.SkipWithError(shared.problem.toUtf8().constData());
            return;
        }
        // Each chunk leaves when a microphone would have filled it.
        QElapsedTimer clock;
        clock.start();
        for (qsizetype at = 0; at < samples.size(); at += chunkBytes) {
            append(peer, samples.mid(at, chunkBytes));
            const qint64 due = (at / chunkBytes + 1) * 100;
            while (clock.elapsed() < due)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(due - clock.elapsed()));
        }
        peer.send({{u"type"_s, u"input_audio.flush"_s}});
        peer.send({{u"type"_s, u"input_audio.end"_s}});
        QElapsedTimer wait;
        wait.start();
        const QJsonObject done = peer.nextOfType(u"transcription.done"_s);
        const double seconds = double(wait.nsecsElapsed()) / 1e9;
        if (done.isEmpty()) {
            state.SkipWithError("no transcription.done came");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["utterance_s"] = sentence.seconds();
}

// The text of samples: streamed through a session in 100 ms chunks as fast as the socket takes them, or
// decoded whole by the transcription route.
QString streamedText(Fixture& shared, const QByteArray& samples)
{
    test::RealtimePeer peer;
    if (!shared.openSession(peer))
        return {};
    peer.sendAudio(samples);
    peer.send({{u"type"_s, u"input_audio.end"_s}});
    return peer.nextOfType(u"transcription.done"_s)[u"text"_s].toString();
}

void wordErrorRate(benchmark::State& state)
{
    Fixture& shared = fixture();
    if (!shared.problem.isEmpty()) {
        state.SkipWithError(shared.problem.toUtf8().constData());
        return;
    }
    QList<test::SpokenSentence> sentences = shared.sentences;
    if (streamSmoke) {
        std::sort(sentences.begin(), sentences.end(), [](const auto& a, const auto& b) { return a.seconds() < b.seconds(); });
        sentences = sentences.mid(0, 2);
    }
    int words = 0;
    int streamedErrors = 0;
    int wholeErrors = 0;
    for (auto _ : state) {
        for (const test::SpokenSentence& sentence : sentences) {
            words += test::wordCount(sentence.text);
            streamedErrors += test::wordErrors(sentence.text, streamedText(shared, sentence.samples));
            wholeErrors += test::wordErrors(sentence.text, shared.speech.transcribedWhole(sentence.samples));
        }
    }
    const double streamed = 100.0 * streamedErrors / std::max(words, 1);
    const double whole = 100.0 * wholeErrors / std::max(words, 1);
    state.counters["streamed_wer_percent"] = streamed;
    state.counters["whole_wer_percent"] = whole;
    state.counters["streamed_less_whole_percent"] = streamed - whole;
    state.counters["words"] = words;
}

void percentiles(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(streamSmoke ? 2 : 10)
        ->ComputeStatistics("p50", [](const std::vector<double>& values) { return percentileOf(values, 0.50); })
        ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentileOf(values, 0.95); })
        ->ReportAggregatesOnly(true);
}
BENCHMARK(streamedEndToDone)->ArgName("seconds")->Arg(3)->Arg(15)->Apply(percentiles);
BENCHMARK(wordErrorRate)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace corvane
