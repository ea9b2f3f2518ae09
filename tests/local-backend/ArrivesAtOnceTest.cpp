// A recording sent through a request page is the owner's, through the REST interface the application
// reads, within seconds of its "Sent", whatever came before or beside it and however full the disk;
// its MP4 with its length comes afterwards, also after a burst or a restart. A stranger's flood through
// a link is answered 429 past the link's and the sender's bounds, and what was answered 201 is kept.
// The real backend and the real ffmpeg, on a real small file system where one is needed.

#include "BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "support/SmallDisk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The bound a sender is promised: generous for a loaded machine, far below the minutes of before.
constexpr qint64 arrivalBoundMs = 10'000;

// The owner's items, by the name they were sent under without its extension.
QHash<QString, QJsonObject> itemsByName(BackendHttp& http, const Session& owner)
{
    QHash<QString, QJsonObject> items;
    const QHash<QString, QList<QJsonObject>> byPath = itemsByPath(http, owner);
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
        for (const QJsonObject& data : it.value())
            items.insert(it.key().section(u'.', 0, -2), data);
    }
    return items;
}

// Watches the owner's item list (a whole read every 50 ms) and notes when each name first appears.
class ArrivalWatch {
public:
    ArrivalWatch(LocalBackend& backend, Session owner) : m_backend(backend), m_owner(std::move(owner))
    {
        m_clock.start();
        m_thread = std::thread([this] {
            BackendHttp http(m_backend);
            while (!m_stop) {
                const QHash<QString, QJsonObject> now = itemsByName(http, m_owner);
                {
                    const std::lock_guard lock(m_mutex);
                    for (auto it = now.cbegin(); it != now.cend(); ++it) {
                        if (!m_seen.contains(it.key()))
                            m_seen.insert(it.key(), m_clock.elapsed());
                    }
                }
                QThread::msleep(50);
            }
        });
    }
    ~ArrivalWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    [[nodiscard]] qint64 now() const { return m_clock.elapsed(); }
    // When `name` was first seen, waiting for it up to a minute past the bound; -1 when never.
    qint64 seenAt(const QString& name)
    {
        const QDeadlineTimer deadline(arrivalBoundMs + 60'000);
        while (!deadline.hasExpired()) {
            {
                const std::lock_guard lock(m_mutex);
                if (m_seen.contains(name))
                    return m_seen.value(name);
            }
            QThread::msleep(20);
        }
        return -1;
    }

private:
    LocalBackend& m_backend;
    Session m_owner;
    QElapsedTimer m_clock;
    std::mutex m_mutex;
    QHash<QString, qint64> m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Every named recording has its MP4 with its length, waiting up to `seconds` for them.
void expectEachRewritten(LocalBackend& backend, BackendHttp& http, const Session& owner, const QStringList& names,
                         double length, int seconds = 600)
{
    ASSERT_TRUE(backend.waitForReceivedRecordings(seconds * 1000)) << "every rewrite was done";
    const QHash<QString, QList<QJsonObject>> kept = itemsByPath(http, owner);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(kept.value(name + u".mp4"_s).size(), 1) << "one item, with its MP4 current";
        EXPECT_FALSE(kept.contains(name + u".webm"_s));
        const QJsonObject data = kept.value(name + u".mp4"_s).first();
        EXPECT_NEAR(data[u"seconds"_s].toDouble(), length, 0.2);
        EXPECT_EQ(data[u"versions"_s].toArray().size(), 2) << "as sent, then as MP4";
    }
}

// 32 ordinary recordings from 32 senders through one link at once: each there within the bound of its
// 201, and each rewritten afterwards; a second round stopped at once after it was answered gets its
// MP4s after the restart.
TEST(ArrivesAtOnce, ThirtyTwoSentAtOnceAreThereAtOnceAndGetTheirMp4AlsoAcrossARestart)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"burst@example.org"_s);
    const std::string link = "burst-link";
    ASSERT_TRUE(makeRequestLink(http, owner, link));
    QTemporaryDir folder;
    const std::string ordinary = browserRecordingOf(folder.path(), 0);
    ASSERT_FALSE(ordinary.empty());

    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "stopped after the burst" : "left to work");
        const QString round = restart ? u"restarted"_s : u"burst"_s;
        std::vector<qint64> answeredAt(32, -1);
        std::vector<int> statuses(32, 0);
        QStringList names;
        for (int i = 0; i < 32; ++i)
            names.append(u"%1-%2"_s.arg(round).arg(i));
        {
            ArrivalWatch watch(backend, owner);
            std::vector<std::thread> senders;
            for (int i = 0; i < 32; ++i) {
                senders.emplace_back([&, i] {
                    statuses[size_t(i)] = sendThrough(backend.port(), link, names[i].toStdString() + ".webm", ordinary,
                                                      senderAddress(100 * restart + i));
                    answeredAt[size_t(i)] = watch.now();
                });
            }
            for (std::thread& sender : senders)
                sender.join();
            for (int i = 0; i < 32; ++i) {
                ASSERT_EQ(statuses[size_t(i)], 201) << i;
                const qint64 seen = watch.seenAt(names[i]);
                ASSERT_GE(seen, 0) << names[i].toStdString() << " never arrived";
                EXPECT_LT(seen - answeredAt[size_t(i)], arrivalBoundMs) << names[i].toStdString();
                RecordProperty((names[i] + u"_arrived_ms"_s).toStdString(), int(seen - answeredAt[size_t(i)]));
            }
        }
        if (restart) {
            EXPECT_FALSE(backend.waitForReceivedRecordings(0)) << "stopped with rewrites still to do";
            ASSERT_TRUE(backend.stop());
            ASSERT_TRUE(backend.start()) << backend.errorString().toStdString();
        }
        BackendHttp again(backend);
        const Session signedIn = again.signIn(u"burst@example.org"_s);
        ASSERT_NO_FATAL_FAILURE(expectEachRewritten(backend, again, signedIn, names, 2.0));
    }
}

// The application pulled the WebM and, busy with it, writes its row back after the backend added the
// MP4: the version it never saw stays current, with its length, and takes the transcript the writer
// made of the same recording; a writer that saw the MP4 and chose the WebM again is obeyed.
TEST(ArrivesAtOnce, AWriteThatNeverSawTheMp4KeepsItAndOneThatSawItIsObeyed)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"stale@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, "stale-link"));
    QTemporaryDir folder;
    ASSERT_EQ(sendThrough(backend.port(), "stale-link", "ordinary.webm", browserRecordingOf(folder.path(), 0)), 201);
    const auto row = [&] {
        return http.get("/rest/v1/items?select=id,workspace_id,kind,data,files,r2_files", http.headers(owner.accessToken))
            .array()
            .first()
            .toObject();
    };
    const QJsonObject asSent = row();
    ASSERT_TRUE(backend.waitForReceivedRecordings());
    const QJsonObject rewritten = row();
    const QJsonArray versions = rewritten[u"data"_s][u"versions"_s].toArray();
    ASSERT_EQ(versions.size(), 2);
    const QString mp4Version = versions.at(1)[u"id"_s].toString();
    const QString mp4File = versions.at(1)[u"file"_s].toString();

    const QJsonArray transcript{QJsonObject{{u"start"_s, 0.5}, {u"text"_s, u"what was said"_s}}};
    for (const bool sawTheMp4 : {false, true}) {
        SCOPED_TRACE(sawTheMp4 ? "saw the MP4, chose the WebM" : "never saw the MP4");
        QJsonObject data = (sawTheMp4 ? rewritten : asSent)[u"data"_s].toObject();
        QJsonArray written = sawTheMp4 ? versions : QJsonArray{QJsonObject{{u"id"_s, asSent[u"id"_s]},
                                                                            {u"date"_s, data[u"date"_s]},
                                                                            {u"file"_s, u"file.webm"_s},
                                                                            {u"name"_s, u"ordinary.webm"_s}}};
        QJsonObject first = written.at(0).toObject();
        first.insert(u"transcript"_s, transcript);
        written.replace(0, first);
        data.insert(u"versions"_s, written);
        data.insert(u"currentVersion"_s, asSent[u"id"_s]);
        data.insert(u"path"_s, u"ordinary.webm"_s);
        QJsonObject stale = sawTheMp4 ? rewritten : asSent;
        stale.insert(u"data"_s, data);
        stale.insert(u"deleted"_s, false);
        const HttpReply reply =
            http.sendJson("POST", "/rest/v1/items?on_conflict=workspace_id,kind,id",
                          [&] {
                              httplib::Headers headers = http.headers(owner.accessToken);
                              headers.emplace("Prefer", "resolution=merge-duplicates");
                              return headers;
                          }(),
                          stale);
        ASSERT_LT(reply.status, 300) << reply.body;
        const QJsonObject now = row();
        const QJsonObject kept = now[u"data"_s].toObject();
        ASSERT_EQ(kept[u"versions"_s].toArray().size(), 2);
        if (sawTheMp4) {
            EXPECT_EQ(kept[u"currentVersion"_s].toString(), asSent[u"id"_s].toString()) << "its choice stands";
            continue;
        }
        EXPECT_EQ(kept[u"currentVersion"_s].toString(), mp4Version) << "the MP4 it never saw stays current";
        EXPECT_EQ(kept[u"path"_s].toString(), u"ordinary.mp4"_s);
        EXPECT_NEAR(kept[u"seconds"_s].toDouble(), 2.0, 0.2);
        EXPECT_EQ(kept[u"versions"_s].toArray().at(1)[u"transcript"_s].toArray(), transcript)
            << "the words of the same recording";
        EXPECT_EQ(kept[u"versions"_s].toArray().at(0)[u"transcript"_s].toArray(), transcript);
        EXPECT_TRUE(now[u"files"_s].toArray().contains(mp4File));
        EXPECT_TRUE(now[u"r2_files"_s].toArray().contains(mp4File));
    }
}

// A stranger sends two costly uploads, then 20,000 tiny ones, through one link, while the owner's
// application reads its whole item list every 100 ms; then an ordinary recording comes through the
// owner's other link, and one from another sender through the flooded link. Each ordinary one is
// there within the bound; the flood is answered 429 past its sender's bounds, with the wait, and
// every upload answered 201 is kept.
TEST(LinkFloodBounded, AStrangersFloodIsRefusedPastItsBoundAndHoldsNoOneBack)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"bounded@example.org"_s);
    const std::string flooded = "flooded-link";
    const std::string other = "owners-other-link";
    ASSERT_TRUE(makeRequestLink(http, owner, flooded));
    ASSERT_TRUE(makeRequestLink(http, owner, other));
    QTemporaryDir folder;
    const std::string costly = stillFramesOfLargestPicture(folder.path(), 17'000'000);
    ASSERT_GT(costly.size(), 16'000'000u);
    const std::string ordinary = browserRecordingOf(folder.path(), 0);
    ASSERT_FALSE(ordinary.empty());
    const std::string tiny = std::string("\x1a\x45\xdf\xa3", 4) + std::string(200, 't');
    const std::string stranger = senderAddress(0);

    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::thread application([&] {
        BackendHttp own(backend);
        while (reading) {
            if (own.get("/rest/v1/items?select=id,kind,data,files,synced_at", own.headers(owner.accessToken)).status == 200)
                ++reads;
            QThread::msleep(100);
        }
    });

    ASSERT_EQ(sendThrough(backend.port(), flooded, "costly-0.webm", costly, stranger), 201);
    ASSERT_EQ(sendThrough(backend.port(), flooded, "costly-1.webm", costly, stranger), 201);
    std::atomic<int> kept{0};
    std::atomic<int> refused{0};
    std::atomic<int> other_status{0};
    QElapsedTimer flooding;
    flooding.start();
    {
        std::vector<std::thread> senders;
        for (int thread = 0; thread < 4; ++thread) {
            senders.emplace_back([&, thread] {
                for (int i = thread; i < 20'000; i += 4) {
                    const int status = sendThrough(backend.port(), flooded, "tiny-" + std::to_string(i) + ".webm", tiny, stranger);
                    if (status == 201)
                        ++kept;
                    else if (status == 429)
                        ++refused;
                    else
                        other_status = status;
                }
            });
        }
        for (std::thread& sender : senders)
            sender.join();
    }
    const qint64 floodMinutes = flooding.elapsed() / 60'000 + 1;
    RecordProperty("flood_kept", kept.load());
    RecordProperty("flood_ms", int(flooding.elapsed()));
    EXPECT_EQ(other_status.load(), 0) << "every upload was answered 201 or 429";
    EXPECT_EQ(kept + refused, 20'000);
    // Its sender's bounds: 8 waiting, 30 a minute.
    EXPECT_LE(kept.load(), 30 * floodMinutes) << "the flood is refused past its bound";
    EXPECT_GT(refused.load(), 19'000 - 30 * floodMinutes);

    // The visitor's page is told why, and how long to wait.
    {
        httplib::Client client("127.0.0.1", backend.port());
        const httplib::MultipartFormDataItems form{{"file", tiny, "more.webm", "video/webm"}};
        const httplib::Headers json{{"Accept", "application/json"}};
        int status = 0;
        std::string retryAfter;
        std::string body;
        for (int i = 0; i < 100 && status != 429; ++i) {
            const httplib::Result reply = client.Post(("/r/" + flooded).c_str(), json, form);
            ASSERT_TRUE(reply);
            status = reply->status;
            retryAfter = reply->get_header_value("Retry-After");
            body = reply->body;
        }
        // From the test's own address: it has a bound of its own, reached within a hundred.
        ASSERT_EQ(status, 429);
        EXPECT_GT(std::stoi(retryAfter), 0);
        const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
        EXPECT_EQ(reply[u"title"_s].toString(), u"Not sent yet"_s);
        EXPECT_TRUE(reply[u"message"_s].toString().contains(u"everything sent before is kept"_s))
            << reply[u"message"_s].toString().toStdString();
    }

    ArrivalWatch watch(backend, owner);
    for (const auto& [link, name, from] : {std::tuple{other, u"ordinary-other-link"_s, senderAddress(1)},
                                           std::tuple{flooded, u"ordinary-same-link"_s, senderAddress(2)}}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(sendThrough(backend.port(), link, name.toStdString() + ".webm", ordinary, from), 201);
        const qint64 answered = watch.now();
        const qint64 seen = watch.seenAt(name);
        ASSERT_GE(seen, 0) << "it never arrived";
        EXPECT_LT(seen - answered, arrivalBoundMs);
        RecordProperty((name + u"_arrived_ms"_s).toStdString(), int(seen - answered));
    }
    reading = false;
    application.join();
    EXPECT_GT(reads.load(), 0);

    // Every upload answered 201 is kept, each once.
    const QHash<QString, QList<QJsonObject>> items = itemsByPath(http, owner);
    int tinyItems = 0;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        if (it.key() == u"more.webm"_s)
            continue;  // the test's own sends, under one name
        EXPECT_EQ(it.value().size(), 1) << it.key().toStdString();
        if (it.key().startsWith(u"tiny-"_s))
            ++tinyItems;
    }
    EXPECT_EQ(tinyItems, kept.load());
    EXPECT_TRUE(items.contains(u"costly-0.webm"_s) || items.contains(u"costly-0.mp4"_s));
    EXPECT_TRUE(items.contains(u"costly-1.webm"_s) || items.contains(u"costly-1.mp4"_s));
}

// A data folder whose blob folder is a small file system of its own, with room for an ordinary
// recording but not for its MP4 too: the item is there at once, as it was sent; its rewrite is tried
// once while the disk stays short (the programs the backend runs are watched), and it gets its MP4
// once room is made.
TEST(NoRoomForTheRewrite, TheItemIsThereAtOnceAndItsMp4ComesOnceRoomIsMade)
{
    QTemporaryDir data;
    ASSERT_TRUE(QDir().mkpath(data.filePath(u"blobs"_s)));
    SmallDisk disk(data.filePath(u"blobs"_s), 64 * 1024 * 1024);
    if (!disk.isOwnFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here";
    LocalBackend backend(LocalBackend::Options{}, data.path());
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"short-disk@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, "short-disk-link"));
    QTemporaryDir folder;
    const std::string recording = browserRecordingOf(folder.path(), 3'000'000);
    ASSERT_GT(recording.size(), 2'500'000u);

    // Room for the upload and 200 KB more: not for its MP4 of a few megabytes.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk.folder()).constData(), &space), 0);
    const qint64 room = qint64(recording.size()) + 200'000;
    const qint64 fill = qint64(space.f_bavail) * qint64(space.f_frsize) - room;
    const QString filler = disk.folder() + u"/.filler"_s;
    {
        const int out = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        const std::vector<char> block(1 << 20, 'f');
        for (qint64 left = fill; left > 0;) {
            const ssize_t written = ::write(out, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
            ASSERT_GT(written, 0);
            left -= written;
        }
        ::close(out);
    }

    ArrivalWatch watch(backend, owner);
    ASSERT_EQ(sendThrough(backend.port(), "short-disk-link", "short.webm", recording), 201);
    const qint64 answered = watch.now();
    const qint64 seen = watch.seenAt(u"short"_s);
    ASSERT_GE(seen, 0) << "it never arrived";
    EXPECT_LT(seen - answered, arrivalBoundMs);
    RecordProperty("arrived_ms", int(seen - answered));

    // Fifteen seconds of a disk that stays short: the encoder runs once.
    QSet<qint64> encoders;
    for (QElapsedTimer looking; !looking.isValid() || looking.elapsed() < 15'000;) {
        if (!looking.isValid())
            looking.start();
        const ProcessTree tree = processTree(backend.processId());
        for (size_t i = 0; i < tree.children.size(); ++i) {
            if (tree.names.value(qsizetype(i)) == u"ffmpeg"_s)
                encoders.insert(tree.children[i]);
        }
        QThread::msleep(20);
    }
    EXPECT_EQ(encoders.size(), 1) << "one rewrite try while the disk stays short";
    EXPECT_EQ(itemsByPath(http, owner).value(u"short.webm"_s).size(), 1) << "still there as it was sent";

    ASSERT_TRUE(QFile::remove(filler));
    ASSERT_TRUE(backend.waitForReceivedRecordings(240'000)) << "rewritten once room was made";
    const QList<QJsonObject> kept = itemsByPath(http, owner).value(u"short.mp4"_s);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_GT(kept.first()[u"seconds"_s].toDouble(), 2.0);
}

}  // namespace
}  // namespace corvane::test
