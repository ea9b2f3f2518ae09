// Reading the audio of a one-hour AAC recording for transcription: the peak memory the read adds
// (goal: within about 115 MB, the 16 kHz 16-bit output itself) and the time it takes. The file is made
// once with ffmpeg in a temporary folder; CORVANE_BENCH_MEDIA names another file to read instead.

#include "support/ProcessMemory.h"
#include "speech/MediaAudioReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using bench::resetPeak;
using bench::statusKilobytes;

QString oneHourFile(QTemporaryDir& folder)
{
    if (const char* given = std::getenv("CORVANE_BENCH_MEDIA"))
        return QString::fromLocal8Bit(given);
    const QString path = folder.filePath(u"hour.m4a"_s);
    // A smoke run (scripts/bench --smoke) only checks that the program runs: one minute will do.
    const QString seconds = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE") ? u"60"_s : u"3600"_s;
    // Speech-like material: a tone under noise, 48 kHz stereo at a recorder's usual bit rate.
    const QString tone = u"sine=frequency=300:sample_rate=48000:duration="_s + seconds;
    const QString noise = u"anoisesrc=color=pink:sample_rate=48000:amplitude=0.1:duration="_s + seconds;
    const int status = QProcess::execute(
        u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, tone, u"-f"_s, u"lavfi"_s, u"-i"_s, noise,
                      u"-filter_complex"_s, u"[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=c0"_s, u"-c:a"_s, u"aac"_s,
                      u"-b:a"_s, u"96k"_s, path});
    return status == 0 ? path : QString();
}

void readOneHourAac(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = oneHourFile(folder);
    if (path.isEmpty()) {
        state.SkipWithError("could not make the one-hour file (is ffmpeg installed?)");
        return;
    }
    // Once before measuring, so the libraries' code is already in memory and only the read's own data counts.
    (void)MediaAudioReader::read(path);
    double peakMegabytes = 0;
    double outputMegabytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!resetPeak()) {
            state.SkipWithError("the kernel does not let the peak be reset");
            return;
        }
        const long before = statusKilobytes("VmRSS:");
        state.ResumeTiming();
        Result<QByteArray> pcm = MediaAudioReader::read(path);
        state.PauseTiming();
        if (!pcm.ok()) {
            state.SkipWithError(pcm.error().detail.toStdString().c_str());
            return;
        }
        peakMegabytes = static_cast<double>(statusKilobytes("VmHWM:") - before) * 1024 / 1e6;
        outputMegabytes = static_cast<double>(pcm.value().size()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["peak_added_MB"] = peakMegabytes;
    state.counters["peak_goal_MB"] = 115;
    state.counters["output_MB"] = outputMegabytes;
}

BENCHMARK(readOneHourAac)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
