/*
 * Accepts, times and limits HTTP connections around cpp-httplib's request processing. The
 * accepting thread queues each new socket in m_incoming and wakes the poll thread, which gathers
 * request heads with epoll and passes a connection with a complete head to a worker. The worker
 * reads the body and writes the reply through a Stream, then sends the connection back through
 * m_incoming, either for its next request or to be drained and closed. A connection is thus
 * handled by one thread at a time, and m_mutex guards what the threads share: the queue, the stop
 * flag, the counts by address and the halted listener.
 */
#include "http/Connections.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::localbackend {

namespace {

using Clock = std::chrono::steady_clock;

// Hands each accepted socket straight to process_and_close_socket() on the accepting thread, which only
// parks it with the poll thread.
class InlineQueue : public httplib::TaskQueue {
public:
    // Runs on the accepting thread, so a task must not block: no further connection is accepted
    // until it returns.
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

// Both limits apply to a draining connection; whichever is reached first closes it.
constexpr size_t drainLimit = 1024 * 1024;
constexpr auto drainTime = std::chrono::seconds(2);

// State of the request this worker is handling, for callers that have no connection at hand. The
// pointer refers to a Stream on the worker's stack, so it is set before process_request() and
// cleared right after it.
thread_local size_t* t_bodyBytes = nullptr;
thread_local bool t_replyCloses = false;
thread_local bool t_bodyTooSlow = false;

// A hang-up or error also counts as ready, so that the recv() or send() that follows reports it.
// False means the time ran out or poll() failed. After a signal the wait starts again with the
// full timeout.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, events, 0};
    int result = 0;
    do {
        // poll() takes a negative timeout as waiting forever, so a time already used up becomes 0.
        result = ::poll(&entry, 1, int(std::max<int64_t>(0, timeout.count())));
    } while (result < 0 && errno == EINTR);
    return result > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

// Fractions of a millisecond are dropped: 5 s and 1999 us make 5001 ms.
std::chrono::milliseconds timeoutOf(time_t seconds, time_t microseconds)
{
    return std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

// Waits for the client: at once when it is ready, else with the worker's place given to another meanwhile.
bool waitForClient(int fd, short events, std::chrono::milliseconds timeout)
{
    if (waitFor(fd, events, std::chrono::milliseconds(0)))
        return true;
    const WorkerPool::ClientWait waiting;
    return waitFor(fd, events, timeout);
}

// When the lookup fails, ip and port keep the caller's values. For a family other than IPv4 and
// IPv6, ip becomes empty and port is left as it was.
void addressOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// Bounds the waiting connections by the process's descriptor limit. With a soft limit of 1024 and
// 4096 wanted, 1024 - 256 = 768 remain; a limit of 256 or less leaves 16.
size_t waitingCap(size_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // Leave room for the database, uploads in progress and the workers' own connections.
    const size_t room = limit.rlim_cur > 256 ? size_t(limit.rlim_cur - 256) : 16;
    return std::min(wanted, room);
}

const char* reasonOf(int status)
{
    switch (status) {
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Bad Request";
    }
}

}  // namespace

// What is kept of a socket from one request to the next. It has no lock, so only the thread it was
// last handed to may touch it, and no destructor closes the descriptor: the code that drops a
// connection has to.
struct ConnectionServer::Connection {
    int fd = -1;
    std::string address;  // the client's
    std::string buffer;  // received and not yet consumed
    // Depends on the state: the end of the time for a head, for idling between requests, or for
    // draining.
    Clock::time_point deadline;
    // Orders the connections when too many wait and some have to go.
    Clock::time_point idleSince;
    // Requests started by a worker; above 0 it marks a kept-alive connection for readHead().
    int served = 0;
    // Refused: the reply is out and what the client still sends is read and dropped for a moment, so
    // that closing with unread bytes does not reset the connection before the client reads the reply.
    bool draining = false;
    size_t drained = 0;
};

// A worker's view of one connection for one request: the buffered head first, then the socket with the
// server's read and write timeouts.
class ConnectionServer::Stream : public httplib::Stream {
public:
    // headLength includes the blank line that ends the head, so the first byte after it is body.
    // The Stream keeps references, so connection and server must outlive it.
    Stream(Connection& connection, const ConnectionServer& server, size_t headLength)
        : m_connection(connection), m_server(server), m_headLength(headLength)
    {
    }

    bool is_readable() const override
    {
        // Waiting updates the slow-body window, hence the cast in a method the interface declares
        // const.
        return m_offset < m_connection.buffer.size() || const_cast<Stream*>(this)->awaitClient();
    }

    bool is_writable() const override
    {
        return waitForClient(m_connection.fd, POLLOUT, timeoutOf(m_server.write_timeout_sec_, m_server.write_timeout_usec_));
    }

    // Hands out buffered bytes first and waits for the client only once they are used up. Returns
    // -1 when the wait fails, otherwise what recv() gave, with 0 for the client's end of stream.
    ssize_t read(char* data, size_t size) override
    {
        std::string& buffer = m_connection.buffer;
        if (m_offset >= buffer.size()) {
            buffer.clear();
            m_offset = 0;
            if (!awaitClient())
                return -1;
            // A large read goes straight to the caller without a copy, so none of its bytes stay
            // behind for a later request. A smaller one reads ahead into the buffer, which keeps
            // what the caller did not take.
            if (size >= readChunk) {
                const ssize_t received = ::recv(m_connection.fd, data, size, 0);
                if (received > 0)
                    count(size_t(received));
                return received;
            }
            buffer.resize(readChunk);
            const ssize_t received = ::recv(m_connection.fd, buffer.data(), readChunk, 0);
            // Cuts the buffer back to what arrived; otherwise the filler bytes would be handed out
            // as data.
            buffer.resize(received > 0 ? size_t(received) : 0);
            if (received <= 0)
                return received;
        }
        const size_t taken = std::min(size, buffer.size() - m_offset);
        std::memcpy(data, buffer.data() + m_offset, taken);
        m_offset += taken;
        count(taken);
        return ssize_t(taken);
    }

    ssize_t write(const char* data, size_t size) override
    {
        if (!is_writable())
            return -1;
        // May send less than asked, and the caller gets that count. MSG_NOSIGNAL turns a
        // connection the client closed into an error result instead of a SIGPIPE that would end
        // the process.
        return ::send(m_connection.fd, data, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(m_connection.fd, true, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(m_connection.fd, false, ip, port);
    }

    socket_t socket() const override { return m_connection.fd; }

    // Drops what this request consumed, keeping a pipelined next request.
    void release() { m_connection.buffer.erase(0, std::min(m_offset, m_connection.buffer.size())); }

    // Counted as bytes on the connection, so the framing of a chunked body is included.
    size_t bodyBytes = 0;

private:
    static constexpr size_t readChunk = 16 * 1024;

    // Counts bytes when they are handed out, not when they are received. With a head of 200 bytes,
    // taking 150 leaves bodyBytes at 0, and 100 more make it 250 - 200 = 50. The window also grows
    // by 50, so the head does not help a slow body.
    void count(size_t bytes)
    {
        const size_t before = bodyBytes;
        m_consumed += bytes;
        bodyBytes = m_consumed > m_headLength ? m_consumed - m_headLength : 0;
        m_windowBytes += bodyBytes - before;
    }

    // Waits for what the client sends next (the head is buffered whole: this is its body), within the
    // read timeout. Only the time spent waiting for the client counts against it: once it kept the
    // server waiting slowBodyWait in all and sent less than slowBodyBytes meanwhile, it is cut off.
    bool awaitClient()
    {
        const int fd = m_connection.fd;
        // Data that is already there costs no waiting time and leaves the window as it is.
        if (waitFor(fd, POLLIN, std::chrono::milliseconds(0)))
            return true;
        const WorkerPool::ClientWait waiting;
        const ConnectionServer::Limits& limits = m_server.m_limits;
        const auto timeout = timeoutOf(m_server.read_timeout_sec_, m_server.read_timeout_usec_);
        Clock::duration waited{};
        for (;;) {
            // Sleeps until this call's timeout or the end of the window, whichever is nearer. With
            // a timeout of 5 s and 8 s of a 10 s window used, the slice is 2 s; if enough bytes
            // came in that window, a new one begins and the next slice is the remaining 3 s.
            const auto slice = std::min<Clock::duration>(timeout - waited, limits.slowBodyWait - m_windowWaited);
            const Clock::time_point began = Clock::now();
            // Rounded up, as a remainder below 1 ms would otherwise become a zero timeout and make
            // the loop spin.
            const bool ready = waitFor(fd, POLLIN, std::chrono::ceil<std::chrono::milliseconds>(slice));
            const Clock::duration took = Clock::now() - began;
            // waited belongs to this call, while m_windowWaited lasts across calls, so that many
            // short waits add up.
            waited += took;
            m_windowWaited += took;
            // Judged even when data has just become ready: those bytes are not counted yet, and
            // one late byte does not rescue the body.
            if (m_windowWaited >= limits.slowBodyWait) {
                if (m_windowBytes < limits.slowBodyBytes) {
                    // The read then fails like any other; this flag is what lets a route tell a
                    // slow body from a broken connection.
                    t_bodyTooSlow = true;
                    return false;
                }
                m_windowWaited = {};
                m_windowBytes = 0;
            }
            if (ready)
                return true;
            if (waited >= timeout)
                return false;
        }
    }

    Connection& m_connection;
    const ConnectionServer& m_server;
    size_t m_headLength;
    // Position in the current buffer, back to 0 at each refill, whereas m_consumed grows through
    // the whole request.
    size_t m_offset = 0;
    size_t m_consumed = 0;
    Clock::duration m_windowWaited{};
    size_t m_windowBytes = 0;
};

ConnectionServer::ConnectionServer(Limits limits) : m_limits(limits)
{
    m_limits.waitingConnections = waitingCap(m_limits.waitingConnections);
    new_task_queue = [] { return new InlineQueue; };
    // Idle connections wait in the poll thread, not in the library; this brings the library's own
    // settings in line with the limits. Whole seconds only: 5500 ms becomes 5.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.idleTimeout).count());
    set_keep_alive_max_count(size_t(m_limits.requestsPerConnection));
    // The library calls its logger with the finished reply, which shows here whether it announces
    // a close; the worker reads the flag after process_request(). This takes the base class's one
    // logger, so the caller's log is kept in m_log.
    httplib::Server::set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        t_replyCloses = response.get_header_value("Connection") == "close";
        if (m_log)
            m_log(request, response);
    });
}

// Expects serve() to have returned, since the poll thread uses these descriptors until it is
// joined there.
ConnectionServer::~ConnectionServer()
{
    for (auto& [fd, connection] : m_waiting)
        ::close(fd);
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
}

// Workers and the poll thread read m_log without a lock, so it has to be set before serve().
void ConnectionServer::setRequestLog(httplib::Logger log)
{
    m_log = std::move(log);
}

size_t ConnectionServer::bodyBytesRead()
{
    return t_bodyBytes ? *t_bodyBytes : 0;
}

// Keeps its value until the next request starts on this thread, so it is meaningful only while a
// request is being handled.
bool ConnectionServer::bodyCameTooSlowly()
{
    return t_bodyTooSlow;
}

// Blocks until serving ends. The wake descriptor, the workers and the poll thread must exist
// before the first accept, because process_and_close_socket() relies on them.
bool ConnectionServer::serve()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If only one of the two could be opened, the destructor closes it.
    if (m_epoll < 0 || m_wake < 0)
        return false;
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wakeEvent);
    m_workers = std::make_unique<WorkerPool>(m_limits.workers, m_limits.threads);
    m_poller = std::thread([this] { pollLoop(); });

    // The library listens with a backlog of five; a burst of connections would wait for SYN retries.
    ::listen(svr_sock_, SOMAXCONN);
    const bool served = listen_after_bind();
    {
        const std::lock_guard lock(m_mutex);
        if (m_haltedListener != INVALID_SOCKET)
            ::close(m_haltedListener);
        m_haltedListener = INVALID_SOCKET;
    }

    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex so that no connection is lost between threads: wait() either queued
        // it before this, and the poll thread's last sweep closes it, or sees the flag and closes
        // it itself.
        m_stopping = true;
    }
    const uint64_t one = 1;
    // Wakes the poll thread, which could otherwise sleep for about a second before it sees the
    // flag.
    static_cast<void>(::write(m_wake, &one, sizeof(one)));
    // The poll thread ends first because it puts work into m_workers. Requests still running after
    // that find m_stopping set when they call wait().
    m_poller.join();
    m_workers->shutdown();
    return served;
}

void ConnectionServer::halt()
{
    // Shut down, not closed: a listening loop about to call accept() finds it refused at once, never a
    // reused descriptor.
    const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
    // The exchange lets one caller alone take the listener; a repeated halt() ends here.
    if (listener == INVALID_SOCKET)
        return;
    ::shutdown(listener, SHUT_RDWR);
    const std::lock_guard lock(m_mutex);
    m_haltedListener = listener;
}

// The socket stays open after the return, despite the name: it now belongs to the Connection.
bool ConnectionServer::process_and_close_socket(socket_t sock)
{
    auto connection = std::make_shared<Connection>();
    connection->fd = sock;
    int port = 0;
    // If the address cannot be read it stays empty, and such connections share one count in
    // m_inWorkers.
    addressOf(sock, true, connection->address, port);
    connection->idleSince = Clock::now();
    // Runs from the accept, so a client that connects and sends nothing is dropped after
    // headDeadline, not idleTimeout.
    connection->deadline = connection->idleSince + m_limits.headDeadline;
    wait(std::move(connection));
    return true;
}

// The way into the poll thread for the accepting thread and the workers. They must not touch
// m_waiting, so the connection goes through m_incoming, and the write to m_wake interrupts
// epoll_wait() to have it picked up at once.
void ConnectionServer::wait(std::shared_ptr<Connection> connection)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_incoming.push_back(std::move(connection));
            const uint64_t one = 1;
            static_cast<void>(::write(m_wake, &one, sizeof(one)));
            return;
        }
    }
    ::shutdown(connection->fd, SHUT_RDWR);
    ::close(connection->fd);
}

// Each round takes in new connections, closes surplus ones, waits for events, reads what arrived
// and then deals with passed deadlines. No other thread uses m_waiting while this runs, so it
// needs no lock.
void ConnectionServer::pollLoop()
{
    std::vector<epoll_event> events(64);
    for (;;) {
        std::vector<std::shared_ptr<Connection>> incoming;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            // Taking the whole list at once frees the mutex before checkHead(), which locks it
            // again; a std::mutex cannot be locked twice by one thread.
            incoming.swap(m_incoming);
        }
        for (auto& connection : incoming) {
            epoll_event event{};
            // Level-triggered: bytes that came while a worker had the connection, or were left
            // unread, are reported in the next wait.
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = connection->fd;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->fd, &event) != 0) {
                ::close(connection->fd);
                continue;
            }
            m_waiting.emplace(connection->fd, connection);
            if (!connection->draining)
                checkHead(connection);  // a pipelined request may be buffered already
        }

        // Too many waiting: the longest-idle connections that have sent nothing go first.
        if (m_waiting.size() > m_limits.waitingConnections) {
            // Collected first, since forget() erases from m_waiting and would break the loop over
            // it. Draining connections have an empty buffer too and can be chosen; those in the
            // middle of a head are spared, even if the count then stays above the limit.
            std::vector<std::shared_ptr<Connection>> idle;
            for (const auto& [fd, connection] : m_waiting) {
                if (connection->buffer.empty())
                    idle.push_back(connection);
            }
            std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a->idleSince < b->idleSince; });
            for (const auto& connection : idle) {
                if (m_waiting.size() <= m_limits.waitingConnections)
                    break;
                forget(connection->fd);
            }
        }

        Clock::time_point now = Clock::now();
        auto timeout = std::chrono::milliseconds(1000);
        for (const auto& [fd, connection] : m_waiting)
            timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(connection->deadline - now));
        // The cast above drops fractions, so one millisecond is added to wake after the nearest
        // deadline, not just before it: 12.7 ms left gives 12 + 1 = 13. A deadline already past
        // gives 1.
        const int ready = ::epoll_wait(m_epoll, events.data(), int(events.size()), int(std::max<int64_t>(timeout.count(), 0)) + 1);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == m_wake) {
                uint64_t count = 0;
                // Resets the counter to 0; otherwise the descriptor would stay readable and each
                // wait would return at once.
                static_cast<void>(::read(m_wake, &count, sizeof(count)));
                continue;
            }
            const auto found = m_waiting.find(fd);
            // Passed by value: the connection stays alive during the call even when its map entry
            // is erased.
            if (found != m_waiting.end())
                readHead(found->second);
        }

        now = Clock::now();
        std::vector<std::shared_ptr<Connection>> expired;
        for (const auto& [fd, connection] : m_waiting) {
            if (connection->deadline <= now)
                expired.push_back(connection);
        }
        for (const auto& connection : expired) {
            // A partly sent head gets a 408 instead, and refuse() sets a new deadline for
            // draining. When that passes too, the connection ends in this branch.
            if (connection->buffer.empty() || connection->draining)
                forget(connection->fd);  // idle: closed without a word, as keep-alive allows
            else
                refuse(connection, 408, "the request head took too long");
        }
    }
    for (auto& [fd, connection] : m_waiting) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    m_waiting.clear();
    const std::lock_guard lock(m_mutex);
    // What was queued after the last swap; nothing can follow, as wait() checks m_stopping under
    // this mutex.
    for (auto& connection : m_incoming)
        ::close(connection->fd);
    m_incoming.clear();
}

bool ConnectionServer::readHead(std::shared_ptr<Connection> connection)
{
    const bool wasEmpty = connection->buffer.empty();
    char chunk[16 * 1024];
    for (;;) {
        // MSG_DONTWAIT keeps one client from blocking the thread that serves all the waiting ones.
        const ssize_t received = ::recv(connection->fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        // A result of 0 is the client's end of stream. EAGAIN and EINTR just end the loop, and
        // epoll reports whatever is left.
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            forget(connection->fd);
            return false;
        }
        if (received < 0)
            break;
        if (connection->draining) {
            connection->drained += size_t(received);
            if (connection->drained > drainLimit) {
                forget(connection->fd);
                return false;
            }
            continue;
        }
        connection->buffer.append(chunk, size_t(received));
        // The buffer may hold body bytes as well. checkHead() measures the head alone, so a short
        // head followed by a large body still passes.
        if (connection->buffer.size() > m_limits.headBytes)
            break;  // enough to refuse it
    }
    // The head's deadline of a kept-alive connection runs from the first byte of its next request.
    if (connection->draining)
        return true;
    // Further bytes of the same head do not extend it, and a first request keeps the deadline set
    // at its accept.
    if (wasEmpty && connection->served > 0 && !connection->buffer.empty())
        connection->deadline = Clock::now() + m_limits.headDeadline;
    return checkHead(connection);
}

bool ConnectionServer::checkHead(std::shared_ptr<Connection> connection)
{
    std::string& buffer = connection->buffer;
    // Line breaks between two requests are tolerated, as HTTP/1.1 asks.
    const size_t start = buffer.find_first_not_of("\r\n");
    buffer.erase(0, start == std::string::npos ? buffer.size() : start);
    const size_t end = buffer.find("\r\n\r\n");
    // While the end is missing, everything buffered counts as head, so an endless one is refused
    // as soon as it passes a limit. With the blank line found at 100, the length is 104.
    const size_t headLength = end == std::string::npos ? buffer.size() : end + 4;
    // The closing blank line counts too: a request line with three headers makes 5.
    const auto lines = std::count(buffer.begin(), buffer.begin() + std::ptrdiff_t(std::min(headLength, buffer.size())), '\n');
    if (lines > m_limits.headLines || headLength > m_limits.headBytes) {
        refuse(connection, 431, "the request head is too large");
        return false;
    }
    if (end == std::string::npos)
        return true;

    bool admitted = false;
    {
        const std::lock_guard lock(m_mutex);
        // Creates the count at 0 for an address with no request in the workers.
        int& inWorkers = m_inWorkers[connection->address];
        admitted = inWorkers < m_limits.requestsPerAddress;
        if (admitted)
            ++inWorkers;
    }
    if (!admitted) {
        refuse(connection, 503, "too many requests from this address at once");
        return false;
    }
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->fd, nullptr);
    // Must come before the enqueue: the worker may finish and return the same descriptor through
    // wait() before this thread goes on.
    m_waiting.erase(connection->fd);
    m_workers->enqueue([this, connection, headLength] {
        const auto done = [this, &connection] {
            const std::lock_guard lock(m_mutex);
            // Removing the entry at 0 keeps the map from growing with each address ever seen.
            if (const auto found = m_inWorkers.find(connection->address); found != m_inWorkers.end() && --found->second <= 0)
                m_inWorkers.erase(found);
        };
        Stream stream(*connection, *this, headLength);
        t_bodyBytes = &stream.bodyBytes;
        t_replyCloses = false;
        t_bodyTooSlow = false;
        // Passed to the library so that the reply itself announces the close. With a limit of
        // 1000, this is true for the 1000th request.
        const bool last = ++connection->served >= m_limits.requestsPerConnection;
        bool closed = false;
        // A body a route left unread would be taken for the next request: such a connection closes.
        bool bodyUnknown = false;
        size_t bodyLength = 0;
        const bool ok = process_request(stream, last, closed, [&](httplib::Request& request) {
            // Such a body has no length known in advance to compare with what was read, so the
            // connection closes in any case.
            bodyUnknown = request.has_header("Transfer-Encoding");
            bodyLength = request.get_header_value<uint64_t>("Content-Length");
            if (m_setup)
                m_setup(request);
        });
        t_bodyBytes = nullptr;
        stream.release();
        // Before the connection goes back, or a client's next request could be refused because of
        // its own previous one.
        done();
        // With a Content-Length of 1000 and 400 bytes read, 600 may still arrive and would be
        // parsed as a request head.
        if (!ok || closed || last || t_replyCloses || bodyUnknown || stream.bodyBytes < bodyLength) {
            linger(connection);
            return;
        }
        connection->idleSince = Clock::now();
        // Bytes left in the buffer are the start of a pipelined request, which gets the time of a
        // head rather than that of an idle connection.
        connection->deadline =
            connection->idleSince + (connection->buffer.empty() ? m_limits.idleTimeout : m_limits.headDeadline);
        wait(connection);
    });
    return false;
}

void ConnectionServer::refuse(std::shared_ptr<Connection> connection, int status, const char* reason)
{
    // The reason is inserted without escaping, so it must not contain quotes, backslashes or
    // control characters.
    const std::string body = std::string("{\"message\":\"") + reason + "\"}";
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + ' ' + reasonOf(status)
                              + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                              + std::to_string(body.size()) + (status == 503 ? "\r\nRetry-After: 1" : "")
                              + "\r\nConnection: close\r\n\r\n" + body;
    // Must not block the poll thread. The result is ignored, as the drain deadline ends the
    // connection either way.
    static_cast<void>(::send(connection->fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
    ::shutdown(connection->fd, SHUT_WR);
    if (m_log) {
        httplib::Request request;
        const std::string& head = connection->buffer;
        const size_t space = head.find(' ');
        // Logs the method only if a space follows within the first 17 characters, so that a long
        // run of other bytes is not taken for one.
        if (space != std::string::npos && space <= 16)
            request.method = head.substr(0, space);
        httplib::Response response;
        response.status = status;
        m_log(request, response);
    }
    connection->buffer.clear();
    // Does not close: the connection stays in m_waiting, where readHead() now drops its input
    // until the client ends, drainLimit is passed or the deadline comes.
    connection->draining = true;
    connection->deadline = Clock::now() + drainTime;
}

void ConnectionServer::linger(std::shared_ptr<Connection> connection)
{
    ::shutdown(connection->fd, SHUT_WR);
    // Unread body bytes and any pipelined request are dropped, since no further reply can be sent
    // after the shutdown.
    connection->buffer.clear();
    connection->draining = true;
    connection->deadline = Clock::now() + drainTime;
    wait(std::move(connection));
}

// For the poll thread only. The descriptor leaves epoll before it is closed, as its number may be
// given to a new socket right afterwards. Loops over m_waiting must collect their connections
// first, because the entry is erased here.
void ConnectionServer::forget(int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    m_waiting.erase(fd);
}

}  // namespace corvane::localbackend
