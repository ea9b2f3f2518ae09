// How long a recording sent through a request page takes from its 201 to the owner's item list (the
// REST read the application makes): a long VP8 recording to an idle backend; an ordinary one behind a
// stranger's two costly uploads and flood of tiny ones, through another link and through the same
// link, while the owner's application reads its whole list every 100 ms; and one on a disk with room
// for the upload but not for its MP4. With CORVANE_BENCH_SMOKE the recording is 20 s and the flood 500.

#include "local-backend/BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "support/LocalBackend.h"
#include "support/SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Set before main runs. The variable counts as set whatever its value, even when that is empty or
// 0.
const bool arrivalSmoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

// Seconds from now until the owner's list holds an item sent as `name` (any extension); a billion
// when it does not within 5 minutes, so that no goal is met by what never came.
double secondsUntilListed(test::BackendHttp& http, const test::Session& owner, const QString& name)
{
    // The clock starts at the call, so callers call this straight after the 201 and the upload's
    // own time is left out.
    const auto sent = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - sent < std::chrono::minutes(5)) {
        // Reads the whole list on each turn and compares paths without their last extension:
        // long.webm and long.mp4 both give long, so the item is found whether or not it was
        // rewritten to another format. A path with no dot gives an empty text and matches no name.
        for (const QString& path : test::itemsByPath(http, owner).keys()) {
            if (path.section(u'.', 0, -2) == name)
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        }
        // The pause and the time of one list read set how finely an arrival can be told.
        QThread::msleep(20);
    }
    return 1e9;
}

// A recording of `seconds` of a 1280x720 test picture and a tone as VP8 at about 1.7 Mbit/s, as a
// browser without VP9 records; made once and kept beside the program.
std::string longVp8(int seconds)
{
    // The length is in the name, so the 20-second and the 300-second recordings are kept side by
    // side and a smoke run never hands its short file to a full one.
    const QString kept = QCoreApplication::applicationDirPath() + u"/vp8-%1s.webm"_s.arg(seconds);
    if (!QFileInfo::exists(kept)) {
        // Encoded under another name and renamed when done, so an interrupted run leaves no
        // half-made file that the next would take as finished. That name tells ffmpeg nothing
        // about the format, which is why webm is given explicitly. At 1,650 kbit/s, 300 seconds of
        // picture come to about 62 MB.
        const QString making = QFileInfo(kept).fileName() + u".making"_s;
        const std::string made = test::madeByFfmpeg(
            QFileInfo(kept).path(), making,
            {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=1280x720:rate=30"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
             u"sine=frequency=440"_s},
            {u"-t"_s, QString::number(seconds), u"-c:v"_s, u"libvpx"_s, u"-deadline"_s, u"realtime"_s, u"-cpu-used"_s,
             u"8"_s, u"-b:v"_s, u"1650k"_s, u"-minrate"_s, u"1650k"_s, u"-maxrate"_s, u"1650k"_s, u"-c:a"_s,
             u"libopus"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
        if (!made.empty())
            QFile::rename(QFileInfo(kept).path() + u'/' + making, kept);
        return made;
    }
    // An unreadable file gives an empty string, just as a failed encode does, and the caller skips
    // the benchmark on either.
    QFile file(kept);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

struct Owner {
    test::Session session;
    bool ready = false;
};

// Signs up one owner and makes the links in turn. After the first link that fails, the && keeps
// ready false and no more are tried, so callers need to check only ready.
Owner ownerWithLinks(test::BackendHttp& http, const QString& email, const std::vector<std::string>& links)
{
    Owner owner{http.signUp(email), true};
    for (const std::string& slug : links)
        owner.ready = owner.ready && test::makeRequestLink(http, owner.session, slug);
    return owner;
}

// Sends one long recording to a backend with nothing else to do. The upload is in the benchmark's
// own time, while arrival_s starts when the upload has been answered.
void arrivalOfALongRecording(benchmark::State& state)
{
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const Owner owner = ownerWithLinks(http, u"long@example.org"_s, {"bench-long"});
    const std::string recording = longVp8(arrivalSmoke ? 20 : 300);
    if (!owner.ready || recording.empty()) {
        state.SkipWithError("no link or no recording");
        return;
    }
    double arrival = 1e9;
    for (auto _ : state) {
        if (test::sendThrough(backend.port(), "bench-long", "long.webm", recording) != 201) {
            state.SkipWithError("the recording was not taken");
            return;
        }
        arrival = secondsUntilListed(http, owner.session, u"long"_s);
    }
    state.counters["recording_MB"] = double(recording.size()) / 1e6;
    state.counters["arrival_s"] = arrival;
    // Comes after the counters are set, so it does not touch the arrival, and before the backend
    // goes out of scope, so that work still under way can finish first.
    backend.waitForReceivedRecordings(arrivalSmoke ? 120'000 : 600'000);
}
// One round, because the item's name is fixed: a second would find the first round's item in the
// list at once and measure nothing. Real time is used as the wait is for the backend, which costs
// this thread little processor time.
BENCHMARK(arrivalOfALongRecording)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Measures how long two ordinary recordings take once a stranger has filled one link. The costly
// uploads go first, then the flood from four threads, and when those have been joined the ordinary
// ones follow one after the other, while a further thread keeps reading the owner's list.
void ordinaryBehindATinyFlood(benchmark::State& state)
{
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const Owner owner = ownerWithLinks(http, u"tiny-flood@example.org"_s, {"bench-flooded", "bench-other"});
    QTemporaryDir folder;
    const std::string costly = test::stillFramesOfLargestPicture(folder.path(), arrivalSmoke ? 2'000'000 : 17'000'000);
    const std::string ordinary = test::browserRecordingOf(folder.path(), 0);
    // The length is given for the leading bytes, and 200 letters follow: 204 bytes in all, so
    // 20,000 of them are about 4 MB and it is their number that weighs, not their size.
    const std::string tiny = std::string("\x1a\x45\xdf\xa3", 4) + std::string(200, 't');
    const int tinyCount = arrivalSmoke ? 500 : 20'000;
    if (!owner.ready || costly.empty() || ordinary.empty()) {
        state.SkipWithError("no link or no recording");
        return;
    }
    // A billion stays in place when an upload is not answered with 201, so a refused recording
    // shows as a missed goal.
    double otherLink = 1e9;
    double sameLink = 1e9;
    std::atomic<int> refused{0};
    for (auto _ : state) {
        std::atomic<bool> reading{true};
        std::thread application([&] {
            // The reading thread has a client of its own, as the main thread uses http at the same
            // time to poll for arrivals.
            test::BackendHttp own(backend);
            while (reading) {
                (void)own.get("/rest/v1/items?select=id,kind,data,files,synced_at", own.headers(owner.session.accessToken));
                QThread::msleep(100);
            }
        });
        // One address for the costly uploads and the flood. The two ordinary recordings come from
        // addresses 1 and 2, so they do not share a sender with it.
        const std::string stranger = test::senderAddress(0);
        test::sendThrough(backend.port(), "bench-flooded", "costly-0.webm", costly, stranger);
        test::sendThrough(backend.port(), "bench-flooded", "costly-1.webm", costly, stranger);
        std::vector<std::thread> senders;
        for (int thread = 0; thread < 4; ++thread) {
            senders.emplace_back([&, thread] {
                // Each thread takes every fourth number from its own start: thread 1 sends 1, 5, 9
                // and so on. No name is sent twice, and 20,000 make 5,000 a thread. Only answers
                // of 429, too many requests, are added to refused, which is atomic because the
                // four threads share it.
                for (int i = thread; i < tinyCount; i += 4)
                    refused += test::sendThrough(backend.port(), "bench-flooded", "tiny-" + std::to_string(i) + ".webm",
                                                 tiny, stranger) == 429;
            });
        }
        for (std::thread& sender : senders)
            sender.join();
        if (test::sendThrough(backend.port(), "bench-other", "other.webm", ordinary, test::senderAddress(1)) == 201)
            otherLink = secondsUntilListed(http, owner.session, u"other"_s);
        // Sent after the wait for the other link has ended, so this figure begins with whatever
        // backlog is left by then.
        if (test::sendThrough(backend.port(), "bench-flooded", "same.webm", ordinary, test::senderAddress(2)) == 201)
            sameLink = secondsUntilListed(http, owner.session, u"same"_s);
        // The flag and the thread belong to this round: the thread must be joined before either
        // goes out of scope, and it may first finish a read and its pause.
        reading = false;
        application.join();
    }
    state.counters["tiny_sent"] = tinyCount;
    state.counters["tiny_refused"] = refused.load();
    state.counters["other_link_arrival_s"] = otherLink;
    state.counters["same_link_arrival_s"] = sameLink;
}
BENCHMARK(ordinaryBehindATinyFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Fills a small disk until the upload just fits, then checks that the recording still reaches the
// owner's list.
void arrivalWithNoRoomForTheRewrite(benchmark::State& state)
{
    QTemporaryDir data;
    QDir().mkpath(data.filePath(u"blobs"_s));
    // Set up over the blobs folder before the backend starts on the data folder, and declared
    // first so that it outlives the backend.
    test::SmallDisk disk(data.filePath(u"blobs"_s), 64 * 1024 * 1024);
    // This check must come before the filler is written: without a file system of its own, the
    // loop below would fill the machine's real disk.
    if (!disk.isOwnFileSystem()) {
        state.SkipWithError("a small file system cannot be mounted here");
        return;
    }
    test::LocalBackend backend(test::LocalBackend::Options{}, data.path());
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const Owner owner = ownerWithLinks(http, u"no-room@example.org"_s, {"bench-no-room"});
    QTemporaryDir folder;
    const std::string recording = test::browserRecordingOf(folder.path(), arrivalSmoke ? 1'000'000 : 3'000'000);
    struct statvfs space {};
    if (!owner.ready || recording.empty() || ::statvfs(QFile::encodeName(disk.folder()).constData(), &space) != 0) {
        state.SkipWithError("no link, no recording or no disk");
        return;
    }
    // Room for the upload and 200 KB more.
    const QString filler = disk.folder() + u"/.filler"_s;
    const int out = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(1 << 20, 'f');
    // With 60,000,000 bytes free and a recording of 3,000,000, left starts at 56,800,000: 54 whole
    // blocks of 1,048,576 and a last write of 176,896, which leaves 3,200,000. A short write is
    // made up for on the next turn, and an error ends the loop. If there is already less room than
    // that, nothing is written.
    for (qint64 left = qint64(space.f_bavail) * qint64(space.f_frsize) - qint64(recording.size()) - 200'000; left > 0;) {
        const ssize_t written = ::write(out, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
        if (written <= 0)
            break;
        left -= written;
    }
    ::close(out);
    double arrival = 1e9;
    for (auto _ : state) {
        if (test::sendThrough(backend.port(), "bench-no-room", "short.webm", recording) != 201) {
            state.SkipWithError("the recording was not taken");
            return;
        }
        arrival = secondsUntilListed(http, owner.session, u"short"_s);
    }
    state.counters["arrival_s"] = arrival;
    // Removed once the arrival is known, so the disk has room again while the backend finishes
    // what it received.
    QFile::remove(filler);
    backend.waitForReceivedRecordings(120'000);
}
BENCHMARK(arrivalWithNoRoomForTheRewrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace corvane
