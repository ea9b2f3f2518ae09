#pragma once

#include "capture/MediaToolkit.h"
#include "foundation/Locked.h"
#include "foundation/Result.h"

#include <QList>
#include <QRect>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

class Clock;

// Takes pictures of the screen on its own thread and its own X connection, at a steady rate: a
// rectangle of the root window, or one window (a window that changes size is fitted into the size it
// had at the start). Each picture is scaled to the output size as YUV 4:2:0, with the pointer drawn in
// when asked and the listed windows of ours taken out as if unmapped (X11OwnWindows), over the desktop's
// background as it was read once for the recording and again when the desktop changed it
// (X11RootBackground). A lost connection or a closed window ends the grabbing and is reported once
// through onFailure (on the grab thread).
class ScreenGrabber {
public:
    struct Target {
        std::uint64_t window = 0;  // 0: the root window
        QRect region;              // root pixels; ignored for a window
        QSize outputSize;          // even
        int framesPerSecond = 30;
        bool showsCursor = false;
        QList<std::uint64_t> leaveOut;  // own windows taken out of a root picture
    };
    struct Callbacks {
        std::function<void(media::Frame picture, std::uint64_t capturedAt)> onFrame;
        std::function<void(const Error& error)> onFailure;
    };

    // Opens the connection and checks the target; the grab thread runs from here until destruction.
    // A window that does not exist fails with NotFound.
    [[nodiscard]] static Result<std::unique_ptr<ScreenGrabber>> start(const Target& target, Clock& clock,
                                                                       Callbacks callbacks);
    ~ScreenGrabber();  // stops the thread and closes the connection
    // Asks the grab thread to end after the picture it may be taking, so that a destructor called a
    // moment later finds it ended. Any thread.
    void requestStop();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    void setLeaveOut(QList<std::uint64_t> windows);
    [[nodiscard]] bool isRunning() const { return !m_ended.load(); }
    [[nodiscard]] std::int64_t framesGrabbed() const { return m_framesGrabbed.load(); }
    [[nodiscard]] std::int64_t framesSkipped() const { return m_framesSkipped.load(); }
    // How many times a recording of the root read the desktop's background beneath windows of ours.
    [[nodiscard]] int backgroundReads() const { return m_backgroundReads.load(); }

    // The size a window has now, in pixels; none when it does not exist.
    [[nodiscard]] static std::optional<QSize> windowSize(std::uint64_t window);

private:
    struct Connection;
    ScreenGrabber(std::unique_ptr<Connection> connection, Target target, Clock& clock, Callbacks callbacks);
    void run();
    [[nodiscard]] bool grabOnce();
    void end(const Error& error);

    std::unique_ptr<Connection> m_connection;  // touched only on the grab thread once it runs; it closes it
    Target m_target;
    Clock& m_clock;
    Callbacks m_callbacks;
    Locked<QList<std::uint64_t>> m_leaveOut;
    std::atomic<bool> m_stopping{false};
    std::mutex m_wakeMutex;  // wakes the wait between pictures when a stop is asked
    std::condition_variable m_wake;
    std::atomic<bool> m_ended{false};
    std::atomic<std::int64_t> m_framesGrabbed{0};
    std::atomic<std::int64_t> m_framesSkipped{0};
    std::atomic<int> m_backgroundReads{0};
    std::thread m_thread;
};

}  // namespace corvane
