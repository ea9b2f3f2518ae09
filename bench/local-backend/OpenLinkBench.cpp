// What a stranger's flood leaves others of the local backend, in seconds: a visitor's way into a
// request link that ten addresses keep at its bound with costly uploads (from its first try to its
// 201, the slowest answer of any try, and its MP4); the owner's read and another's send while uploads
// trickle in; a short recording's MP4 behind both workers' costly rewrites; and a recording's MP4 once
// a disk too short for it is cleared. With CORVANE_BENCH_SMOKE the trickle is 16 uploads from 2
// addresses instead of 64 from 8.

#include "local-backend/BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "support/LocalBackend.h"
#include "support/RawSocket.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Only presence counts: CORVANE_BENCH_SMOKE=0, or an empty value, selects the small run too.
// readsBesideTricklingUploads is the one benchmark here that looks at it; the others run at the
// same size either way.
const bool openLinkSmoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
using BenchClock = std::chrono::steady_clock;

double secondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The file name matters beyond the form: the benchmarks later look for an item of the same base
// name with .mp4, so "visitor.webm" is awaited as "visitor.mp4".
httplib::MultipartFormDataItems webmForm(const std::string& name, const std::string& bytes)
{
    return {{"name", "Sender", "", ""}, {"file", bytes, name, "video/webm"}};
}

// Seconds from now until the owner's list holds `path`; a billion when it does not within 5 minutes.
double secondsUntilItem(test::BackendHttp& http, const test::Session& owner, const QString& path)
{
    // The clock starts at the call, so callers call this right after the event they measure from:
    // a 201, or the removal of the filler.
    const auto start = BenchClock::now();
    while (BenchClock::now() - start < std::chrono::minutes(5)) {
        // The time is read after the list has come back, so the figure includes that request and
        // may be late by one 20 ms pause. The 5 minute limit is checked between polls, not during
        // one.
        if (test::itemsByPath(http, owner).contains(path))
            return secondsSince(start);
        QThread::msleep(20);
    }
    return 1e9;
}

// Ten threads, each with its own sender address, post costly recordings without end until the link
// itself refuses one. Then a visitor from an eleventh address tries until it gets a 201, and its
// MP4 is awaited while the flood still runs.
void visitorBesideAFullLink(benchmark::State& state)
{
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"open@example.org"_s);
    QTemporaryDir folder;
    const std::string costly = test::stillFramesOfLargestPicture(folder.path(), 113'000);
    const std::string ordinary = test::browserRecordingOf(folder.path(), 0);
    if (!test::makeRequestLink(http, owner, "bench-open") || costly.empty() || ordinary.empty()) {
        state.SkipWithError("no link or no recording");
        return;
    }
    // The two waits start at a billion seconds, so a visitor that never gets in shows as an absurd
    // figure and not as a good one. slowestAnswer starts at 0 because it is a running maximum.
    double visitorIn = 1e9;
    double slowestAnswer = 0;
    double visitorMp4 = 1e9;
    std::mutex slowestMutex;
    // The lock is taken after the reply, so requests are never serialised by it. The flood's
    // threads call postToLink directly, which keeps their answers out of slowestAnswer.
    const auto timed = [&](const std::string& name, const std::string& bytes, const std::string& from) {
        const auto start = BenchClock::now();
        const int status = test::postToLink(backend.port(), "bench-open", webmForm(name, bytes), from).status;
        const std::lock_guard lock(slowestMutex);
        slowestAnswer = std::max(slowestAnswer, secondsSince(start));
        return status;
    };
    for (auto _ : state) {
        std::atomic<bool> flooding{true};
        std::atomic<bool> full{false};
        std::vector<std::thread> flood;
        for (int address = 0; address < 10; ++address) {
            flood.emplace_back([&, address] {
                for (int i = 0; flooding; ++i) {
                    const test::HttpReply reply =
                        test::postToLink(backend.port(), "bench-open",
                                         webmForm("flood-" + std::to_string(address) + "-" + std::to_string(i) + ".webm", costly),
                                         test::senderAddress(address));
                    // A 429 alone is not enough, since a sender can also be refused for its own
                    // places; the text tells the link's bound apart. If the backend's wording
                    // changes, full stays false and the wait below runs out its whole time.
                    if (reply.status == 429 && reply.body.find("came through this link") != std::string::npos)
                        full = true;
                    // A refused sender pauses so that it does not spin; one that got in posts
                    // again at once, which takes up freed room quickly.
                    if (reply.status != 201)
                        QThread::msleep(100);
                }
            });
        }
        // 120 * 50 rounds of 20 ms are two minutes. After that the visitor starts even if no
        // thread has seen the link full.
        for (int round = 0; round < 120 * 50 && !full; ++round)
            QThread::msleep(20);
        // The visitor tries every two seconds, as the page's Retry-After would have it wait at most.
        const auto firstTry = BenchClock::now();
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (timed("visitor.webm", ordinary, test::senderAddress(100)) == 201) {
                visitorIn = secondsSince(firstTry);
                // This wait comes before flooding is cleared, so the MP4 is timed with the flood
                // still competing for the backend.
                visitorMp4 = secondsUntilItem(http, owner, u"visitor.mp4"_s);
                break;
            }
            QThread::msleep(2000);
        }
        // The threads hold references to this iteration's locals, so they must be joined before
        // the scope ends. Each one first finishes the request it is in.
        flooding = false;
        for (std::thread& sender : flood)
            sender.join();
    }
    state.counters["visitor_in_s"] = visitorIn;
    state.counters["slowest_try_s"] = slowestAnswer;
    state.counters["visitor_mp4_s"] = visitorMp4;
}
BENCHMARK(visitorBesideAFullLink)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Many sockets each begin an upload and then feed it 1 KiB about every five seconds. Once every
// address is seen to hold its places, the owner's read and another sender's upload are timed one
// after the other, and then the time until the slow uploads have ended.
void readsBesideTricklingUploads(benchmark::State& state)
{
    const int uploads = openLinkSmoke ? 16 : 64;
    const int addresses = openLinkSmoke ? 2 : 8;
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"trickle@example.org"_s);
    QTemporaryDir folder;
    const std::string ordinary = test::browserRecordingOf(folder.path(), 0);
    if (!test::makeRequestLink(http, owner, "bench-trickle") || ordinary.empty()) {
        state.SkipWithError("no link or no recording");
        return;
    }
    // The head promises 1,048,576 bytes of body. At 1024 bytes every five seconds that would take
    // well over an hour, so the uploads do not complete by themselves during the run. The four
    // signature bytes at its end and the 1020 bytes added below make the first 1 KiB of the file.
    const std::string head = "POST /r/bench-trickle HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                             "boundary=slow\r\nContent-Length: 1048576\r\n\r\n--slow\r\nContent-Disposition: form-data; "
                             "name=\"file\"; filename=\"slow.webm\"\r\nContent-Type: video/webm\r\n\r\n\x1a\x45\xdf\xa3";
    double ownerRead = 1e9;
    double otherSend = 1e9;
    double cutOff = 1e9;
    for (auto _ : state) {
        std::vector<std::unique_ptr<test::RawSocket>> slow;
        for (int i = 0; i < uploads; ++i) {
            // The modulo deals the sockets out evenly: 64 over 8 addresses and 16 over 2 both give
            // 8 for each address, so a smoke run keeps the same load per sender.
            slow.push_back(std::make_unique<test::RawSocket>(backend.port(), test::senderAddress(i % addresses)));
            slow.back()->send(head + std::string(1020, 'w'));
        }
        const auto trickleStart = BenchClock::now();
        std::atomic<bool> trickling{true};
        std::thread dripping([&] {
            while (trickling) {
                // Five seconds in slices of 100 ms, so that clearing trickling ends the thread
                // soon and the join below does not wait for a whole pause.
                for (int tenth = 0; tenth < 50 && trickling; ++tenth)
                    QThread::msleep(100);
                for (const auto& socket : slow)
                    socket->send(std::string(1024, 'w'));
            }
        });
        // Taken up: another send from each of their addresses is refused for the places they hold.
        for (int address = 0; address < addresses; ++address) {
            for (int round = 0; round < 100; ++round) {
                const httplib::MultipartFormDataItems probe{{"file", "\x89PNG\r\n\x1a\n", "probe.png", "image/png"}};
                if (test::postToLink(backend.port(), "bench-trickle", probe, test::senderAddress(address)).status == 429)
                    break;
                QThread::msleep(100);
            }
        }
        auto start = BenchClock::now();
        if (http.get("/rest/v1/items?select=id", http.headers(owner.accessToken)).status == 200)
            ownerRead = secondsSince(start);
        start = BenchClock::now();
        // Address 200 is outside the range the slow sockets use (0 to 7 at most), so the bound on
        // a single sender does not decide this answer.
        if (test::postToLink(backend.port(), "bench-trickle", webmForm("other.webm", ordinary), test::senderAddress(200)).status == 201)
            otherSend = secondsSince(start);
        // The sockets are waited for in turn, up to 90 seconds each, while the dripping goes on so
        // that none of them falls idle. The figure runs from before the probes to the end of the
        // last wait.
        for (const auto& socket : slow)
            socket->readStatus(std::chrono::seconds(90));
        cutOff = secondsSince(trickleStart);
        trickling = false;
        // The thread uses slow and trickling by reference, so it has to end before they are
        // destroyed.
        dripping.join();
    }
    state.counters["uploads"] = uploads;
    state.counters["owner_read_s"] = ownerRead;
    state.counters["other_send_s"] = otherSend;
    state.counters["all_cut_off_s"] = cutOff;
}
BENCHMARK(readsBesideTricklingUploads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One address sends four costly recordings through one link; a visitor with another address uses a
// second link. Neither the link's bound nor the sender's is shared, which leaves the wait for a
// worker as the thing measured.
void mp4BehindBothWorkersCostlyRewrites(benchmark::State& state)
{
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"behind@example.org"_s);
    QTemporaryDir folder;
    const std::vector<std::string> costly = test::stillFramesOfLargestPicture(folder.path(), std::vector<qint64>(4, 113'000));
    const std::string ordinary = test::browserRecordingOf(folder.path(), 0);
    if (!test::makeRequestLink(http, owner, "bench-costly") || !test::makeRequestLink(http, owner, "bench-other")
        || ordinary.empty()) {
        state.SkipWithError("no link or no recording");
        return;
    }
    double waited = 1e9;
    for (auto _ : state) {
        for (size_t i = 0; i < costly.size(); ++i)
            test::sendThrough(backend.port(), "bench-costly", "costly-" + std::to_string(i) + ".webm", costly[i],
                              test::senderAddress(1));
        // Two ffmpeg processes under the backend show that both workers are busy. Without this
        // wait the visitor's recording could reach a free worker. It gives up after about a minute
        // of pauses and sends anyway.
        for (int round = 0; round < 60 * 50 && test::processTree(backend.processId()).names.count(u"ffmpeg"_s) < 2; ++round)
            QThread::msleep(20);
        if (test::sendThrough(backend.port(), "bench-other", "visitor.webm", ordinary, test::senderAddress(2)) == 201)
            waited = secondsUntilItem(http, owner, u"visitor.mp4"_s);
    }
    state.counters["mp4_wait_s"] = waited;
}
BENCHMARK(mp4BehindBothWorkersCostlyRewrites)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The blobs folder gets a 16 MiB file system of its own, filled until a recording fits but its
// rewrite does not. Once the backend logs that it ran out of room, the filler is removed and the
// time to the MP4 is taken.
void mp4OnceTheDiskIsCleared(benchmark::State& state)
{
    QTemporaryDir data;
    QDir().mkpath(data.filePath(u"blobs"_s));
    // Declared before the backend, so it is destroyed after it: the backend has stopped using the
    // folder by the time the disk goes.
    test::SmallDisk disk(data.filePath(u"blobs"_s), 16 * 1024 * 1024);
    // Without a file system of its own, the filler below would be sized by, and written to, the
    // machine's real disk.
    if (!disk.isOwnFileSystem()) {
        state.SkipWithError("a small file system cannot be mounted here");
        return;
    }
    test::LocalBackend backend(test::LocalBackend::Options{false, {}, true}, data.path());
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"cleared@example.org"_s);
    QTemporaryDir folder;
    const std::string recording = test::browserRecordingOf(folder.path(), 6'000'000);
    struct statvfs space {};
    if (!test::makeRequestLink(http, owner, "bench-cleared") || recording.empty()
        || ::statvfs(QFile::encodeName(disk.folder()).constData(), &space) != 0) {
        state.SkipWithError("no link, no recording or no disk");
        return;
    }
    // Room for the recording and 5 MB more, not for its MP4: the filler is smaller than the recording.
    const QString filler = disk.folder() + u"/.filler"_s;
    const int out = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(64 * 1024, 'f');
    // With 15,000,000 bytes free and a recording of 6,000,000, the filler is 4,000,000 bytes: 61
    // whole blocks of 65,536 and a last write of 2,304. That leaves 11,000,000, the recording and
    // 5 MB.
    for (qint64 left = qint64(space.f_bavail) * qint64(space.f_frsize) - qint64(recording.size()) - 5'000'000; left > 0;) {
        const ssize_t written = ::write(out, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
        if (written <= 0)
            break;
        // A write may take fewer bytes than asked for, so the count goes down by what was really
        // written.
        left -= written;
    }
    ::close(out);
    double afterRoom = 1e9;
    for (auto _ : state) {
        // The log line must come before the filler goes. Removed earlier, the first rewrite might
        // find room, and the figure would not be that of a rewrite taken up again. The wait
        // depends on the backend's exact wording.
        if (test::sendThrough(backend.port(), "bench-cleared", "cleared.webm", recording) != 201
            || !backend.waitForLog(u"stays as it was sent until the disk has"_s)) {
            state.SkipWithError("the recording was not taken, or its rewrite did not run out of room");
            return;
        }
        QFile::remove(filler);
        afterRoom = secondsUntilItem(http, owner, u"cleared.mp4"_s);
    }
    state.counters["mp4_after_room_s"] = afterRoom;
}
// One iteration only: the filler is written before the loop and removed inside it, so a second
// pass would find the disk already cleared and cleared.mp4 already listed.
BENCHMARK(mp4OnceTheDiskIsCleared)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace corvane
