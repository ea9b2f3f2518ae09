// Which received recording each worker takes, when, and which ones land as they were sent: the
// schedule alone, then its threads with work that stands in for the media programs, on a clock the
// test drives (which wakes only a wait whose time has come) and on the real one.

#include "local-backend/DrivenWorkClock.h"

#include "share/ReceivedSchedule.h"
#include "share/ReceivedWorkers.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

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

TEST(ReceivedSchedule, WhatNoLaneTakesUpLandsAsSentAtItsOwnTimeWhateverCameBeforeIt)
{
    ReceivedSchedule schedule;
    for (int i = 0; i < 40; ++i)
        schedule.add(sent(u"flood%1"_s.arg(i), smallUpload), t0);
    // Both lanes at work on the flood's first, for longer than anyone waits.
    ASSERT_EQ(takenId(schedule.take(Lane::Quick, t0)), u"flood0"_s);
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0)), u"flood1"_s);
    // Sent through the same link two seconds later: no turn of a lane would come for it in time.
    schedule.add(sent(u"ordinary"_s, smallUpload), t0 + 2s);
    const Time due = t0 + 2s + ReceivedSchedule::defaultArrivalWait;

    EXPECT_EQ(schedule.nextArrival(t0 + 2s), t0 + ReceivedSchedule::defaultArrivalWait);
    EXPECT_FALSE(schedule.takeArrival(t0 + ReceivedSchedule::defaultArrivalWait - 1ns));
    QStringList landed;
    for (std::optional<ReceivedSchedule::Taken> taken; (taken = schedule.takeArrival(due - 1ns));) {
        EXPECT_TRUE(taken->asSent);
        landed.append(taken->recording.id);
        schedule.finish(taken->recording.id);
    }
    EXPECT_EQ(landed.size(), 38) << "the flood that waited lands as sent, the two at work do not";
    EXPECT_FALSE(landed.contains(u"ordinary"_s)) << "not before its own wait has passed";
    EXPECT_EQ(schedule.nextArrival(due - 1ns), due);
    EXPECT_FALSE(schedule.take(Lane::Quick, due)) << "once its wait is over, no lane takes it";
    const std::optional<ReceivedSchedule::Taken> ordinary = schedule.takeArrival(due);
    ASSERT_EQ(takenId(ordinary), u"ordinary"_s) << "at its own time, after the 40 sent before it";
    EXPECT_TRUE(ordinary->asSent);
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

TEST(ReceivedSchedule, ARetryIsDueAfterItsWaitForWhicheverLaneIsFreeAndLandsAsSentWhenNone)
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

    // Tried again and not kept; this time no lane is free for it within the arrival wait.
    EXPECT_EQ(schedule.retryLater(u"small"_s, t0 + 1s, "database is locked"), 2s);
    EXPECT_FALSE(schedule.take(Lane::Any, t0 + 2s)) << "not before its time";
    schedule.add(sent(u"large"_s, largeUpload), t0 + 2s);
    ASSERT_EQ(takenId(schedule.take(Lane::Any, t0 + 2s)), u"large"_s);
    EXPECT_EQ(schedule.nextArrival(t0 + 2s), t0 + 3s + ReceivedSchedule::defaultArrivalWait);
    const std::optional<ReceivedSchedule::Taken> landed =
        schedule.takeArrival(t0 + 3s + ReceivedSchedule::defaultArrivalWait);
    ASSERT_EQ(takenId(landed), u"small"_s);
    EXPECT_TRUE(landed->asSent);
    // Landing it as sent failed too (the database): it is tried again the same way, never by a lane.
    const Time failed = t0 + 8s;
    const auto wait = schedule.retryLater(u"small"_s, failed, "database or disk is full");
    EXPECT_TRUE(schedule.retries()[0].asSent);
    schedule.finish(u"held"_s);
    EXPECT_FALSE(schedule.take(Lane::Quick, failed + wait));
    EXPECT_EQ(schedule.nextArrival(failed), failed + wait);
    EXPECT_EQ(takenId(schedule.takeArrival(failed + wait)), u"small"_s);
}

TEST(ReceivedSchedule, ARecordingToLandAsSentIsForTheArrivalsAtOnceAndOnlyOnce)
{
    ReceivedSchedule schedule;
    schedule.add(sent(u"kept"_s, smallUpload), t0, true);
    schedule.add(sent(u"kept"_s, smallUpload), t0 + 1s);  // added twice (a restart's scan and the page): one entry
    EXPECT_FALSE(schedule.take(Lane::Quick, t0));
    EXPECT_FALSE(schedule.take(Lane::Any, t0));
    EXPECT_EQ(takenId(schedule.takeArrival(t0)), u"kept"_s);
    EXPECT_FALSE(schedule.takeArrival(t0 + 1h)) << "taken once";
}

// Work that stands in for the media programs: what each try was, and tries the test holds or fails.
class StandInWork {
public:
    ReceivedWorkers::Tried improve(const ReceivedSchedule::Taken& taken) { return run(taken, m_improved); }
    ReceivedWorkers::Tried landAsSent(const ReceivedSchedule::Taken& taken) { return run(taken, m_landed); }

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
    // The tries of `id` begun so far, and those ended by improving it or landing it as sent.
    int started(const QString& id)
    {
        const std::lock_guard lock(m_mutex);
        return int(m_started.count(id));
    }
    bool improved(const QString& id)
    {
        const std::lock_guard lock(m_mutex);
        return m_improved.contains(id);
    }
    QStringList landed()
    {
        const std::lock_guard lock(m_mutex);
        return m_landed;
    }

private:
    ReceivedWorkers::Tried run(const ReceivedSchedule::Taken& taken, QStringList& ended)
    {
        std::unique_lock lock(m_mutex);
        const QString& id = taken.recording.id;
        m_started.append(id);
        m_changed.wait(lock, [&] { return !m_held.contains(id); });
        if (taken.tries == 0 && m_failing.contains(id))
            return {ReceivedWorkers::Outcome::Later, "the disk had no room"};
        ended.append(id);
        return {};
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QSet<QString> m_held;
    QSet<QString> m_failing;
    QStringList m_started;
    QStringList m_improved;
    QStringList m_landed;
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
        ASSERT_TRUE(eventuallyHolds([&] { return work.improved(u"held"_s); }));
    }

    StandInWork work;
    test::DrivenWorkClock clock;
    ReceivedWorkers workers{[this](const ReceivedSchedule::Taken& taken) { return work.improve(taken); },
                            [this](const ReceivedSchedule::Taken& taken) { return work.landAsSent(taken); },
                            ReceivedSchedule::defaultArrivalWait};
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
    ASSERT_TRUE(eventuallyHolds([&] { return work.improved(u"small"_s); })) << "the retry ran at its time";
    EXPECT_EQ(work.started(u"small"_s), 2);
    EXPECT_FALSE(work.improved(u"long"_s)) << "while the other lane is still held on its long job";
    EXPECT_TRUE(work.landed().isEmpty());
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
    ASSERT_TRUE(eventuallyHolds([&] { return work.improved(u"small"_s); }));
    RecordProperty("retried_after_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - failedAt)
                                               .count()));
    EXPECT_EQ(work.started(u"small"_s), 2);
    EXPECT_FALSE(work.improved(u"long"_s)) << "the long job is still held";
    EXPECT_TRUE(work.landed().isEmpty()) << "taken by a lane, not left to land as sent";
}

// Both lanes held on a flood's first uploads: what waits behind them lands as it was sent when its
// own wait ends, by the driven clock, and not before.
TEST_F(ReceivedWorkersTest, WhatNoLaneIsFreeForLandsAsSentWhenItsOwnWaitEnds)
{
    workers.setClock(clock);
    workers.start();
    work.hold(u"flood0"_s);
    work.hold(u"flood1"_s);
    workers.add(sent(u"flood0"_s, smallUpload));
    ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"flood0"_s) == 1; }));
    workers.add(sent(u"flood1"_s, smallUpload));
    ASSERT_TRUE(eventuallyHolds([&] { return work.started(u"flood1"_s) == 1; }));
    for (int i = 2; i < 40; ++i)
        workers.add(sent(u"flood%1"_s.arg(i), smallUpload));
    clock.advance(2s);
    workers.add(sent(u"ordinary"_s, largeUpload, u"other"_s));

    clock.advance(3s);  // the flood's wait is over
    ASSERT_TRUE(eventuallyHolds([&] { return work.landed().size() == 38; }));
    EXPECT_FALSE(work.landed().contains(u"ordinary"_s));
    ASSERT_TRUE(eventuallyHolds([&] { return clock.waiting(true) >= 1; }));
    clock.advance(2s - 1ns);
    QThread::msleep(50);
    EXPECT_FALSE(work.landed().contains(u"ordinary"_s)) << "not before its own wait is over";
    clock.advance(1ns);
    ASSERT_TRUE(eventuallyHolds([&] { return work.landed().contains(u"ordinary"_s); }));
    EXPECT_EQ(work.started(u"flood0"_s) + work.started(u"flood1"_s), 2) << "both lanes still held";
    EXPECT_FALSE(work.improved(u"ordinary"_s));
}

}  // namespace
}  // namespace corvane::localbackend
