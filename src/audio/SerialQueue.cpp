/*
 * Runs posted tasks one after another on a thread of its own. post() appends to a locked deque and
 * wakes the thread, which loops on State::next() until the queue is stopping and empty. The thread
 * holds its own reference to State, so State outlives a SerialQueue destroyed from inside a task.
 */
#include "audio/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace corvane {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    std::thread::id threadId;
    std::thread thread;

    // Takes the next task, or nothing once stopping and drained.
    std::function<void()> next()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !work.empty(); });
        if (work.empty())
            return {};
        auto task = std::move(work.front());
        work.pop_front();
        return task;
    }
};

SerialQueue::SerialQueue(QString label) : m_label(std::move(label)), m_state(std::make_shared<State>())
{
    std::shared_ptr<State> state = m_state;
    const QByteArray threadName = m_label.right(15).toUtf8();  // the kernel keeps 15 bytes of a thread name
    // Held until threadId is set: the new thread's first next() waits for this mutex, so no task
    // can call isCurrent() before the id is there.
    std::lock_guard lock(state->mutex);
    state->thread = std::thread([state, threadName] {
        pthread_setname_np(pthread_self(), threadName.constData());
        // Each task is destroyed before the next is taken, so whatever it captured is released by
        // the time a later sync() returns.
        while (auto task = state->next())
            task();
    });
    state->threadId = state->thread.get_id();
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (!isCurrent()) {
        m_state->thread.join();
        return;
    }
    // We are inside a task of this very queue: run the rest here, then let the thread end alone.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->work.empty())
                break;
            task = std::move(m_state->work.front());
            m_state->work.pop_front();
        }
        // Runs without the lock, since the task may post() more, which a later pass then picks up.
        task();
    }
    m_state->thread.detach();
}

void SerialQueue::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->work.push_back(std::move(work));
    }
    m_state->wake.notify_one();
}

void SerialQueue::sync()
{
    if (isCurrent())
        return;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    post([&] {
        // Notifying under the lock keeps the waiter from returning and destroying these locals
        // while the task still uses them.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_state->threadId;
}

}  // namespace corvane
