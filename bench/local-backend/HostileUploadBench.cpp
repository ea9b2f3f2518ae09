// A flood of hostile recordings sent through a request link at once (frames ten hours apart, key
// frames claiming huge pictures, a truncated file, a playlist behind WebM magic, a header claiming an
// endless length), while the owner reads a table and opens a share page. Figures: how long the
// owner's requests took during the flood, how much memory the backend and the programs it runs held
// at their peak, and how long until every recording had its item. Then costly uploads ahead of
// ordinary ones: how long each ordinary one waits.

#include "local-backend/BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "support/LocalBackend.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool floodSmoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

double floodPercentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

long peakKilobytes(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void hostileUploadFlood(benchmark::State& state)
{
    // Every recording of the flood waits for its rewrite, however long: the backend at its busiest.
    test::LocalBackend backend(test::LocalBackend::Options{false, {}});
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"flooded@example.org"_s);
    const QString workspace = http.workspaceOf(owner).toUpper();
    const std::string slug = "bench-flood";
    http.sendJson("POST", "/rest/v1/requests", http.headers(owner.accessToken),
                  QJsonObject{{u"slug"_s, QString::fromStdString(slug)}, {u"workspace_id"_s, workspace}});
    const auto post = [&](const std::string& name, const std::string& bytes) {
        httplib::Client client("127.0.0.1", backend.port());
        client.set_read_timeout(300);
        const httplib::MultipartFormDataItems form{{"name", "Stranger", "", ""}, {"file", bytes, name, "video/webm"}};
        const httplib::Result reply = client.Post(("/r/" + slug).c_str(), form);
        return reply ? reply->status : 0;
    };
    // The owner's shared screenshot: its page is one of the requests timed.
    post("shot.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p'));
    const QString shotId =
        http.get("/rest/v1/items?select=id", http.headers(owner.accessToken)).array().first()[u"id"_s].toString();
    http.sendJson("POST", "/rest/v1/shares", http.headers(owner.accessToken),
                  QJsonObject{{u"slug"_s, u"benchShare"_s}, {u"workspace_id"_s, workspace},
                              {u"kind"_s, u"screenshot"_s}, {u"item_id"_s, shotId}});

    QTemporaryDir folder;
    const std::vector<test::HostileMedia> kinds = test::hostileMedia(folder.path());
    std::vector<test::HostileMedia> sent;
    // 32 at once, as in the flood that stopped the backend before.
    for (int round = 0; sent.size() < (floodSmoke ? kinds.size() : 32); ++round)
        sent.push_back(kinds[size_t(round) % kinds.size()]);

    std::vector<double> readMs;
    std::vector<double> pageMs;
    double peakTreeMb = 0;
    double backendGrowthMb = 0;
    double keptSeconds = 0;
    int unanswered = 0;
    test::waitUntilSettled(backend.processId());
    for (auto _ : state) {
        const long before = test::processTree(backend.processId()).ownKilobytes;
        QFile clearRefs(u"/proc/%1/clear_refs"_s.arg(backend.processId()));
        const bool peakReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
        clearRefs.close();
        const auto start = std::chrono::steady_clock::now();
        std::atomic<size_t> answered{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> senders;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Each from a sender of its own: one sender's bound is not what is timed.
            senders.emplace_back([&, media = sent[i], i] {
                if (test::sendThrough(backend.port(), slug, media.name, media.bytes, test::senderAddress(int(i))) != 201)
                    ++refused;
                ++answered;
            });
        }
        std::atomic<bool> settled{false};
        std::thread ownerRequests([&] {
            test::BackendHttp own(backend);
            const auto timed = [](const std::function<int()>& request) {
                const auto begin = std::chrono::steady_clock::now();
                const int status = request();
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
                return status == 200 ? took.count() : 1e9;
            };
            while (!settled) {
                readMs.push_back(timed([&] { return own.get("/rest/v1/items?select=id", own.headers(owner.accessToken)).status; }));
                pageMs.push_back(timed([&] { return own.get("/s/benchShare", {}).status; }));
                QThread::msleep(20);
            }
        });
        bool landed = false;
        while (!landed) {
            const test::ProcessTree tree = test::processTree(backend.processId());
            peakTreeMb = std::max(peakTreeMb, double(tree.ownKilobytes + tree.childrenKilobytes) / 1024.0);
            landed = answered == sent.size() && backend.waitForReceivedRecordings(0);
            if (std::chrono::steady_clock::now() - start > std::chrono::minutes(10))
                break;
            QThread::msleep(10);
        }
        keptSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        settled = true;
        for (std::thread& sender : senders)
            sender.join();
        ownerRequests.join();
        unanswered = refused;
        if (!landed) {
            state.SkipWithError("the recordings sent were not all kept within 10 minutes");
            return;
        }
        const long peak = peakKilobytes(backend.processId());
        if (!peakReset || before < 0 || peak < 0) {
            state.SkipWithError("the backend's resident memory cannot be read here");
            return;
        }
        backendGrowthMb = double(peak - before) / 1024.0;
    }
    state.counters["uploads"] = double(sent.size());
    state.counters["unanswered"] = unanswered;
    state.counters["owner_read_p95_ms"] = floodPercentile(readMs, 0.95);
    state.counters["owner_read_max_ms"] = floodPercentile(readMs, 1.0);
    state.counters["share_page_p95_ms"] = floodPercentile(pageMs, 0.95);
    state.counters["share_page_max_ms"] = floodPercentile(pageMs, 1.0);
    state.counters["peak_with_programs_MB"] = peakTreeMb;
    state.counters["backend_growth_MB"] = backendGrowthMb;
    state.counters["all_kept_s"] = keptSeconds;
}
BENCHMARK(hostileUploadFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Two uploads of 17 MB of still 4096x4096 frames (about 6,000 s of encoding each, of which a rewrite
// gets 190 s), then a two-second recording: how long it waits, from its answer to its item. Before,
// the two held both workers, each for as long as its claims allowed (hours).
void ordinaryBehindCostlyUploads(benchmark::State& state)
{
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"held@example.org"_s);
    const std::string slug = "bench-held";
    http.sendJson("POST", "/rest/v1/requests", http.headers(owner.accessToken),
                  QJsonObject{{u"slug"_s, QString::fromStdString(slug)},
                              {u"workspace_id"_s, http.workspaceOf(owner).toUpper()}});
    const auto post = [&](const std::string& name, const std::string& bytes) {
        httplib::Client client("127.0.0.1", backend.port());
        client.set_read_timeout(300);
        const httplib::MultipartFormDataItems form{{"name", "Stranger", "", ""}, {"file", bytes, name, "video/webm"}};
        const httplib::Result reply = client.Post(("/r/" + slug).c_str(), form);
        return reply ? reply->status : 0;
    };
    const auto landed = [&](const QString& path) {
        for (const QJsonValue row : http.get("/rest/v1/items?select=data", http.headers(owner.accessToken)).array()) {
            if (row[u"data"_s][u"path"_s].toString() == path)
                return true;
        }
        return false;
    };
    QTemporaryDir folder;
    const std::string costly = test::stillFramesOfLargestPicture(folder.path(), 17'000'000);
    const std::string ordinary = test::ordinaryWebm(folder.path());
    double waitedSeconds = 0;
    for (auto _ : state) {
        if (post("still.webm", costly) != 201 || post("still.webm", costly) != 201) {
            state.SkipWithError("a costly upload was not taken");
            return;
        }
        if (post("ordinary.webm", ordinary) != 201) {
            state.SkipWithError("the ordinary upload was not taken");
            return;
        }
        const auto sent = std::chrono::steady_clock::now();
        while (!landed(u"ordinary.mp4"_s)) {
            if (std::chrono::steady_clock::now() - sent > std::chrono::minutes(5)) {
                state.SkipWithError("the ordinary recording did not land within 5 minutes");
                return;
            }
            QThread::msleep(20);
        }
        waitedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }
    state.counters["costly_MB"] = double(costly.size()) / 1e6;
    state.counters["ordinary_wait_s"] = waitedSeconds;
}
BENCHMARK(ordinaryBehindCostlyUploads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A stranger's 40 small uploads of costly frames (70 to 120 KB, each worth a rewrite's whole 20 s of
// processor time or so) and 4 just over the quick lane's 4 MiB, through three links; then a two-second
// recording and a 6 MB one (a browser's VP9 and Opus), through the flood's links: how long each waits
// from its answer to its item. Before, each waited for every upload sent before it (197 s and more).
void ordinaryBehindSmallCostlyUploads(benchmark::State& state)
{
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"held-by-many@example.org"_s);
    const std::vector<std::string> links{"bench-small-a", "bench-small-b", "bench-small-c"};
    for (const std::string& slug : links) {
        if (!test::makeRequestLink(http, owner, slug)) {
            state.SkipWithError("a request link was not made");
            return;
        }
    }
    QTemporaryDir folder;
    const std::vector<test::HostileMedia> flood = test::smallCostlyFlood(folder.path());
    const std::string longer = test::browserRecordingOf(folder.path(), 6'000'000);
    const std::string twoSeconds = test::browserRecordingOf(folder.path(), 0);
    double twoSecondsWait = 0;
    double longerWait = 0;
    for (auto _ : state) {
        std::atomic<int> refused{0};
        // The first two take the workers, the rest follow together.
        for (size_t i = 0; i < 2; ++i)
            refused += test::sendThrough(backend.port(), links[0], flood[i].name, flood[i].bytes,
                                         test::senderAddress(int(i))) != 201;
        std::vector<std::thread> senders;
        for (size_t first = 2; first < 6; ++first) {
            senders.emplace_back([&, first] {
                for (size_t i = first; i < flood.size(); i += 4) {
                    const std::string& link = links[i % links.size()];
                    refused += test::sendThrough(backend.port(), link, flood[i].name, flood[i].bytes,
                                                 test::senderAddress(int(i))) != 201;
                }
            });
        }
        for (std::thread& sender : senders)
            sender.join();
        refused += test::sendThrough(backend.port(), links[0], "ordinary.webm", twoSeconds) != 201;
        const auto twoSecondsSent = std::chrono::steady_clock::now();
        refused += test::sendThrough(backend.port(), links[2], "longer.webm", longer) != 201;
        const auto longerSent = std::chrono::steady_clock::now();
        if (refused > 0) {
            state.SkipWithError("an upload was not taken");
            return;
        }
        std::optional<double> twoSecondsLanded;
        std::optional<double> longerLanded;
        while (!twoSecondsLanded || !longerLanded) {
            const auto now = std::chrono::steady_clock::now();
            if (now - twoSecondsSent > std::chrono::minutes(10)) {
                state.SkipWithError("the ordinary recordings did not land within 10 minutes");
                return;
            }
            const QHash<QString, QList<QJsonObject>> kept = test::itemsByPath(http, owner);
            const auto arrived = [&kept](const QString& name) {
                return kept.contains(name + u".webm"_s) || kept.contains(name + u".mp4"_s);
            };
            if (!twoSecondsLanded && arrived(u"ordinary"_s))
                twoSecondsLanded = std::chrono::duration<double>(now - twoSecondsSent).count();
            if (!longerLanded && arrived(u"longer"_s))
                longerLanded = std::chrono::duration<double>(now - longerSent).count();
            QThread::msleep(20);
        }
        twoSecondsWait = *twoSecondsLanded;
        longerWait = *longerLanded;
        // The flood's rewrites are left to the backend's stop: the figures are the arrivals.
    }
    state.counters["uploads_before"] = double(flood.size());
    state.counters["two_seconds_wait_s"] = twoSecondsWait;
    state.counters["six_MB_wait_s"] = longerWait;
}
BENCHMARK(ordinaryBehindSmallCostlyUploads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace corvane
