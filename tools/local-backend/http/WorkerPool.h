#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::localbackend {

// The threads that handle requests. At most `working` of them take new requests at a time, but one
// that waits for its client (a body that comes slowly, a reply read slowly: ClientWait) is not
// counted while it waits, and another thread, started when none is free, takes the next request
// meanwhile, up to `most` threads in all. So a slow client holds a thread of its own, never one of
// those that others' requests need. Threads once started stay until shutdown.
class WorkerPool {
public:
    WorkerPool(int working, int most);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> task);
    // The tasks queued are done, then every thread ends.
    void shutdown();

    // Around a wait of this thread for the client of the request it handles.
    class ClientWait {
    public:
        ClientWait();
        ~ClientWait();
        ClientWait(const ClientWait&) = delete;
        ClientWait& operator=(const ClientWait&) = delete;

    private:
        WorkerPool* m_pool;
    };

    // How many threads the pool has started so far.
    [[nodiscard]] int threads();

private:
    void work();
    // With the lock held: a thread for what is queued, woken or started, while the working ones leave room.
    void dispatch();

    const int m_working;
    const int m_most;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    int m_busy = 0;  // in a task and not waiting for its client
    int m_idle = 0;  // waiting for a task
    bool m_stopping = false;
};

}  // namespace corvane::localbackend
