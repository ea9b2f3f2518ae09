/*
 * Drives timers and coroutines from a manual clock that each test moves by hand, so delays of
 * seconds pass without waiting; one test reads the real system clock instead. The coroutine tests
 * start a task, move the clock and look at what the task stored in a local variable. Where a
 * network request takes part, the test also runs the event loop through qWaitFor, since socket and
 * reply events are delivered there. The coroutine lambdas capture locals by reference, so both
 * closure and locals have to outlive the task.
 */
#include "foundation/Async.h"
#include "foundation/Clock.h"

#include "support/Async.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace corvane;

TEST(ManualClock, FiresDueTimersInDeadlineOrderAtTheirDeadline)
{
    ManualClock clock;
    const std::uint64_t start = clock.uptimeNanoseconds();
    std::vector<std::pair<int, std::uint64_t>> fired;
    clock.schedule(300ms, nullptr, [&] { fired.emplace_back(3, clock.uptimeNanoseconds() - start); });
    // The nested timer counts from the clock's reading inside this callback. At 100 ms it asks for
    // another 100 ms, so it falls due at 200 ms, still within the single 250 ms advance below.
    clock.schedule(100ms, nullptr, [&] {
        fired.emplace_back(1, clock.uptimeNanoseconds() - start);
        clock.schedule(100ms, nullptr, [&] { fired.emplace_back(2, clock.uptimeNanoseconds() - start); });
    });
    const auto cancelled = clock.schedule(150ms, nullptr, [&] { fired.emplace_back(-1, 0); });
    clock.cancel(cancelled);
    {
        QObject context;
        clock.schedule(50ms, &context, [&] { fired.emplace_back(-2, 0); });
    }  // its context is gone: never fires

    clock.advance(250ms);
    EXPECT_EQ(fired, (std::vector<std::pair<int, std::uint64_t>>{{1, 100'000'000}, {2, 200'000'000}}));
    EXPECT_EQ(clock.uptimeNanoseconds() - start, 250'000'000u);
    // This brings the clock to exactly 300 ms, which shows that a timer fires when its deadline is
    // reached, not only once it is passed.
    clock.advance(50ms);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, SuspendMovesContinuousAndWallTimeButNotUptime)
{
    ManualClock clock;
    const auto uptime = clock.uptimeNanoseconds();
    const auto continuous = clock.continuousNanoseconds();
    const QDateTime wall = clock.now();
    clock.suspend(10s);
    EXPECT_EQ(clock.uptimeNanoseconds(), uptime);
    EXPECT_EQ(clock.continuousNanoseconds() - continuous, 10'000'000'000u);
    EXPECT_EQ(wall.secsTo(clock.now()), 10);
}

TEST(SystemClock, ReadsTheKernelClocks)
{
    Clock& clock = Clock::system();
    const auto first = clock.uptimeNanoseconds();
    // Two readings close together may be equal, so the check allows equality.
    EXPECT_GE(clock.uptimeNanoseconds(), first);
    EXPECT_GE(clock.continuousNanoseconds(), first);  // boot time includes everything uptime counts
    EXPECT_LE(std::abs(clock.now().secsTo(QDateTime::currentDateTimeUtc())), 1);
}

TEST(Async, SleepResumesOnlyOnceTheClockPassesTheDelay)
{
    ManualClock clock;
    bool woke = false;
    const auto sleeperBody = [&]() -> QCoro::Task<> {
        co_await sleepFor(clock, 2s);
        woke = true;
    };
    auto sleeper = sleeperBody();  // the closure must outlive the coroutine that uses its captures
    // 1999 ms leaves the sleeper 1 ms short; the next step lands exactly on 2 s and resumes it
    // inside advance, with no event loop involved.
    clock.advance(1999ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(woke);
}

namespace {

// A server that accepts connections and never answers, so requests hang until someone aborts them.
class SilentServer {
public:
    SilentServer()
    {
        // Port 0 lets the system choose a free port, which url() then reads back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                ++m_connections, socket->setParent(&m_server);
        });
    }
    [[nodiscard]] QUrl url() const { return QUrl(u"http://127.0.0.1:%1/slow"_s.arg(m_server.serverPort())); }
    [[nodiscard]] int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// The reply is read after the wait, so the caller must keep it alive until this task ends.
QCoro::Task<QNetworkReply::NetworkError> awaitReply(QNetworkReply* reply)
{
    co_await reply;
    co_return reply->error();
}

}  // namespace

TEST(Async, DeadlineWinningAbortsTheLosersRequest)
{
    ManualClock clock;
    SilentServer server;
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(server.url()));
    // Empty means the race is still undecided; false means the deadline came first.
    std::optional<bool> finished;
    const auto raceBody = [&]() -> QCoro::Task<> { finished = co_await finishedBefore(clock, 5s, reply); };
    auto race = raceBody();
    // The deadline must strike a request that is already under way, so the clock stays still until
    // the server has seen the connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() == 1; }, 5000));
    EXPECT_FALSE(finished.has_value());
    clock.advance(5s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.has_value(); }, 5000));
    EXPECT_FALSE(*finished);
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    reply->deleteLater();
}

TEST(Async, RaceCancelsTheLoserWhenTheDeadlineWins)
{
    ManualClock clock;
    SilentServer server;
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(server.url()));
    // The outer optional tells whether the race has returned, the inner one whether the task
    // delivered a result before the deadline.
    std::optional<std::optional<QNetworkReply::NetworkError>> outcome;
    const auto raceBody = [&]() -> QCoro::Task<> {
        outcome = co_await raceWithDeadline<QNetworkReply::NetworkError>(clock, 1500ms, awaitReply(reply),
                                                                         [reply] { reply->abort(); });
    };
    auto race = raceBody();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() == 1; }, 5000));
    clock.advance(1500ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
    EXPECT_FALSE(outcome->has_value());  // the deadline decided
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    reply->deleteLater();
}

TEST(Async, RaceKeepsTheResultWhenTheTaskWins)
{
    ManualClock clock;
    auto quick = [&]() -> QCoro::Task<int> {
        co_await sleepFor(clock, 100ms);
        co_return 7;
    };
    bool cancelled = false;
    std::optional<std::optional<int>> outcome;
    const auto raceBody = [&]() -> QCoro::Task<> {
        outcome = co_await raceWithDeadline<int>(clock, 1s, quick(), [&] { cancelled = true; });
    };
    auto race = raceBody();
    // Both timers sit on the same clock: the task's at 100 ms and the deadline's at 1 s. Advancing
    // 100 ms completes only the task, and the outcome is there as soon as advance returns.
    clock.advance(100ms);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(**outcome, 7);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the deadline timer was stopped
}
