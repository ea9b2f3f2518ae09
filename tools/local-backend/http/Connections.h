#pragma once

#include "http/WorkerPool.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::localbackend {

// An HTTP server whose workers only ever handle complete request heads. Connections that are idle or
// still sending their request line and headers wait in one poll thread, which enforces the head's
// deadline, line count and size (431); a worker takes a connection once its head has arrived and hands
// it back after the reply when it stays open. So neither idle keep-alive connections nor slow senders
// hold the workers that other clients need. A worker that then waits for its client (a body that comes
// slowly, a reply read slowly) gives its place to another thread meanwhile (WorkerPool); a body whose
// client keeps the server waiting slowBodyWait in all while it sends less than slowBodyBytes is cut
// off (bodyCameTooSlowly(): the routes answer 408), and one address has at most requestsPerAddress
// requests in the workers at once (503 past that).
class ConnectionServer : public httplib::Server {
public:
    struct Limits {
        int workers = 16;
        std::chrono::milliseconds headDeadline{5000};  // from the connection's start or a request's first byte
        std::chrono::milliseconds idleTimeout{5000};   // between two requests of one connection
        size_t headBytes = 64 * 1024;
        int headLines = 256;
        int requestsPerConnection = 1000;
        size_t waitingConnections = 4096;  // beyond this the longest-idle connection is closed
        int threads = 512;  // workers and those waiting for their clients together
        int requestsPerAddress = 64;
        size_t slowBodyBytes = 16 * 1024;
        std::chrono::milliseconds slowBodyWait{10'000};
    };

    explicit ConnectionServer(Limits limits);
    ~ConnectionServer() override;
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Serves until halt(); every waiting connection is closed and the workers finish their requests.
    bool serve();
    // Ends serve() from any thread, also one that calls it before serve() has started listening
    // (httplib::Server::stop() does nothing then, and serving would never end).
    void halt();

    // Called for each request with its parsed head, before routing; it may change the request.
    void setRequestSetup(std::function<void(httplib::Request&)> setup) { m_setup = std::move(setup); }
    // The request log; a reply refused while its head was still arriving is logged with an empty path.
    void setRequestLog(httplib::Logger log);

    // Bytes of the current request's body read so far on this worker's connection (0 outside a request).
    [[nodiscard]] static size_t bodyBytesRead();
    // Whether the current request's body was cut off for coming too slowly.
    [[nodiscard]] static bool bodyCameTooSlowly();

private:
    struct Connection;
    class Stream;

    bool process_and_close_socket(socket_t sock) override;

    void wait(std::shared_ptr<Connection> connection);
    void pollLoop();
    // Reads what has arrived; false when the connection was closed or handed to a worker.
    bool readHead(std::shared_ptr<Connection> connection);
    // Looks at the buffered head: hands a complete one to a worker, refuses one past its limits.
    bool checkHead(std::shared_ptr<Connection> connection);
    void refuse(std::shared_ptr<Connection> connection, int status, const char* reason);
    void forget(int fd);
    // Ends a connection from a worker: the reply is out, and what the client still sends is dropped
    // for a moment so that the close does not reset the connection before the reply is read.
    void linger(std::shared_ptr<Connection> connection);

    Limits m_limits;
    std::function<void(httplib::Request&)> m_setup;
    httplib::Logger m_log;
    std::unique_ptr<WorkerPool> m_workers;
    int m_epoll = -1;
    int m_wake = -1;
    socket_t m_haltedListener = INVALID_SOCKET;  // shut down by halt(), closed once serving ended
    std::thread m_poller;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::vector<std::shared_ptr<Connection>> m_incoming;
    std::unordered_map<int, std::shared_ptr<Connection>> m_waiting;  // owned by the poll thread
    std::unordered_map<std::string, int> m_inWorkers;  // requests by address, under m_mutex
};

}  // namespace corvane::localbackend
