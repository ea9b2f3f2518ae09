// A flood of hostile recordings sent through a request link at once (frames ten hours apart, key
// frames claiming huge pictures, a truncated file, a playlist behind WebM magic, a header claiming an
// endless length), while the owner reads a table and opens a share page. Figures: how long the
// owner's requests took during the flood, how much memory the backend and the programs it runs held
// at their peak, and how long until every recording had its item. Then costly uploads ahead of an
// ordinary one: how long the ordinary one waits.

#include "local-backend/BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "support/LocalBackend.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    test::LocalBackend backend;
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
        for (const test::HostileMedia& media : sent) {
            senders.emplace_back([&, media] {
                if (post(media.name, media.bytes) != 201)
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

}  // namespace
}  // namespace corvane
