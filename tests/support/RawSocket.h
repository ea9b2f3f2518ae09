#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::test {

// A plain TCP connection to 127.0.0.1 for tests that must send what no HTTP client would: unknown
// methods, oversized heads, bodies that never come, heads sent a line at a time.
class RawSocket {
public:
    // `from`: the loopback address it connects from (127.0.0.1 when empty).
    explicit RawSocket(uint16_t port, const std::string& from = {});
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    [[nodiscard]] bool isConnected() const { return m_fd >= 0; }

    // Sends all of `bytes`; false once the peer has closed or reset the connection.
    bool send(std::string_view bytes);
    // Reads until the peer closes the connection or `timeout` passes; everything that arrived.
    std::string readUntilClosed(std::chrono::milliseconds timeout);
    // Reads one reply head and returns its status, or 0 when none came within `timeout`.
    int readStatus(std::chrono::milliseconds timeout);
    // The head that readStatus() read last, without its final empty line.
    [[nodiscard]] const std::string& lastHead() const { return m_head; }
    // True when the peer closed the connection within `timeout` (anything it sent is discarded).
    bool waitForClose(std::chrono::milliseconds timeout);

    // What arrived so far and was not taken by readStatus() (the reply's body, for one).
    [[nodiscard]] const std::string& received() const { return m_received; }

private:
    // Waits for data up to `deadline`; false on close, error or timeout.
    bool receiveMore(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
    std::string m_head;
};

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), or -1.
[[nodiscard]] long processMemoryKb(long long pid, const char* field);

}  // namespace corvane::test
