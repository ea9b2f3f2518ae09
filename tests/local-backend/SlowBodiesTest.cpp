// Uploads whose bodies trickle in hold only their own connections: while they trickle, the owner's
// REST read and a send from another address are answered, and each trickling one ends with 408 and
// the bound it did not keep (or 429 at once, past its sender's and the link's bounds). The real backend.

#include "BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "support/RawSocket.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

struct Trickle {
    int uploads;
    int addresses;
};

void PrintTo(const Trickle& trickle, std::ostream* out)
{
    *out << trickle.uploads << " uploads from " << trickle.addresses << " addresses";
}

class SlowBodiesHoldNoServer : public ::testing::TestWithParam<Trickle> {};

// A form's head and the first KiB of a WebM file part, of a body said to be 1 MiB long.
std::string slowUploadStart(const std::string& slug, quint16 port)
{
    const std::string partHead = "--slowbody\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.webm\"\r\n"
                                 "Content-Type: video/webm\r\n\r\n";
    return "POST /r/" + slug + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
           + "\r\nAccept: application/json\r\nContent-Type: multipart/form-data; boundary=slowbody\r\n"
             "Content-Length: 1048576\r\n\r\n"
           + partHead + std::string("\x1a\x45\xdf\xa3", 4) + std::string(1024 - 4, 'w');
}

// Each upload sends its head and a KiB, then a KiB every five seconds, for two minutes at most.
TEST_P(SlowBodiesHoldNoServer, TheOwnersReadAndAnotherSendAreAnsweredWhileUploadsTrickle)
{
    const Trickle trickle = GetParam();
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"trickled@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, "trickled"));
    QTemporaryDir folder;
    const std::string ordinary = browserRecordingOf(folder.path(), 0);
    ASSERT_FALSE(ordinary.empty());

    std::vector<std::unique_ptr<RawSocket>> uploads;
    for (int i = 0; i < trickle.uploads; ++i) {
        uploads.push_back(std::make_unique<RawSocket>(backend.port(), senderAddress(i % trickle.addresses)));
        ASSERT_TRUE(uploads.back()->isConnected()) << i;
        ASSERT_TRUE(uploads.back()->send(slowUploadStart("trickled", backend.port()))) << i;
    }
    std::atomic<bool> trickling{true};
    std::thread dripping([&] {
        for (int round = 0; round < 24 && trickling; ++round) {
            for (int second = 0; second < 5 * 10 && trickling; ++second)
                QThread::msleep(100);
            for (const auto& upload : uploads)
                upload->send(std::string(1024, 'w'));
        }
    });
    const auto stopDripping = qScopeGuard([&] {
        trickling = false;
        dripping.join();
    });

    // They are under way: another send from each of their addresses is refused, for its sender's
    // places or the link's.
    for (int address = 0; address < trickle.addresses; ++address) {
        SCOPED_TRACE(address);
        int status = 0;
        for (int round = 0; round < 100 && status != 429; ++round) {
            status = postToLink(backend.port(), "trickled", {{"file", "\x89PNG\r\n\x1a\n", "probe.png", "image/png"}},
                                senderAddress(address))
                         .status;
            if (status == 201)
                QThread::msleep(100);  // not all of its uploads were taken up yet
        }
        ASSERT_EQ(status, 429) << "the trickling uploads hold their places";
    }

    // The owner's read, and a visitor's send from an address of its own.
    const HttpReply read = http.get("/rest/v1/items?select=id", http.headers(owner.accessToken));
    EXPECT_EQ(read.status, 200) << "the owner's read was answered";
    const HttpReply sent = postToLink(backend.port(), "trickled",
                                      {{"name", "Visitor", "", ""}, {"file", ordinary, "visitor.webm", "video/webm"}},
                                      senderAddress(200));
    EXPECT_EQ(sent.status, 201) << "the visitor's send was taken: " << sent.body;

    // Each trickling upload ends with a clear error at the bound: 408 once it kept the server waiting
    // 10 s with less than 16 KiB, or 429 at once, past the bounds.
    int cutOff = 0;
    for (size_t i = 0; i < uploads.size(); ++i) {
        SCOPED_TRACE(i);
        const int status = uploads[i]->readStatus(90s);
        ASSERT_TRUE(status == 408 || status == 429) << status;
        if (status == 408) {
            ++cutOff;
            const std::string body = uploads[i]->received() + uploads[i]->readUntilClosed(5s);
            EXPECT_NE(body.find("too slowly"), std::string::npos) << body;
            EXPECT_NE(body.find("16 KiB"), std::string::npos) << body;
        }
    }
    EXPECT_GT(cutOff, 0);
    const QHash<QString, QList<QJsonObject>> kept = itemsByPath(http, owner);
    EXPECT_TRUE(kept.contains(u"visitor.webm"_s) || kept.contains(u"visitor.mp4"_s));
    EXPECT_FALSE(kept.contains(u"slow.webm"_s)) << "nothing of a cut-off upload is kept";
}

INSTANTIATE_TEST_SUITE_P(, SlowBodiesHoldNoServer, ::testing::Values(Trickle{16, 2}, Trickle{64, 8}),
                         [](const ::testing::TestParamInfo<Trickle>& info) {
                             return std::to_string(info.param.uploads) + "From" + std::to_string(info.param.addresses)
                                    + "Addresses";
                         });

}  // namespace
}  // namespace corvane::test
