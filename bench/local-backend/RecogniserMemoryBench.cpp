// The default local backend's resident memory (VmRSS of its process) around a burst of recognition
// (bench/support/RecognitionBurst.h: eight realtime sessions at once, two of them dropped, then a
// note's recording transcribed whole):
// - fresh_MB: started, its warm spare recogniser loaded;
// - busy_peak_MB: the peak through the burst;
// - ended_MB: right after the burst;
// - idle_MB: once the idle-release delay (a minute; a second in a smoke run) has passed after it;
// - idle_above_fresh_MB: idle_MB less fresh_MB, the figure with the goal.
// The row's time: the first utterance after that quiet spell, about 3 s streamed in real time as 100 ms
// chunks, from "input_audio.end" to "transcription.done" as streamedEndToDone measures it; the spare
// kept warm spares it the load of a recogniser. next_utterance_ms: the same utterance again right
// after, as any later one goes.
#include "local-backend-ai/RealtimePeer.h"
#include "local-backend-ai/SpeechBackend.h"
#include "local-backend-ai/SpokenSentences.h"
#include "support/ProcessMemory.h"
#include "support/RecognitionBurst.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool memorySmoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
const int idleReleaseSeconds = memorySmoke ? 1 : 60;

double megabytes(long kilobytes)
{
    return double(kilobytes) / 1024.0;
}

// The end of a 3 s utterance streamed in real time to its text, in seconds; nothing when none came.
std::optional<double> streamedEndToDone(const test::SpeechBackend& speech, const QList<test::SpokenSentence>& sentences)
{
    const test::SpokenSentence& sentence = *std::min_element(sentences.begin(), sentences.end(), [](const auto& a, const auto& b) {
        return std::abs(a.seconds() - 3) < std::abs(b.seconds() - 3);
    });
    test::RealtimePeer peer;
    if (!peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()})
        || peer.next()[u"type"_s].toString() != u"session.created"_s)
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    constexpr qsizetype chunkBytes = 3200;
    for (qsizetype at = 0; at < sentence.samples.size(); at += chunkBytes) {
        peer.send({{u"type"_s, u"input_audio.append"_s},
                   {u"audio"_s, QString::fromLatin1(sentence.samples.mid(at, chunkBytes).toBase64())}});
        const qint64 due = (at / chunkBytes + 1) * 100;
        while (clock.elapsed() < due)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(due - clock.elapsed()));
    }
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    peer.send({{u"type"_s, u"input_audio.end"_s}});
    QElapsedTimer wait;
    wait.start();
    if (peer.nextOfType(u"transcription.done"_s).isEmpty())
        return std::nullopt;
    return double(wait.nsecsElapsed()) / 1e9;
}

void burstThenIdle(benchmark::State& state)
{
    for (auto _ : state) {
        const test::SpeechBackend speech({u"--idle-release"_s, QString::number(idleReleaseSeconds)},
                                         test::SpeechBackend::Recogniser::LanguageModel);
        QString problem = speech.problem();
        QList<test::SpokenSentence> sentences;
        if (problem.isEmpty())
            sentences = test::spokenSentences(QStringLiteral(SENTENCES_DIR), &problem);
        if (!problem.isEmpty()) {
            state.SkipWithError(problem.toUtf8().constData());
            return;
        }
        const QString process = QString::number(speech.backend->processId());
        QFile clearRefs(u"/proc/%1/clear_refs"_s.arg(process));
        if (!bench::waitForOneSpare(speech)) {
            state.SkipWithError("the backend never had its spare recogniser loaded");
            return;
        }
        const long fresh = bench::statusKilobytes("VmRSS:", process);
        if (fresh < 0 || !clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1) {
            state.SkipWithError("the backend's resident memory cannot be read here");
            return;
        }
        problem = bench::recognitionBurst(speech, sentences, memorySmoke);
        if (!problem.isEmpty()) {
            state.SkipWithError(problem.toUtf8().constData());
            return;
        }
        const long peak = bench::statusKilobytes("VmHWM:", process);
        const long ended = bench::statusKilobytes("VmRSS:", process);
        // The delay runs from the last recognition; the margin covers the release itself.
        bench::runEventsFor(idleReleaseSeconds * 1000 + 3000);
        bench::waitForOneSpare(speech);
        const long idle = bench::statusKilobytes("VmRSS:", process);
        const std::optional<double> seconds = streamedEndToDone(speech, sentences);
        // The same utterance once more at once, for comparison: a loaded machine slows both alike.
        const std::optional<double> next = streamedEndToDone(speech, sentences);
        if (!seconds || !next) {
            state.SkipWithError("no transcription.done came after the quiet spell");
            return;
        }
        state.SetIterationTime(*seconds);
        state.counters["next_utterance_ms"] = *next * 1000;
        state.counters["fresh_MB"] = megabytes(fresh);
        state.counters["busy_peak_MB"] = megabytes(peak);
        state.counters["ended_MB"] = megabytes(ended);
        state.counters["idle_MB"] = megabytes(idle);
        state.counters["idle_above_fresh_MB"] = megabytes(idle - fresh);
    }
}
BENCHMARK(burstThenIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvane
