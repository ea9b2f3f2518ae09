#include "audio/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(SerialQueue, RunsWorkInOrderAndSyncWaitsForIt)
{
    SerialQueue queue(u"test.order"_s);
    std::vector<int> seen;  // touched only on the queue until sync returns
    for (int i = 0; i < 100; ++i)
        queue.post([&seen, i] { seen.push_back(i); });
    queue.sync();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, DestructionFinishesQueuedWork)
{
    std::atomic<int> ran = 0;
    {
        SerialQueue queue(u"test.drain"_s);
        for (int i = 0; i < 50; ++i)
            queue.post([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

// The last owner can be released by a task of the queue itself; that must neither wait on itself
// nor lose the work queued behind that task.
TEST(SerialQueue, ReleasedFromItsOwnTaskFinishesWithoutWaitingOnItself)
{
    auto queue = std::make_shared<SerialQueue>(u"test.self"_s);
    std::weak_ptr<SerialQueue> watcher = queue;
    std::promise<void> gate;
    std::promise<bool> releasedOnQueue;
    auto ranAfter = std::make_shared<std::atomic<bool>>(false);

    queue->post([opened = gate.get_future().share()] { opened.wait(); });  // holds the queue until we let go
    queue->post([held = queue, &releasedOnQueue]() mutable {
        const bool onQueue = held->isCurrent();
        held.reset();  // the last reference: the queue is destroyed on its own thread
        releasedOnQueue.set_value(onQueue);
    });
    queue->post([ranAfter] { ranAfter->store(true); });
    queue.reset();
    gate.set_value();

    auto outcome = releasedOnQueue.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the queue waited on itself";
    EXPECT_TRUE(outcome.get());
    EXPECT_TRUE(ranAfter->load()) << "work queued behind the releasing task still runs";
    EXPECT_TRUE(watcher.expired());
}

}  // namespace
}  // namespace corvane
