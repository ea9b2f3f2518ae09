// Which received recording each worker rewrites, and when: the schedule alone, then its threads with work that stands in for the media programs, on a clock the
// test drives (which wakes only a wait whose time has come) and on the real one.

#include "local-backend/DrivenWorkClock.h"

#include "share/ReceivedSchedule.h"
#include "share/ReceivedWorkers.h"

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
    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"a0"_s);
    EXPECT_EQ(takenId(schedule.take(Lane::Any, t0)), u"b0"_s) << "the link served least recently first";
    schedule.add(sent(u"ordinary"_s, smallUpload, u"d"_s), t0 + 1s);
    schedule.finish(u"a0"_s);
    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0 + 1s)), u"ordinary"_s)
        << "the next turn, not one for each upload sent before it";
    schedule.finish(u"ordinary"_s);
    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0 + 2s)), u"c0"_s) << "then the link not served yet";
}

TEST(ReceivedSchedule, ALinkWhoseRewritesUsedMoreProcessorTimeWaitsBehindTheOthers)
{
    ReceivedSchedule schedule;
    schedule.add(sent(u"costly"_s, largeUpload, u"flood"_s), t0);
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0)), u"costly"_s);
    schedule.add(sent(u"flood1"_s, largeUpload, u"flood"_s), t0);
    schedule.add(sent(u"other"_s, largeUpload, u"other"_s), t0);
    schedule.finish(u"costly"_s, 190s);
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0 + 190s)), u"other"_s);
    schedule.finish(u"other"_s, 2s);
    schedule.add(sent(u"other2"_s, largeUpload, u"other"_s), t0 + 192s);
    EXPECT_EQ(takenId(schedule.take(Lane::Any, t0 + 192s)), u"other2"_s)
        << "back at once, it starts where the flood stands, as the one served least recently";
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
    ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"c"_s) << "the sender with fewer waiting, among equals";
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0)), u"a"_s);
    schedule.add({u"d"_s, smallUpload, u"other"_s, {}}, t0);
    EXPECT_EQ(schedule.waitingOf(u"link"_s), 3);
    EXPECT_EQ(schedule.waitingOf(u"other"_s), 1);
    EXPECT_EQ(schedule.waitingOf(u"link"_s, u"127.0.0.2"_s), 2);
    EXPECT_EQ(schedule.waitingOf(u"other"_s, u"127.0.0.2"_s), 0);
    EXPECT_EQ(schedule.waitingFrom(u"127.0.0.3"_s), 1);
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
    schedule.add({u"short"_s, smallUpload, u"link"_s, u"127.0.0.2"_s}, t0);
    ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"short"_s);
    schedule.waitForRoom(u"short"_s, t0, 10'000'000, "the disk had no room for its rewrite");
    EXPECT_TRUE(schedule.waitsForRoom());
    // Its arrival is done: waiting for room, it counts for no one's bound.
    EXPECT_EQ(schedule.waitingOf(u"link"_s), 0);
    EXPECT_EQ(schedule.waitingFrom(u"127.0.0.2"_s), 0);
    EXPECT_EQ(schedule.waitingOf(u"link"_s, u"127.0.0.2"_s), 0);
    ASSERT_EQ(schedule.retries().size(), 1u);
    EXPECT_EQ(schedule.retries()[0].roomNeeded, 10'000'000);
    EXPECT_FALSE(schedule.nextFor(Lane::Quick, t0)) << "no time is due: only room";
    EXPECT_FALSE(schedule.take(Lane::Quick, t0 + 1h));
    schedule.roomIs(9'999'999, t0 + 1h);
    EXPECT_FALSE(schedule.take(Lane::Quick, t0 + 1h)) << "still short";
    schedule.roomIs(10'000'000, t0 + 1h);
    EXPECT_FALSE(schedule.waitsForRoom());
    EXPECT_EQ(schedule.waitingOf(u"link"_s), 1) << "ready again, it counts again";
    EXPECT_EQ(schedule.waitingFrom(u"127.0.0.2"_s), 1);
    const std::optional<ReceivedSchedule::Taken> again = schedule.take(Lane::Quick, t0 + 1h);
    ASSERT_EQ(takenId(again), u"short"_s);
    EXPECT_EQ(again->tries, 1);
}

// Within one link the senders take turns as the links do: a sender's recording goes before another
// sender's on the same link once that one's rewrites used more, however many it sent first.
TEST(ReceivedSchedule, WithinALinkASendersRecordingIsNotBehindAnotherSendersCostlyOnes)
{
    ReceivedSchedule schedule;
    for (int i = 0; i < 20; ++i)
        schedule.add({u"costly%1"_s.arg(i), smallUpload, u"link"_s, u"stranger"_s}, t0);
    ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"costly0"_s);
    schedule.finish(u"costly0"_s, 20s);
    schedule.add({u"ordinary"_s, smallUpload, u"link"_s, u"visitor"_s}, t0 + 20s);
    EXPECT_EQ(takenId(schedule.take(Lane::Quick, t0 + 20s)), u"ordinary"_s) << "not behind the 19 others";
    EXPECT_EQ(takenId(schedule.take(Lane::Any, t0 + 20s)), u"costly1"_s) << "the stranger's own go oldest first";
}

// A try under way gives way to a recording whose link, or whose sender on the same link, used at
// least the margin less than the try's own counting what the try used so far; not to its own
// sender's, not to a link that used more, not to one its lane does not take.
TEST(ReceivedSchedule, ATryUnderWayGivesWayOnlyToARecordingBehindItByTheMargin)
{
    const struct {
        const char* name;
        QString link;
        QString sender;
        qint64 bytes;
        std::chrono::milliseconds running;
        bool givesWay;
    } cases[] = {
        {"another link, within the margin", u"other"_s, u"visitor"_s, smallUpload, 999ms, false},
        {"another link, past the margin", u"other"_s, u"visitor"_s, smallUpload, 1000ms, true},
        {"another sender on the link", u"busy"_s, u"visitor"_s, smallUpload, 1500ms, true},
        {"its own sender's", u"busy"_s, u"stranger"_s, smallUpload, 100s, false},
        {"a link that used more", u"costly"_s, u"visitor"_s, smallUpload, 30s, false},
        {"too large for the lane", u"other"_s, u"visitor"_s, largeUpload, 100s, false},
    };
    const std::chrono::seconds margin{1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedSchedule schedule;
        // The link "costly" used 40 s before, and is remembered for it.
        schedule.add({u"before"_s, smallUpload, u"costly"_s, u"someone"_s}, t0);
        ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"before"_s);
        schedule.add({u"held"_s, smallUpload, u"busy"_s, u"stranger"_s}, t0);
        schedule.finish(u"before"_s, 40s);
        ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"held"_s);
        schedule.add({u"next"_s, smallUpload, u"busy"_s, u"stranger"_s}, t0);
        ASSERT_EQ(takenId(schedule.take(Lane::Any, t0)), u"next"_s) << "both lanes at work";
        schedule.add({u"candidate"_s, c.bytes, c.link, c.sender}, t0);
        EXPECT_EQ(takenId(schedule.takeBefore(Lane::Quick, t0, u"held"_s, c.running, margin)),
                  c.givesWay ? u"candidate"_s : QString());
    }
}

// A busy link with recordings waiting all along, and a newcomer that sends in bursts, each as soon as
// its last burst's rewrites are done, and is forgotten between bursts as having nothing waiting: over
// the newcomer's first 15 rewrites, what each link's rewrites used of the processor (as the workers
// charge it) differs by no more than one rewrite's cost.
TEST(TurnsByProcessorTime, ABusyLinkAndABurstyNewcomerShareTheProcessorWithinOneRewrite)
{
    const struct {
        const char* name;
        int burst;
        std::chrono::seconds newcomerCost;
        std::chrono::seconds busyCost;
    } cases[] = {
        {"one at a time, alike", 1, 60s, 60s},
        {"bursts of two", 2, 60s, 60s},
        {"cheap bursts of five", 5, 10s, 60s},
        {"a costly newcomer", 1, 90s, 20s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedSchedule schedule;
        for (int i = 0; i < 400; ++i)
            schedule.add({u"busy%1"_s.arg(i), smallUpload, u"busy"_s, u"stranger"_s}, t0);
        // The busy link was at work alone for a while first.
        for (int i = 0; i < 5; ++i) {
            const QString id = takenId(schedule.take(Lane::Quick, t0));
            ASSERT_TRUE(id.startsWith(u"busy"_s));
            schedule.finish(id, c.busyCost);
        }
        int sent = 0;
        int waiting = 0;
        int done = 0;
        const auto sendBurst = [&] {
            for (int i = 0; i < c.burst; ++i, ++waiting)
                schedule.add({u"new%1"_s.arg(sent++), smallUpload, u"newcomer"_s, u"visitor"_s}, t0);
        };
        sendBurst();
        ReceivedSchedule::Clock::duration newcomerUsed{};
        ReceivedSchedule::Clock::duration busyUsed{};
        int rounds = 0;
        while (done < 15 && rounds++ < 1000) {
            const QString id = takenId(schedule.take(Lane::Quick, t0));
            ASSERT_FALSE(id.isEmpty());
            if (id.startsWith(u"new"_s)) {
                schedule.finish(id, c.newcomerCost);
                newcomerUsed += c.newcomerCost;
                ++done;
                if (--waiting == 0)
                    sendBurst();
            } else {
                schedule.finish(id, c.busyCost);
                busyUsed += c.busyCost;
            }
        }
        ASSERT_EQ(done, 15);
        const auto apart = newcomerUsed > busyUsed ? newcomerUsed - busyUsed : busyUsed - newcomerUsed;
        EXPECT_LE(apart, std::max(c.newcomerCost, c.busyCost))
            << "newcomer " << std::chrono::duration_cast<std::chrono::seconds>(newcomerUsed).count() << " s, busy link "
            << std::chrono::duration_cast<std::chrono::seconds>(busyUsed).count() << " s";
    }
}

// Work that stands in for the media programs: what each try was, and tries the test holds or fails.
class StandInWork {
public:
    ReceivedWorkers::Tried rewrite(const ReceivedSchedule::Taken& taken, WorkTurn& turn)
    {
        return run(taken, turn, m_rewritten);
    }

    // The held try of `id` looks, as a program's would, having used `running`: whether it gave way,
    // told once the work it gave way to is done; false when no look came within 30 s.
    bool look(const QString& id, WorkTurn::Cpu running)
    {
        std::unique_lock lock(m_mutex);
        m_looks.insert(id, running);
        m_lookedAt.remove(id);
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_lookedAt.contains(id); });
        return m_lookedAt.value(id, false);
    }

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
    ReceivedWorkers::Tried run(const ReceivedSchedule::Taken& taken, WorkTurn& turn, QStringList& ended)
    {
        std::unique_lock lock(m_mutex);
        const QString& id = taken.recording.id;
        m_started.append(id);
        m_changed.notify_all();
        for (;;) {
            m_changed.wait(lock, [&] { return !m_held.contains(id) || m_looks.contains(id); });
            if (!m_looks.contains(id))
                break;
            const WorkTurn::Cpu running = m_looks.take(id);
            lock.unlock();
            const bool givesWay = turn.othersFirst(running);
            if (givesWay)
                turn.giveWay();
            lock.lock();
            m_lookedAt.insert(id, givesWay);
            m_changed.notify_all();
        }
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
    QHash<QString, WorkTurn::Cpu> m_looks;
    QHash<QString, bool> m_lookedAt;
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
    ReceivedWorkers workers{[this](const ReceivedSchedule::Taken& taken, WorkTurn& turn) { return work.rewrite(taken, turn); },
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

// Both lanes at work on a stranger's recordings; one through another link comes. The long try's
// program, looking as programs do, goes on while it is within the margin, then gives way: the
// newcomer's try is made on its lane meanwhile, and one more that came through a third link while
// that was at work, before the long try goes on; a try made while another gives way does not give
// way in its turn; the other lane is left alone.
TEST_F(ReceivedWorkersTest, ATryGivesWayToAnotherLinksRecordingAndGoesOnAfterwards)
{
    workers.setClock(clock);
    workers.start();
    for (const QString& id : {u"quick"_s, u"long"_s, u"newcomer"_s})
        work.hold(id);
    workers.add({u"quick"_s, smallUpload, u"busy"_s, u"stranger"_s});
    ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"quick"_s) == 1; }));
    workers.add({u"long"_s, largeUpload, u"busy"_s, u"stranger"_s});
    ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"long"_s) == 1; }));
    workers.add({u"newcomer"_s, smallUpload, u"other"_s, u"visitor"_s});

    EXPECT_FALSE(work.look(u"long"_s, 500ms)) << "within the margin";
    EXPECT_EQ(work.started(u"newcomer"_s), 0);
    std::atomic<bool> gaveWay = false;
    std::thread looking([&] { gaveWay = work.look(u"long"_s, 1500ms); });
    ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"newcomer"_s) == 1; })) << "made while the long one waits";
    EXPECT_FALSE(work.look(u"newcomer"_s, 100s)) << "no second try stopped in one lane";
    workers.add({u"late"_s, smallUpload, u"third"_s, u"visitor"_s});
    work.release(u"newcomer"_s);
    looking.join();
    EXPECT_TRUE(gaveWay);
    EXPECT_TRUE(work.rewritten(u"newcomer"_s));
    EXPECT_TRUE(work.rewritten(u"late"_s)) << "also due before the long one goes on";
    EXPECT_FALSE(work.rewritten(u"long"_s));
    EXPECT_FALSE(work.rewritten(u"quick"_s)) << "the other lane was left alone";

    work.release(u"long"_s);
    ASSERT_TRUE(eventuallyHolds([&] { return work.rewritten(u"long"_s); })) << "it went on";
}

}  // namespace
}  // namespace corvane::localbackend
