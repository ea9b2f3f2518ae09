// Recordings sent through a request link to hold up or swell the backend: many at once, while the
// owner's own requests keep being answered, every sender gets an answer, the backend and the programs
// it runs stay within their memory, and each file is kept with a length its packets give. A stop (or a
// kill) during a rewrite ends the programs with the backend, and the recording is finished after a restart.
// Costly uploads hold back no short recording sent behind them; ffprobe's time follows the size of
// what it measures; a length beyond the longest recording is no length.

#include "BackendHttp.h"
#include "local-backend/HostileMedia.h"

#include "foundation/RecordingLength.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

const std::string requestSlug = "hostile-request-link";

// Under the address sanitizer every freed block waits in a quarantine of 256 MB before it is used
// again, which a backend serving requests for minutes fills whatever it holds: a small one here, so
// that what the backend's memory shows is what it holds.
// Every recording of the flood waits for its rewrite, however long: what is tested is the rewrites.
std::unique_ptr<LocalBackend> backendWithSmallQuarantine()
{
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=8");
    auto backend = std::make_unique<LocalBackend>(LocalBackend::Options{false, {}});
    qputenv("ASAN_OPTIONS", options);
    return backend;
}

TEST(HostileUploads, AFloodOfThemNeitherHoldsUpTheOwnersRequestsNorSwellsTheBackend)
{
    const std::unique_ptr<LocalBackend> running = backendWithSmallQuarantine();
    LocalBackend& backend = *running;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"flooded@example.org"_s);
    ASSERT_FALSE(owner.accessToken.isEmpty());
    ASSERT_TRUE(makeRequestLink(http, owner, requestSlug));
    // A screenshot of the owner's, shared: its page is one of the owner's requests during the flood.
    ASSERT_EQ(sendThrough(backend.port(), requestSlug, "shot.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p')), 201);
    const QString shotId = itemsByPath(http, owner).value(u"shot.png"_s).value(0)[u"id"_s].toString();
    ASSERT_FALSE(shotId.isEmpty());
    const QJsonObject share{{u"slug"_s, u"floodShare"_s}, {u"workspace_id"_s, http.workspaceOf(owner).toUpper()},
                            {u"kind"_s, u"screenshot"_s}, {u"item_id"_s, shotId}};
    ASSERT_EQ(http.sendJson("POST", "/rest/v1/shares", http.headers(owner.accessToken), share).status, 201);

    QTemporaryDir folder;
    const std::vector<HostileMedia> kinds = hostileMedia(folder.path());
    std::vector<HostileMedia> sent;
    for (int round = 0; round < 3; ++round)
        sent.insert(sent.end(), kinds.begin(), kinds.end());
    const HostileMedia ordinary{"ordinary.webm", ordinaryWebm(folder.path())};
    sent.push_back(ordinary);
    sent.push_back(ordinary);
    for (const HostileMedia& media : sent)
        ASSERT_FALSE(media.bytes.empty()) << media.name;

    waitUntilSettled(backend.processId());
    const ProcessTree before = processTree(backend.processId());
    ASSERT_GE(before.ownKilobytes, 0);

    // Every sender at once, and the owner's REST read and share page, one after the other, until
    // everything sent has its item.
    std::vector<int> statuses(sent.size(), -1);
    std::atomic<size_t> answered{0};
    std::vector<std::thread> senders;
    for (size_t i = 0; i < sent.size(); ++i) {
        senders.emplace_back([&, i] {
            // Each from a sender of its own: one sender's bound is not what is tested here.
            statuses[i] = sendThrough(backend.port(), requestSlug, sent[i].name, sent[i].bytes, senderAddress(int(i)));
            ++answered;
        });
    }
    std::atomic<bool> settled{false};
    std::vector<int> ownerStatuses;
    std::thread ownerRequests([&] {
        BackendHttp own(backend);
        for (int round = 0; !settled || round < 3; ++round) {
            ownerStatuses.push_back(own.get("/rest/v1/items?select=id", own.headers(owner.accessToken)).status);
            ownerStatuses.push_back(own.get("/s/floodShare", {}).status);
        }
    });

    long largestBackend = 0;
    long largestChildren = 0;
    size_t mostChildren = 0;
    qsizetype mostRunning = 0;
    QStringList programs;
    const auto sample = [&] {
        const ProcessTree now = processTree(backend.processId());
        largestBackend = std::max(largestBackend, now.ownKilobytes);
        largestChildren = std::max(largestChildren, now.childrenKilobytes);
        mostChildren = std::max(mostChildren, now.children.size());
        mostRunning = std::max(mostRunning, now.stopped.count(false));
        for (const QString& name : now.names) {
            if (!programs.contains(name))
                programs.append(name);
        }
    };
    bool landed = false;
    for (int round = 0; round < 240 * 50 && !landed; ++round) {
        sample();
        landed = answered == sent.size() && backend.waitForReceivedRecordings(0);
        QThread::msleep(20);
    }
    for (std::thread& sender : senders)
        sender.join();
    settled = true;
    ownerRequests.join();
    ASSERT_TRUE(landed) << "every recording sent was worked on";

    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(statuses[i], 201) << sent[i].name << " was answered once stored";
    ASSERT_FALSE(ownerStatuses.empty());
    for (const int status : ownerStatuses)
        EXPECT_EQ(status, 200) << "the owner's requests were answered all along";

    // The bound: two programs running at a time, and two more at most stopped while another sender's
    // recording comes first, each within 1 GiB of address space (their resident sets far less), and
    // the backend itself a few megabytes larger for all of it (100 MB here, where the sanitizers'
    // bookkeeping counts too).
    EXPECT_LE(mostRunning, 2) << programs.join(u", "_s).toStdString();
    EXPECT_LE(mostChildren, 4u) << programs.join(u", "_s).toStdString();
    EXPECT_LT(largestChildren, 1024L * 1024) << "kB resident in the backend's programs at once";
    EXPECT_LT(largestBackend - before.ownKilobytes, 100L * 1024) << "kB the backend grew by";
    EXPECT_TRUE(processTree(backend.processId()).children.empty()) << "no program outlives its work";

    // Each kept, with a length its packets give or none: the header's claims count for nothing.
    const QHash<QString, QList<QJsonObject>> kept = itemsByPath(http, owner);
    const auto lengths = [&](const QString& path) {
        QList<double> seconds;
        for (const QJsonObject& data : kept.value(path))
            seconds.append(data.contains(u"seconds"_s) ? data[u"seconds"_s].toDouble() : -1);
        return seconds;
    };
    // Two frames ten hours apart stay two frames ten hours apart: rewritten at once, not filled in.
    ASSERT_EQ(lengths(u"gap.mp4"_s).size(), 3) << QStringList(kept.keys()).join(u", "_s).toStdString();
    for (const double seconds : lengths(u"gap.mp4"_s))
        EXPECT_NEAR(seconds, 36001, 2);
    // A picture larger than any recording is not decoded: kept as sent, without a length.
    EXPECT_EQ(lengths(u"huge.webm"_s), QList<double>(3, -1));
    EXPECT_EQ(lengths(u"playlist.webm"_s), QList<double>(3, -1));
    ASSERT_EQ(lengths(u"endless.mp4"_s).size(), 3);
    for (const double seconds : lengths(u"endless.mp4"_s))
        EXPECT_NEAR(seconds, 1.0, 0.25) << "not the 4,294,967,295 s its header says";
    ASSERT_EQ(lengths(u"huge.mp4"_s).size(), 3);
    for (const double seconds : lengths(u"huge.mp4"_s))
        EXPECT_LT(seconds, 5);
    EXPECT_EQ(lengths(u"cut.webm"_s).size() + lengths(u"cut.mp4"_s).size(), 3);
    for (const double seconds : lengths(u"cut.mp4"_s))
        EXPECT_LE(seconds, 2.1);
    // The ordinary road stays open beside them.
    ASSERT_EQ(kept.value(u"ordinary.mp4"_s).size(), 2);
    for (const QJsonObject& data : kept.value(u"ordinary.mp4"_s)) {
        EXPECT_NEAR(data[u"seconds"_s].toDouble(), 2.0, 0.1);
        EXPECT_TRUE(data[u"hasAudio"_s].toBool());
    }
    EXPECT_TRUE(QDir(backend.dataDir() + u"/blobs"_s).entryList({u"received-*"_s}, QDir::Dirs).isEmpty())
        << "no work file is left behind";
}

// An ffmpeg that never finishes, in a folder put first on the backend's PATH while it starts.
class StuckFfmpeg {
public:
    StuckFfmpeg()
    {
        QFile script(m_folder.filePath(u"ffmpeg"_s));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec sleep 600\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Starts (or restarts) `backend` with the stuck ffmpeg, or with the system's.
    bool start(LocalBackend& backend, bool stuck)
    {
        const QByteArray path = qgetenv("PATH");
        if (stuck)
            qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + path);
        const bool started = backend.isRunning() || backend.start();
        qputenv("PATH", path);
        return started;
    }

private:
    QTemporaryDir m_folder;
};

// The backend's program that runs `name`, once it runs; 0 when none came.
qint64 programOf(const LocalBackend& backend, const QString& name)
{
    for (int round = 0; round < 60 * 50; ++round) {
        const ProcessTree tree = processTree(backend.processId());
        for (size_t i = 0; i < tree.children.size(); ++i) {
            if (tree.names.value(qsizetype(i)) == name)
                return tree.children[i];
        }
        QThread::msleep(20);
    }
    return 0;
}

bool endsSoon(qint64 pid)
{
    for (int round = 0; round < 30 * 50 && isAlive(pid); ++round)
        QThread::msleep(20);
    return !isAlive(pid);
}

TEST(HostileUploads, AStopOrAKillDuringARewriteEndsItsProgramAndTheRecordingIsFinishedAfterARestart)
{
    StuckFfmpeg ffmpeg;
    LocalBackend backend;
    backend.stop();  // started again below, with the stuck ffmpeg first on its PATH
    ASSERT_TRUE(ffmpeg.start(backend, true)) << backend.errorString().toStdString();
    Session owner;
    QTemporaryDir folder;
    {
        BackendHttp http(backend);
        owner = http.signUp(u"stopped@example.org"_s);
        ASSERT_TRUE(makeRequestLink(http, owner, requestSlug));
        // Answered once stored, while its rewrite has not ended (and never would).
        EXPECT_EQ(sendThrough(backend.port(), requestSlug, "ordinary.webm", ordinaryWebm(folder.path())), 201);
    }
    const qint64 first = programOf(backend, u"sleep"_s);
    ASSERT_NE(first, 0) << "the rewrite started";
    // SIGTERM, as the application stops it: the backend ends at once and cleanly, its program with it.
    EXPECT_TRUE(backend.stop()) << "a clean exit";
    EXPECT_TRUE(endsSoon(first)) << "the program ended with the backend";

    // Taken up again at the next start; this time the backend is killed outright.
    ASSERT_TRUE(ffmpeg.start(backend, true)) << backend.errorString().toStdString() << " (the data folder is free)";
    const qint64 second = programOf(backend, u"sleep"_s);
    ASSERT_NE(second, 0) << "the waiting recording was taken up again";
    ::kill(pid_t(backend.processId()), SIGKILL);
    EXPECT_TRUE(endsSoon(second)) << "the program died with the backend";
    backend.stop();

    // With the system's ffmpeg, the recording is finished as any other.
    ASSERT_TRUE(ffmpeg.start(backend, false)) << backend.errorString().toStdString();
    ASSERT_TRUE(backend.waitForReceivedRecordings());
    BackendHttp http(backend);
    const Session again = http.signIn(u"stopped@example.org"_s);
    const QList<QJsonObject> kept = itemsByPath(http, again).value(u"ordinary.mp4"_s);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_NEAR(kept.first()[u"seconds"_s].toDouble(), 2.0, 0.1);
    EXPECT_TRUE(kept.first()[u"hasAudio"_s].toBool());
}

// Two uploads of still 4096x4096 frames, 17 MB each, would take an encoder about 6,000 s of processor
// time apiece (a rewrite gets 190 s of it); a short recording sent behind them gets its MP4 while they
// are still at work, in the lane kept for small uploads.
TEST(OrdinaryNotHeldBack, AShortRecordingLandsWhileTwoCostlyOnesAreStillAtWork)
{
    LocalBackend backend(LocalBackend::Options{false, {}});
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"held@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, requestSlug));
    QTemporaryDir folder;
    const std::string costly = stillFramesOfLargestPicture(folder.path(), 17'000'000);
    ASSERT_GT(costly.size(), 16'000'000u);
    const std::string ordinary = ordinaryWebm(folder.path());
    ASSERT_FALSE(ordinary.empty());

    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(sendThrough(backend.port(), requestSlug, "still.webm", costly), 201);
    ASSERT_NE(programOf(backend, u"ffmpeg"_s), 0) << "a costly rewrite started";
    ASSERT_EQ(sendThrough(backend.port(), requestSlug, "ordinary.webm", ordinary), 201);
    QElapsedTimer waited;
    waited.start();
    // Two minutes is only where the test gives up; it lands in seconds.
    QHash<QString, QList<QJsonObject>> kept;
    for (int round = 0; round < 120 * 10 && !kept.contains(u"ordinary.mp4"_s); ++round) {
        kept = itemsByPath(http, owner);
        if (!kept.contains(u"ordinary.mp4"_s))
            QThread::msleep(100);
    }
    RecordProperty("ordinary_wait_ms", int(waited.elapsed()));
    ASSERT_EQ(kept.value(u"ordinary.mp4"_s).size(), 1) << "the short recording landed";
    const QJsonObject landed = kept.value(u"ordinary.mp4"_s).first();
    EXPECT_NEAR(landed[u"seconds"_s].toDouble(), 2.0, 0.1);
    EXPECT_TRUE(landed[u"hasAudio"_s].toBool());
    // Before either costly one was done with: both are there as sent, still waiting for their turn or their cut.
    EXPECT_EQ(kept.value(u"still.webm"_s).size(), 2);
    EXPECT_FALSE(kept.contains(u"still.mp4"_s));
    EXPECT_FALSE(backend.waitForReceivedRecordings(0));
}

// A stranger first sends 40 small uploads of costly frames (a 4096x4096 key frame, then still ones,
// 70 to 120 KB, each worth a rewrite's whole 20 s of processor time or so), then 4 just over the quick
// lane's bound, through three links; then come an ordinary two-second recording and an ordinary 6 MB
// one, through the flood's links, and more of the flood beside them. Each ordinary one reaches the
// owner within seconds of its 201 (each is its item as sent from the step that stored it), and no
// upload sent after it arrives first. One through a link of its own is rewritten before the flood is.
TEST(ArrivesWhateverCameBefore, OrdinaryRecordingsArriveWhileAFloodOfCostlyOnesHoldsBothWorkers)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"flooded-too@example.org"_s);
    const std::vector<std::string> links{"flood-link-a", "flood-link-b", "flood-link-c"};
    for (const std::string& slug : links)
        ASSERT_TRUE(makeRequestLink(http, owner, slug));
    QTemporaryDir folder;
    std::vector<HostileMedia> flood = smallCostlyFlood(folder.path());
    ASSERT_EQ(flood.size(), 44u);
    ASSERT_GT(flood.back().bytes.size(), size_t(4 * 1024 * 1024)) << "over the quick lane's bound";
    // Sent beside the ordinary ones, once they were answered.
    std::vector<HostileMedia> beside;
    for (std::string& bytes : stillFramesOfLargestPicture(folder.path(), std::vector<qint64>(4, 80'000)))
        beside.push_back({"beside-" + std::to_string(beside.size()) + ".webm", std::move(bytes)});
    for (const std::vector<HostileMedia>* uploads : {&flood, &beside}) {
        for (const HostileMedia& upload : *uploads)
            ASSERT_FALSE(upload.bytes.empty()) << upload.name;
    }
    const std::string longer = browserRecordingOf(folder.path(), 6'000'000);
    const std::string twoSeconds = browserRecordingOf(folder.path(), 0);
    ASSERT_GT(longer.size(), 5'500'000u);
    ASSERT_FALSE(twoSeconds.empty());
    // The names of what has arrived, without their extensions.
    const auto arrivedNow = [&] {
        QSet<QString> arrived;
        for (const QString& path : itemsByPath(http, owner).keys())
            arrived.insert(path.section(u'.', 0, -2));
        return arrived;
    };

    // The first two one after the other, each taken up by a worker at once; the rest together.
    ASSERT_EQ(sendThrough(backend.port(), links[0], flood[0].name, flood[0].bytes), 201);
    ASSERT_EQ(sendThrough(backend.port(), links[0], flood[1].name, flood[1].bytes), 201);
    const auto sendAll = [&](const std::vector<HostileMedia>& uploads, size_t from) {
        std::vector<std::thread> senders;
        std::atomic<int> refused{0};
        for (size_t first = from; first < from + 4; ++first) {
            senders.emplace_back([&, first] {
                for (size_t i = first; i < uploads.size(); i += 4) {
                    // Many senders: what is tested is the queue behind the page, not one sender's bound.
                    if (sendThrough(backend.port(), links[i % links.size()], uploads[i].name, uploads[i].bytes,
                                    senderAddress(int(i + 100 * (&uploads == &beside))))
                        != 201)
                        ++refused;
                }
            });
        }
        for (std::thread& sender : senders)
            sender.join();
        return refused.load();
    };
    EXPECT_EQ(sendAll(flood, 2), 0);
    ASSERT_EQ(sendThrough(backend.port(), links[0], "ordinary.webm", twoSeconds), 201);
    QElapsedTimer sinceSent;
    sinceSent.start();
    ASSERT_EQ(sendThrough(backend.port(), links[2], "longer.webm", longer), 201);
    EXPECT_EQ(sendAll(beside, 0), 0);

    // The round of looking at the owner's items in which each first was there.
    QStringList watched{u"ordinary"_s, u"longer"_s};
    for (const HostileMedia& upload : beside)
        watched.append(QString::fromStdString(upload.name).chopped(5));
    QHash<QString, int> arrivedIn;
    QHash<QString, qint64> arrivedMs;
    // Five minutes is only where the test gives up: the ordinary two arrive in seconds.
    for (int round = 0; round < 300 * 10 && arrivedIn.size() < watched.size(); ++round) {
        const QSet<QString> arrived = arrivedNow();
        for (const QString& name : watched) {
            if (!arrivedIn.contains(name) && arrived.contains(name)) {
                arrivedIn.insert(name, round);
                arrivedMs.insert(name, sinceSent.elapsed());
                RecordProperty((name + u"_arrived_ms"_s).toStdString(), int(sinceSent.elapsed()));
            }
        }
        QThread::msleep(100);
    }
    ASSERT_TRUE(arrivedIn.contains(u"ordinary"_s)) << "the two-second recording reached the owner";
    ASSERT_TRUE(arrivedIn.contains(u"longer"_s)) << "the 6 MB recording reached the owner";
    // The bound, from the two-second one's 201 (the longer one was sent after it).
    EXPECT_LT(arrivedMs.value(u"ordinary"_s), 10'000) << "within 10 s of its 201";
    EXPECT_LT(arrivedMs.value(u"longer"_s), 10'000) << "within 10 s of the 201 before its own";
    ASSERT_EQ(arrivedIn.size(), watched.size()) << "what was sent beside them was kept in the end";
    for (const QString& ordinary : {u"ordinary"_s, u"longer"_s}) {
        for (const QString& other : watched.mid(2))
            EXPECT_LE(arrivedIn.value(ordinary), arrivedIn.value(other))
                << other.toStdString() << ", sent after " << ordinary.toStdString() << ", arrived first";
    }

    // Every one of them is kept, once, from its arrival on, their rewrites still to come.
    const QHash<QString, QList<QJsonObject>> kept = itemsByPath(http, owner);
    EXPECT_EQ(kept.value(u"ordinary.webm"_s).size() + kept.value(u"ordinary.mp4"_s).size(), 1);
    EXPECT_EQ(kept.value(u"longer.webm"_s).size() + kept.value(u"longer.mp4"_s).size(), 1);
    flood.insert(flood.end(), beside.begin(), beside.end());
    for (const HostileMedia& upload : flood) {
        const QString name = QString::fromStdString(upload.name).chopped(5);
        EXPECT_EQ(kept.value(name + u".webm"_s).size() + kept.value(name + u".mp4"_s).size(), 1) << name.toStdString();
    }
    // A recording through a link of its own gets its MP4 while the flood's rewrites still wait: the
    // turns go to the link whose rewrites used the least processor time, and a costly rewrite under
    // way gives way to it (its program stopped meanwhile) rather than making it wait for its end.
    ASSERT_TRUE(makeRequestLink(http, owner, "flood-link-d"));
    ASSERT_EQ(sendThrough(backend.port(), "flood-link-d", "after.webm", twoSeconds, senderAddress(300)), 201);
    ASSERT_TRUE(itemsByPath(http, owner).contains(u"after.webm"_s)) << "it arrived as sent";
    // The wait ends with its MP4, or with the flood worked through before it; two minutes is only where
    // the test gives up.
    QList<QJsonObject> after;
    qint64 floodWaiting = -1;
    for (int round = 0; round < 120 * 10 && after.isEmpty() && floodWaiting != 0; ++round) {
        after = itemsByPath(http, owner).value(u"after.mp4"_s);
        floodWaiting = backend.receivedWaiting();
        if (after.isEmpty())
            QThread::msleep(100);
    }
    ASSERT_NE(floodWaiting, 0) << "the flood's rewrites were all done first: it was not given the turn";
    ASSERT_EQ(after.size(), 1) << "no rewrite gave way to it, or its own was not made (" << floodWaiting
                               << " of the flood still wait)";
    EXPECT_NEAR(after.first()[u"seconds"_s].toDouble(), 2.0, 0.1);
    EXPECT_FALSE(backend.waitForReceivedRecordings(0)) << "the flood's rewrites still wait";
}

// ffprobe's processor time follows the size of the file it measures (a large ordinary recording on a
// busy machine needs more than the base): an ffprobe first on the backend's PATH notes the limit it got.
TEST(ReceivedRecordingLimits, FfprobeOfALargeUploadGetsTimeByItsSize)
{
    QTemporaryDir programs;
    const QString noted = programs.filePath(u"limits"_s);
    {
        QFile script(programs.filePath(u"ffprobe"_s));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nulimit -t >> '" + QFile::encodeName(noted) + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    LocalBackend backend;
    backend.stop();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(programs.path()) + ':' + path);
    const bool started = backend.start();
    qputenv("PATH", path);
    ASSERT_TRUE(started) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"measured@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, requestSlug));
    // What the request page takes for a WebM: its first four bytes.
    const std::string magic("\x1a\x45\xdf\xa3", 4);
    ASSERT_EQ(sendThrough(backend.port(), requestSlug, "small.webm", magic + std::string(1000, 'w')), 201);
    ASSERT_EQ(sendThrough(backend.port(), requestSlug, "large.webm", magic + std::string(64 * 1024 * 1024, 'w')), 201);
    ASSERT_TRUE(backend.waitForReceivedRecordings());

    QFile limits(noted);
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    QList<int> seconds;
    for (const QByteArray& line : limits.readAll().trimmed().split('\n'))
        seconds.append(line.toInt());
    std::sort(seconds.begin(), seconds.end());
    // 30 s, and half a second more for each MiB.
    EXPECT_EQ(seconds, QList<int>({30, 62}));
}

// Over the bound both sides share (foundation/RecordingLength.h), whether the packets span it or the
// container states it, a recording lands without a length; a WebM is kept as it was sent.
TEST(RecordingLengthBound, ARecordingBeyondTheLongestLandsWithoutALength)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"long@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, requestSlug));
    QTemporaryDir folder;
    const int under = int(longestRecordingSeconds) - 60;
    const int over = int(longestRecordingSeconds) + 60;
    ASSERT_EQ(sendThrough(backend.port(), requestSlug, "under.webm", twoFramesApart(folder.path(), u"under.webm"_s, under)), 201);
    ASSERT_EQ(sendThrough(backend.port(), requestSlug, "over.webm", twoFramesApart(folder.path(), u"over.webm"_s, over)), 201);
    ASSERT_EQ(sendThrough(backend.port(), requestSlug, "over.mp4", twoFramesApart(folder.path(), u"over.mp4"_s, over)), 201);
    ASSERT_TRUE(backend.waitForReceivedRecordings());

    const QHash<QString, QList<QJsonObject>> kept = itemsByPath(http, owner);
    ASSERT_EQ(kept.value(u"under.mp4"_s).size(), 1) << QStringList(kept.keys()).join(u", "_s).toStdString();
    EXPECT_NEAR(kept.value(u"under.mp4"_s).first()[u"seconds"_s].toDouble(), under + 1, 0.5);
    for (const QString& path : {u"over.webm"_s, u"over.mp4"_s}) {
        ASSERT_EQ(kept.value(path).size(), 1) << path.toStdString();
        EXPECT_FALSE(kept.value(path).first().contains(u"seconds"_s)) << path.toStdString();
    }
}

}  // namespace
}  // namespace corvane::test
