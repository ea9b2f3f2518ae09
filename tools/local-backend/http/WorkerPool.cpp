/*
 * Runs queued tasks on threads that are started on demand. m_mutex guards the queue, the counters
 * and the thread list, and is released while a task runs. dispatch() is called wherever a task may
 * have become startable: on enqueue, when a worker takes or ends a task, and when a ClientWait
 * begins.
 */
#include "http/WorkerPool.h"

#include <algorithm>
#include <utility>

namespace corvane::localbackend {

namespace {

thread_local WorkerPool* t_pool = nullptr;

}  // namespace

WorkerPool::WorkerPool(int working, int most) : m_working(working), m_most(std::max(working, most)) {}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> task)
{
    const std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    dispatch();
}

void WorkerPool::dispatch()
{
    if (m_tasks.empty() || m_busy >= m_working)
        return;
    // A woken thread that finds more hands on to the next (work()), so one is enough here.
    if (m_idle > 0)
        m_ready.notify_one();
    else if (!m_stopping && int(m_threads.size()) < m_most)
        m_threads.emplace_back([this] { work(); });
}

void WorkerPool::work()
{
    t_pool = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_ready.wait(lock, [this] { return (m_stopping && m_tasks.empty()) || (!m_tasks.empty() && m_busy < m_working); });
        --m_idle;
        if (m_tasks.empty())
            break;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        ++m_busy;
        dispatch();
        lock.unlock();
        task();
        // Destroys what the task captured before the lock is taken again, so no destructor of it
        // runs under the lock.
        task = nullptr;
        lock.lock();
        --m_busy;
        dispatch();
    }
}

void WorkerPool::shutdown()
{
    for (;;) {
        std::vector<std::thread> threads;
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
            // Taken out of the pool so that join() runs without the lock, which the workers need
            // to finish.
            threads.swap(m_threads);
        }
        if (threads.empty())
            return;
        m_ready.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }
}

int WorkerPool::threads()
{
    const std::lock_guard lock(m_mutex);
    return int(m_threads.size());
}

WorkerPool::ClientWait::ClientWait() : m_pool(t_pool)
{
    // Null on a thread outside the pool, where the wait changes no count.
    if (!m_pool)
        return;
    const std::lock_guard lock(m_pool->m_mutex);
    --m_pool->m_busy;
    m_pool->dispatch();
}

WorkerPool::ClientWait::~ClientWait()
{
    if (!m_pool)
        return;
    // Back at work at once, whoever else works meanwhile: it holds nothing that those wait for.
    const std::lock_guard lock(m_pool->m_mutex);
    // m_busy may pass m_working here: with 4 allowed and 4 busy, one waits (3), another starts
    // (4), the first returns (5), and no task starts until the count is below 4.
    ++m_pool->m_busy;
}

}  // namespace corvane::localbackend
