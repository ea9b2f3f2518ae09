/*
 * Drives one blocking TCP connection to loopback by hand, with a deadline on each wait for data.
 * The reading methods all loop on receiveMore(), which appends to a single buffer, so bytes that
 * arrive behind a reply head stay there for the next call. Without a connection the descriptor is
 * -1, and sending and reading fail at once. A separate helper reads a process's memory figures
 * from /proc.
 */
#include "RawSocket.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <cstdlib>

namespace corvane::test {

RawSocket::RawSocket(uint16_t port, const std::string& from)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    if (!from.empty()) {
        // The port stays 0, so the kernel picks a free one.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1
            || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawSocket::~RawSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawSocket::send(std::string_view bytes)
{
    while (m_fd >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program. A short write goes round again with the rest.
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(size_t(sent));
    }
    return m_fd >= 0;
}

bool RawSocket::receiveMore(std::chrono::steady_clock::time_point deadline)
{
    if (m_fd < 0 || m_closed)
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll() takes a negative timeout as no limit, so a passed deadline has to end here. The cast
    // drops fractions: 0.9 ms left counts as 0.
    if (left.count() <= 0)
        return false;
    pollfd entry{m_fd, POLLIN, 0};
    if (::poll(&entry, 1, int(left.count())) <= 0)
        return false;
    char chunk[16 * 1024];
    const ssize_t received = ::recv(m_fd, chunk, sizeof(chunk), 0);
    if (received <= 0) {
        m_closed = true;
        return false;
    }
    m_received.append(chunk, size_t(received));
    return true;
}

std::string RawSocket::readUntilClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (receiveMore(deadline)) {
    }
    return std::exchange(m_received, {});
}

int RawSocket::readStatus(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t end = std::string::npos;
    // The buffer is searched before any wait, so a head that came in with an earlier reply is
    // found at once.
    while ((end = m_received.find("\r\n\r\n")) == std::string::npos) {
        if (!receiveMore(deadline))
            return 0;
    }
    m_head = m_received.substr(0, end);
    m_received.erase(0, end + 4);
    const std::string& head = m_head;
    // "HTTP/1.1 431 Request Header Fields Too Large"
    const size_t space = head.find(' ');
    // In the example the space is at index 8, and atoi() reads from index 9 to the next space:
    // 431.
    if (head.rfind("HTTP/1.", 0) != 0 || space == std::string::npos)
        return 0;
    return std::atoi(head.c_str() + space + 1);
}

bool RawSocket::waitForClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (receiveMore(deadline))
        m_received.clear();
    return m_closed;
}

long processMemoryKb(long long pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ':';
    for (std::string line; std::getline(status, line);) {
        // The colon makes the whole name match. From "VmRSS:   1234 kB" atol() skips the blanks
        // and stops before the unit, giving 1234.
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

}  // namespace corvane::test
