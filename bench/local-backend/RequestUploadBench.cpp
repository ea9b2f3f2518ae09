// A large recording sent through a request link's public page: the backend writes it to disk as it
// comes, so its resident memory grows by far less than the file. The figure to watch: how many
// megabytes the backend's resident set rose above where it stood before the upload.

#include "local-backend/BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "support/LocalBackend.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
const qint64 movieBytes = (smoke ? 8 : 200) * qint64(1024 * 1024);

// A field of the backend's /proc status in kilobytes ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
long statusKilobytes(qint64 pid, const char* field)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Starts the backend's peak afresh; false where the kernel does not allow it.
bool resetPeak(qint64 pid)
{
    QFile clearRefs(u"/proc/%1/clear_refs"_s.arg(pid));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

void requestUpload200MB(benchmark::State& state)
{
    test::LocalBackend backend;
    if (!backend.isRunning()) {
        state.SkipWithError(backend.errorString().toUtf8().constData());
        return;
    }
    // Its recogniser loads in the background after the start: counted, it would look like the upload's.
    test::waitUntilSettled(backend.processId());
    test::BackendHttp http(backend);
    const test::Session session = http.signUp(u"asker@example.org"_s);
    const QString workspace = http.workspaceOf(session);
    int links = 0;
    double grownMegabytes = 0;
    for (auto _ : state) {
        const QString slug = u"bench-upload-%1"_s.arg(++links);
        const test::HttpReply made =
            http.sendJson("POST", "/rest/v1/requests", http.headers(session.accessToken),
                          QJsonObject{{u"slug"_s, slug}, {u"workspace_id"_s, workspace.toUpper()}, {u"message"_s, u"Big"_s}});
        if (made.status / 100 != 2) {
            state.SkipWithError(made.body.c_str());
            return;
        }
        // The multipart form made on the fly: the movie's bytes are never whole in this process either.
        const std::string boundary = "corvane-bench-boundary";
        const std::string head = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAna\r\n--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.mp4\"\r\n"
                                 "Content-Type: video/mp4\r\n\r\n";
        const std::string tail = "\r\n--" + boundary + "--\r\n";
        // The first megabyte starts as a movie does; the rest is filler.
        const std::string filler(1 << 20, 'm');
        std::string first = filler;
        const char brand[] = "\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2";
        std::memcpy(first.data(), brand, sizeof brand - 1);
        const size_t length = head.size() + size_t(movieBytes) + tail.size();
        const auto provide = [&](size_t offset, size_t, httplib::DataSink& sink) {
            std::string piece;
            if (offset < head.size()) {
                piece = head.substr(offset);
            } else if (offset < head.size() + size_t(movieBytes)) {
                const size_t at = offset - head.size();
                const std::string& source = at < first.size() ? first : filler;
                const size_t take = std::min(source.size() - at % source.size(), size_t(movieBytes) - at);
                piece.assign(source, at % source.size(), take);
            } else {
                piece = tail.substr(offset - head.size() - size_t(movieBytes));
            }
            return sink.write(piece.data(), piece.size());
        };

        const long before = statusKilobytes(backend.processId(), "VmRSS:");
        const bool peakReset = resetPeak(backend.processId());
        const httplib::Result reply = http.client().Post(("/r/" + slug).toStdString(), {}, length, provide,
                                                         "multipart/form-data; boundary=" + boundary);
        const long peak = statusKilobytes(backend.processId(), "VmHWM:");
        if (!reply || reply->status != 201) {
            state.SkipWithError(reply ? reply->body.c_str() : "the upload failed");
            return;
        }
        if (!peakReset || before < 0 || peak < 0) {
            state.SkipWithError("the backend's resident memory cannot be read here");
            return;
        }
        grownMegabytes = std::max(grownMegabytes, double(peak - before) / 1024.0);
    }
    state.counters["rss_growth_MB"] = grownMegabytes;
    state.counters["upload_MB"] = double(movieBytes) / (1024.0 * 1024.0);
}
BENCHMARK(requestUpload200MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
