// Which received recording each worker rewrites, and when: the schedule alone, then its threads with work that stands in for the media programs, on a clock the
// test drives (which wakes only a wait whose time has come) and on the real one.

#include "local-backend/DrivenWorkClock.h"

#include "share/ReceivedSchedule.h"
#include "share/ReceivedWorkers.h"
#include "share/SendBounds.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::localbackend {
namespace {

using Lane = ReceivedSchedule::Lane;
using Time = ReceivedSchedule::Clock::time_point;

constexpr qint64 smallUpload = 113 * 1024;
constexpr qint64 largeUpload = 6 * 1024 * 1024;
const Time t0{};

ReceivedSchedule::Recording sent(const QString& id, qint64 bytes, const QString& link = u"link"_s)
{
    return {id, bytes, link};
}

QString takenId(const std::optional<ReceivedSchedule::Taken>& taken)
{
    return taken ? taken->recording.id : QString();
}

TEST(ReceivedSchedule, ALinksFloodTakesNoTurnOfARecordingSentThroughAnother)
{
    ReceivedSchedule schedule;
    // Twenty small costly uploads through each of three links, then an ordinary one through a fourth.
    for (const QString& link : {u"a"_s, u"b"_s, u"c"_s}) {
        for (int i = 0; i < 20; ++i)
            schedule.add(sent(link + QString::number(i), smallUpload, link), t0);
    }
    schedule.add(sent(u"ordinary"_s, smallUpload, u"d"_s), t0 + 1s);

    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0 + 1s)), u"a0"_s);
    EXPECT_EQ(takenId(schedule.take(Lane::Any, t0 + 1s)), u"b0"_s) << "the link served least recently first";
    schedule.finish(u"a0"_s);
    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0 + 2s)), u"c0"_s);
    schedule.finish(u"c0"_s);
    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0 + 3s)), u"ordinary"_s)
        << "one turn for each other link, not one for each upload sent before it";
}

TEST(ReceivedSchedule, ALinkWhoseRewritesUsedMoreProcessorTimeWaitsBehindTheOthers)
{
    ReceivedSchedule schedule;
    schedule.add(sent(u"costly"_s, largeUpload, u"flood"_s), t0);
    schedule.add(sent(u"flood1"_s, largeUpload, u"flood"_s), t0);
    schedule.add(sent(u"other"_s, largeUpload, u"other"_s), t0);
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0)), u"costly"_s);
    schedule.finish(u"costly"_s, 190s);
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0 + 190s)), u"other"_s);
    schedule.finish(u"other"_s, 2s);
    schedule.add(sent(u"other2"_s, largeUpload, u"other"_s), t0 + 192s);
    EXPECT_EQ(takenId(schedule.take(Lane::Any, t0 + 192s)), u"other2"_s)
        << "the link that used 2 s goes before the one that used 190 s, served or not";
    schedule.finish(u"other2"_s, 2s);
    EXPECT_EQ(takenId(schedule.take(Lane::Any, t0 + 194s)), u"flood1"_s) << "done later, never skipped";
}

TEST(ReceivedSchedule, ItCountsWhatWaitsForEachLinkAndEachSender)
{
    ReceivedSchedule schedule;
    schedule.add({u"a"_s, smallUpload, u"link"_s, u"127.0.0.2"_s}, t0);
    schedule.add({u"b"_s, smallUpload, u"link"_s, u"127.0.0.2"_s}, t0);
    schedule.add({u"c"_s, smallUpload, u"link"_s, u"127.0.0.3"_s}, t0);
    schedule.add({u"c"_s, smallUpload, u"link"_s, u"127.0.0.3"_s}, t0);  // added twice (a restart's scan and the page): one entry
    schedule.add({u"d"_s, smallUpload, u"other"_s, {}}, t0);
    EXPECT_EQ(schedule.waitingOf(u"link"_s), 3);
    EXPECT_EQ(schedule.waitingOf(u"other"_s), 1);
    EXPECT_EQ(schedule.waitingFrom(u"127.0.0.2"_s), 2);
    EXPECT_EQ(schedule.waitingFrom(u"127.0.0.3"_s), 1);
    ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"a"_s);
    EXPECT_EQ(schedule.waitingFrom(u"127.0.0.2"_s), 2) << "at work still counts";
    schedule.finish(u"a"_s);
    EXPECT_EQ(schedule.waitingFrom(u"127.0.0.2"_s), 1);
    EXPECT_EQ(schedule.waitingOf(u"link"_s), 2);
    EXPECT_EQ(schedule.waitingOf(u"gone"_s), 0);
}

TEST(ReceivedSchedule, TheQuickLaneTakesOnlyUploadsKnownToBeSmallAndTheOtherLeavesThoseToIt)
{
    const struct {
        const char* name;
        qint64 bytes;
        bool quick;
    } cases[] = {{"not known", -1, false},
                 {"empty", 0, true},
                 {"at the bound", ReceivedSchedule::quickLaneBytes, true},
                 {"just over it", ReceivedSchedule::quickLaneBytes + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedSchedule schedule;
        schedule.add(sent(u"one"_s, c.bytes), t0);
        if (c.quick) {
            EXPECT_FALSE(schedule.take(Lane::Any, t0)) << "left to the idle quick lane";
            EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"one"_s);
        } else {
            EXPECT_FALSE(schedule.take(Lane::Quick, t0));
            EXPECT_EQ(takenId(schedule.take(Lane::Any, t0)), u"one"_s);
        }
    }
    // While the quick lane is at work, the other takes a small one too.
    ReceivedSchedule schedule;
    schedule.add(sent(u"first"_s, smallUpload), t0);
    schedule.add(sent(u"second"_s, smallUpload), t0);
    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"first"_s);
    EXPECT_EQ(takenId(schedule.take(Lane::Any, t0)), u"second"_s);
}

TEST(ReceivedSchedule, ARetryIsDueAfterItsWaitForWhicheverLaneIsFree)
{
    const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (int tries = 1; tries <= 8; ++tries)
        EXPECT_EQ(ReceivedSchedule::retryDelay(tries), waits[tries - 1]) << tries;

    ReceivedSchedule schedule;
    schedule.add(sent(u"held"_s, smallUpload), t0);
    schedule.add(sent(u"small"_s, smallUpload), t0);
    ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"held"_s);
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0)), u"small"_s);
    EXPECT_EQ(schedule.retryLater(u"small"_s, t0, "the disk had no room"), 1s);
    ASSERT_EQ(schedule.retries().size(), 1u);
    EXPECT_EQ(schedule.retries()[0].tries, 1);
    EXPECT_EQ(schedule.retries()[0].due, t0 + 1s);
    EXPECT_EQ(schedule.retries()[0].reason, "the disk had no room");
    // Each lane is told its time, whichever made the try.
    EXPECT_EQ(schedule.nextFor(Lane::Quick, t0), t0 + 1s);
    EXPECT_EQ(schedule.nextFor(Lane::Any, t0), t0 + 1s);
    EXPECT_FALSE(schedule.take(Lane::Any, t0 + 1s - 1ns));
    const std::optional<ReceivedSchedule::Taken> again = schedule.take(Lane::Any, t0 + 1s);
    ASSERT_EQ(takenId(again), u"small"_s) << "the quick lane is at work: the other takes the retry";
    EXPECT_EQ(again->tries, 1);

}

TEST(ReceivedSchedule, ARewriteThatFoundNoRoomWaitsForRoomNotForATime)
{
    ReceivedSchedule schedule;
    schedule.add(sent(u"short"_s, smallUpload), t0);
    ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"short"_s);
    schedule.waitForRoom(u"short"_s, t0, 10'000'000, "the disk had no room for its rewrite");
    EXPECT_TRUE(schedule.waitsForRoom());
    ASSERT_EQ(schedule.retries().size(), 1u);
    EXPECT_EQ(schedule.retries()[0].roomNeeded, 10'000'000);
    EXPECT_FALSE(schedule.nextFor(Lane::Quick, t0)) << "no time is due: only room";
    EXPECT_FALSE(schedule.take(Lane::Quick, t0 + 1h));
    schedule.roomIs(9'999'999, t0 + 1h);
    EXPECT_FALSE(schedule.take(Lane::Quick, t0 + 1h)) << "still short";
    schedule.roomIs(10'000'000, t0 + 1h);
    EXPECT_FALSE(schedule.waitsForRoom());
    const std::optional<ReceivedSchedule::Taken> again = schedule.take(Lane::Quick, t0 + 1h);
    ASSERT_EQ(takenId(again), u"short"_s);
    EXPECT_EQ(again->tries, 1);
}

// The bounds of a link and of a sender: what waits, and what came in the last minute; a place is
// taken for a send under way and given back when it ends.
TEST(SendBounds, ALinkAndASenderTakeSoManyAndTheWaitIsSaid)
{
    std::map<QString, int> waitingOf;
    std::map<QString, int> waitingFrom;
    SendBounds::Clock::time_point now{};
    SendBounds bounds([&](const QString& link, const QString& sender) {
        return link.isEmpty() ? waitingFrom[sender] : waitingOf[link];
    }, SendBounds::Limits{6, 2, 10, 4});
    bounds.setClockForTests([&] { return now; });
    int retryAfter = 0;
    const auto admitted = [&](const QString& link, const QString& sender) {
        retryAfter = 0;
        return bounds.admit(link, sender, &retryAfter).has_value();  // given back at once
    };

    // What waits: a sender's own bound, then the link's, whoever sends.
    waitingFrom[u"flood"_s] = 2;
    EXPECT_FALSE(admitted(u"link"_s, u"flood"_s));
    EXPECT_EQ(retryAfter, 30);
    EXPECT_TRUE(admitted(u"link"_s, u"other"_s)) << "another sender on the same link gets in";
    waitingOf[u"link"_s] = 6;
    EXPECT_FALSE(admitted(u"link"_s, u"someone"_s));
    EXPECT_TRUE(admitted(u"another-link"_s, u"someone"_s));
    waitingOf.clear();
    waitingFrom.clear();

    // Sends under way count as waiting: two at once are a sender's bound.
    {
        std::optional<SendBounds::Place> first = bounds.admit(u"link"_s, u"busy"_s, &retryAfter);
        std::optional<SendBounds::Place> second = bounds.admit(u"link"_s, u"busy"_s, &retryAfter);
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(admitted(u"link"_s, u"busy"_s));
    }
    now += 61s;
    EXPECT_TRUE(admitted(u"link"_s, u"busy"_s)) << "their places were given back";

    // A minute: four from one sender, then the wait until the first of them is a minute old.
    now += 61s;
    const auto start = now;
    for (int i = 0; i < 4; ++i, now += 5s)
        ASSERT_TRUE(admitted(u"link"_s, u"minute"_s)) << i;
    EXPECT_FALSE(admitted(u"link"_s, u"minute"_s));
    EXPECT_EQ(retryAfter, 40) << "until the first is a minute old";
    now = start + 60s;
    EXPECT_TRUE(admitted(u"link"_s, u"minute"_s));
    // The link's minute, from many senders.
    now += 61s;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(admitted(u"busy-link"_s, u"sender%1"_s.arg(i))) << i;
    EXPECT_FALSE(admitted(u"busy-link"_s, u"sender-new"_s));
    EXPECT_EQ(retryAfter, 60);
}

// Work that stands in for the media programs: what each try was, and tries the test holds or fails.
class StandInWork {
public:
    ReceivedWorkers::Tried rewrite(const ReceivedSchedule::Taken& taken) { return run(taken, m_rewritten); }

    void hold(const QString& id)
    {
        const std::lock_guard lock(m_mutex);
        m_held.insert(id);
    }
    void release(const QString& id)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held.remove(id);
        }
        m_changed.notify_all();
    }
    void releaseAll()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_changed.notify_all();
    }
    // The first try of `id` ends without keeping it.
    void failFirstTry(const QString& id)
    {
        const std::lock_guard lock(m_mutex);
        m_failing.insert(id);
    }
    // The first try of `id` ends finding no room: it needs `bytes` free.
    void noRoomOnFirstTry(const QString& id, qint64 bytes)
    {
        const std::lock_guard lock(m_mutex);
        m_failing.insert(id);
        m_noRoom.insert(id, bytes);
    }
    // The tries of `id` begun so far, and whether one ended by rewriting it.
    int started(const QString& id)
    {
        const std::lock_guard lock(m_mutex);
        return int(m_started.count(id));
    }
    bool rewritten(const QString& id)
    {
        const std::lock_guard lock(m_mutex);
        return m_rewritten.contains(id);
    }

private:
    ReceivedWorkers::Tried run(const ReceivedSchedule::Taken& taken, QStringList& ended)
    {
        std::unique_lock lock(m_mutex);
        const QString& id = taken.recording.id;
        m_started.append(id);
        m_changed.wait(lock, [&] { return !m_held.contains(id); });
        if (taken.tries == 0 && m_failing.contains(id))
            return m_noRoom.contains(id) ? ReceivedWorkers::Tried{ReceivedWorkers::Outcome::NoRoom, "no room", m_noRoom.value(id)}
                                         : ReceivedWorkers::Tried{ReceivedWorkers::Outcome::RetryLater, "the disk had no room"};
        ended.append(id);
        return {};
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QSet<QString> m_held;
    QSet<QString> m_failing;
    QStringList m_started;
    QStringList m_rewritten;
    QHash<QString, qint64> m_noRoom;
};

bool eventuallyHolds(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(30'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

class ReceivedWorkersTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        work.releaseAll();
        workers.stop();
    }

    // The other lane makes a small recording's first try, which fails when the test releases it, while
    // the quick lane is at work; the quick lane then has nothing of its own, and a long job waits for
    // the other lane.
    void tryInTheOtherLaneBesideALongJob()
    {
        work.hold(u"held"_s);
        work.hold(u"small"_s);
        work.hold(u"long"_s);
        work.failFirstTry(u"small"_s);
        workers.add(sent(u"held"_s, smallUpload));
        ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"held"_s) == 1; }));
        workers.add(sent(u"small"_s, smallUpload));
        ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"small"_s) == 1; })) << "taken by the other lane";
        workers.add(sent(u"long"_s, largeUpload));
        work.release(u"held"_s);
        ASSERT_TRUE(eventuallyHolds([&] { return work.rewritten(u"held"_s); }));
    }

    StandInWork work;
    test::DrivenWorkClock clock;
    std::atomic<qint64> freeBytes{0};
    std::atomic<int> looks{0};
    ReceivedWorkers workers{[this](const ReceivedSchedule::Taken& taken) { return work.rewrite(taken); },
                            [this] {
                                ++looks;
                                return freeBytes.load();
                            }};
};

// A small recording's try, made by the other lane while the quick lane was at work, fails; the
// other lane goes on to a long job, and the quick lane, idle by then, takes the retry when its time
// comes. The driven clock wakes no wait that set no time: a lane left asleep without one is seen.
TEST_F(ReceivedWorkersTest, ARetryIsTakenAtItsTimeByTheLaneThatIsFreeWhileTheOtherIsHeld)
{
    workers.setClock(clock);
    workers.start();
    ASSERT_NO_FATAL_FAILURE(tryInTheOtherLaneBesideALongJob());
    // The quick lane has nothing of its own and sleeps: its only wake-up now is the workers' own.
    ASSERT_TRUE(eventuallyHolds([&] { return clock.waiting(false) == 1; }));

    work.release(u"small"_s);  // its first try ends without keeping it: due again in a second
    ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"long"_s) == 1; })) << "the other lane's long job";
    ASSERT_TRUE(eventuallyHolds([&] { return workers.retries().size() == 1; }));
    EXPECT_EQ(workers.retries()[0].reason, "the disk had no room");
    ASSERT_TRUE(eventuallyHolds([&] { return clock.waiting(false) == 0; })) << "every wait has its time";
    clock.advance(999ms);
    EXPECT_EQ(work.started(u"small"_s), 1) << "not before its time";

    clock.advance(1ms);
    ASSERT_TRUE(eventuallyHolds([&] { return work.rewritten(u"small"_s); })) << "the retry ran at its time";
    EXPECT_EQ(work.started(u"small"_s), 2);
    EXPECT_FALSE(work.rewritten(u"long"_s)) << "while the other lane is still held on its long job";
}

// The same on the system's clock: the retry a second after the failed try runs while the long job is held.
TEST_F(ReceivedWorkersTest, ARetryRunsOnTimeOnTheRealClockWhileTheOtherLaneIsHeld)
{
    workers.start();
    ASSERT_NO_FATAL_FAILURE(tryInTheOtherLaneBesideALongJob());
    const auto failedAt = std::chrono::steady_clock::now();
    work.release(u"small"_s);
    ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"long"_s) == 1; })) << "the other lane's long job";
    // Thirty seconds is only where the test gives up: it runs a second after its failed try.
    ASSERT_TRUE(eventuallyHolds([&] { return work.rewritten(u"small"_s); }));
    RecordProperty("retried_after_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - failedAt)
                                               .count()));
    EXPECT_EQ(work.started(u"small"_s), 2);
    EXPECT_FALSE(work.rewritten(u"long"_s)) << "the long job is still held";
}

// A rewrite that found no room is tried again only once the disk has what it needed: the disk is
// looked at each second, by the driven clock, and nothing is rewritten meanwhile.
TEST_F(ReceivedWorkersTest, ARewriteThatFoundNoRoomIsTriedAgainOnlyOnceTheDiskHasRoom)
{
    workers.setClock(clock);
    workers.start();
    work.noRoomOnFirstTry(u"short"_s, 5'000'000);
    freeBytes = 1'000'000;
    workers.add(sent(u"short"_s, smallUpload));
    ASSERT_TRUE(eventuallyHolds([&] { return workers.retries().size() == 1; }));
    for (int second = 0; second < 10; ++second) {
        const int before = looks;
        clock.advance(ReceivedWorkers::roomLook);
        ASSERT_TRUE(eventuallyHolds([&] { return looks > before; })) << "the disk is looked at each second";
    }
    EXPECT_EQ(work.started(u"short"_s), 1) << "not tried again while the disk stays short";
    freeBytes = 5'000'000;
    clock.advance(ReceivedWorkers::roomLook);
    ASSERT_TRUE(eventuallyHolds([&] { return work.rewritten(u"short"_s); }));
    EXPECT_EQ(work.started(u"short"_s), 2);
}

}  // namespace
}  // namespace corvane::localbackend
