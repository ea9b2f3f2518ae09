// Re-encoding a 20-second 1920 × 1080 recording made at about 8 Mbit/s: the speed against real time and
// the video bit rate written against the compressor's target (w × h × 2).

#include "capture/VideoCompressor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Both the length of the generated source and the numerator of the speed figure, so the two can't
// drift apart.
constexpr double seconds = 20;

// Gives 0 when the file can't be opened, can't be probed or has no video stream, so the percentage
// counter then reads 0 and the benchmark carries on.
long long videoBitRate(const QString& path)
{
    AVFormatContext* format = nullptr;
    // A failed open frees the context itself, so only the path past this check has to close it.
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    long long rate = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0)
            rate = format->streams[index]->codecpar->bit_rate;
    }
    avformat_close_input(&format);
    return rate;
}

void compressFullHd(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(u"source.mp4"_s);
    // The source is made before the timed loop, so ffmpeg's encoding is not in the figure. Both
    // lavfi inputs are endless; -t ends the output. An ffmpeg that can't be started also gives a
    // non-zero result here.
    const int made = QProcess::execute(
        u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"testsrc2=size=1920x1080:rate=30"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"sine=frequency=440:sample_rate=48000"_s, u"-t"_s, QString::number(seconds), u"-c:v"_s,
                      u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-b:v"_s, u"8M"_s, u"-c:a"_s, u"aac"_s, source});
    if (made != 0) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        const QString destination = folder.filePath(u"out-%1.mp4"_s.arg(round++));
        QElapsedTimer timer;
        timer.start();
        const Result<Done> done = VideoCompressor::compressNow(source, destination);
        // Read before the bit rate is probed and the output deleted, which keeps both out of the
        // manual time.
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        if (!done.ok()) {
            state.SkipWithError(done.error().detail.toStdString().c_str());
            return;
        }
        state.SetIterationTime(elapsed);
        // Above 1 is faster than playback: 20 seconds of video compressed in 5 gives 4.
        state.counters["times_real_time"] = seconds / elapsed;
        state.counters["bit_rate_of_target_percent"] =
            100.0 * double(videoBitRate(destination)) / double(VideoCompressor::targetBitRate(1920, 1080));
        QFile::remove(destination);
    }
}

BENCHMARK(compressFullHd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
