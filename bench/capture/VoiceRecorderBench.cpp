// The voice-only recorder's two costs with a camera: the export at stop over ten minutes of ready-made
// microphone, system-audio and 720p30 camera tracks (mix into M4A, then copy it and the camera's H.264
// into the MP4), and the camera track's CPU share while recording 720p30 (CPU time per second of video).

#include "audio/RecordingTimeline.h"
#include "audio/WavFile.h"
#include "capture/CameraTrackWriter.h"
#include "capture/NoScreenRecorder.h"
#include "foundation/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A smoke run (scripts/bench --smoke) only checks that the program runs: short tracks, a short camera.
const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
// The camera track and both tones take their length from this one value, so the export joins
// tracks of equal duration.
const int trackSeconds = smoke ? 5 : 600;
const int cameraSeconds = smoke ? 1 : 20;

// User plus system time of all threads since the process began; only the difference between two
// readings means anything.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Builds one second of sound and writes it trackSeconds times, so memory stays small for long
// tracks. The repeats join without a click only if the frequency is a whole number: 440 Hz ends
// each second after exactly 440 cycles.
bool writeTone(const QString& path, double frequency, int channels)
{
    auto file = WavFile::create(path, AudioBuffer::SampleFormat::Int16, channels, 48000);
    if (!file.ok())
        return false;
    // Samples are interleaved, with the same value in each channel: for two channels, frame 3 sits
    // at indexes 6 and 7.
    std::vector<std::int16_t> second(std::size_t(48000) * std::size_t(channels));
    for (int i = 0; i < 48000; ++i)
        for (int c = 0; c < channels; ++c)
            second[std::size_t(i * channels + c)] =
                std::int16_t(8000 * std::sin(2 * std::numbers::pi * frequency * i / 48000.0));
    for (int s = 0; s < trackSeconds; ++s)
        if (file.value()->write(second.data(), 48000) != 0)
            return false;
    return true;
}

// Ten minutes of each track, made once for every run of the export.
struct Tracks {
    // Must stay the first member: the paths below are initialised from it in declaration order.
    // The directory and the tracks in it go when this object is destroyed.
    QTemporaryDir folder;
    QString mic = folder.filePath(u"mic.wav"_s);
    QString system = folder.filePath(u"system.wav"_s);
    QString camera = folder.filePath(u"camera.mov"_s);
    bool ready = false;

    Tracks()
    {
        const int made = QProcess::execute(
            u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"testsrc2=size=1280x720:rate=30:duration=%1"_s.arg(trackSeconds), u"-c:v"_s, u"libx264"_s,
                          u"-preset"_s, u"veryfast"_s, u"-tune"_s, u"zerolatency"_s, u"-pix_fmt"_s, u"yuv420p"_s,
                          camera});
        // Stops at the first failure, so no tones are written if ffmpeg did not succeed.
        ready = made == 0 && writeTone(mic, 440, 1) && writeTone(system, 2000, 2);
    }
};

void exportTenMinutesWithCamera(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count. A
    // static keeps the tracks from being made again each time, and its construction falls outside
    // the timed loop.
    static Tracks tracks;
    if (!tracks.ready) {
        state.SkipWithError("couldn't make the tracks");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        const QString mixed = tracks.folder.filePath(u"mixed-%1.m4a"_s.arg(run));
        const QString movie = tracks.folder.filePath(u"recording-%1.mp4"_s.arg(run++));
        const Result<Done> exported = NoScreenRecorder::exportAudio({tracks.mic, tracks.system}, mixed);
        // Without a mix there is nothing to join, so a failed export is passed on and its error is
        // the one reported below.
        const Result<Done> joined = exported ? NoScreenRecorder::remux(tracks.camera, mixed, movie) : exported;
        if (!joined) {
            state.SkipWithError(joined.error().detail.toStdString().c_str());
            return;
        }
        // Deleting the outputs is not part of the export's cost, and keeping them would fill the
        // disk as iterations add up.
        state.PauseTiming();
        QFile::remove(mixed);
        QFile::remove(movie);
        state.ResumeTiming();
    }
}

// Camera-like YUYV pictures: a moving block over a gradient with a little sensor noise.
std::vector<QVideoFrame> cameraPictures(int count)
{
    std::vector<QVideoFrame> pictures;
    // A fixed seed gives the same noise in every run, so the encoder's work stays comparable.
    std::mt19937 noise(7);
    for (int n = 0; n < count; ++n) {
        QVideoFrame frame{QVideoFrameFormat(QSize(1280, 720), QVideoFrameFormat::Format_YUYV)};
        if (!frame.map(QVideoFrame::WriteOnly))
            return {};
        for (int y = 0; y < 720; ++y) {
            // Rows are found by the frame's own stride, which may be wider than the 2560 bytes of
            // pixels.
            uchar* line = frame.bits(0) + std::ptrdiff_t(y) * frame.bytesPerLine(0);
            for (int x = 0; x < 1280; ++x) {
                // A 256 × 256 block that moves 12 pixels per picture: columns 200 to 455 in
                // picture 0, 908 to 1163 in picture 59. Many more than 60 pictures would push it
                // off the right edge.
                const bool block = x >= 200 + n * 12 && x < 456 + n * 12 && y >= 200 && y < 456;
                // Noise is -4 to 4. The gradient runs from 40 to 164, so the block at 200 stands
                // out everywhere.
                const int luma = (block ? 200 : 40 + (x + y) / 16) + int(noise() % 9) - 4;
                line[x * 2] = uchar(std::clamp(luma, 16, 235));
                // YUYV holds luma in the even bytes and alternates the chroma in the odd ones: U
                // at even columns, V at odd.
                line[x * 2 + 1] = uchar(x % 2 ? 120 + y / 12 : 110 + x / 20);
            }
        }
        frame.unmap();
        pictures.push_back(frame);
    }
    return pictures;
}

void cameraTrackAt720p30(benchmark::State& state)
{
    // Two seconds of pictures, drawn before the CPU reading so that drawing them isn't charged to
    // the track, then repeated in a cycle.
    const std::vector<QVideoFrame> pictures = cameraPictures(60);
    if (pictures.empty()) {
        state.SkipWithError("couldn't make the pictures");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir folder;
        Clock& clock = Clock::system();
        auto timeline = std::make_shared<RecordingTimeline>(clock);
        const double cpuBefore = processCpuSeconds();
        int frames = 0;
        {
            // The inner scope destroys the writer before the CPU time is read again, so finishing
            // and tearing down are counted too.
            CameraTrackWriter writer(folder.filePath(u"camera.mov"_s), timeline);
            QElapsedTimer wall;
            wall.start();
            // Frames come as a camera sends them, at 30 per second.
            for (; frames < cameraSeconds * 30; ++frames) {
                // Each frame is due at a time counted from the start (frame 45 at 1.5 s), so a
                // late one doesn't delay the rest. The short sleep keeps the wait from burning CPU
                // that would be counted.
                while (wall.nsecsElapsed() < std::int64_t(frames) * 1'000'000'000 / 30)
                    QThread::usleep(500);
                writer.append(pictures[std::size_t(frames) % pictures.size()], clock.uptimeNanoseconds());
            }
            writer.finish();
            state.counters["frames_kept_percent"] = 100.0 * writer.frameCount() / frames;
        }
        // 100 is one full core: 2 seconds of CPU over 20 seconds of video gives 10. The share
        // includes this loop's own pacing.
        state.counters["core_percent"] = 100.0 * (processCpuSeconds() - cpuBefore) / cameraSeconds;
    }
}

BENCHMARK(exportTenMinutesWithCamera)->Unit(benchmark::kSecond)->UseRealTime();
// One iteration is enough, as each lasts cameraSeconds by design.
BENCHMARK(cameraTrackAt720p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
