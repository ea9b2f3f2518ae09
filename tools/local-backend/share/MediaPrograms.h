#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <set>

#include <sys/types.h>

namespace corvane::localbackend {

// Runs the system's media programs (ffmpeg, ffprobe) on files strangers sent, each one bounded: its
// own process group at a lower priority, an address-space and a CPU-time limit set before it starts,
// a wall-clock deadline, and death with the thread that started it (so with the server). halt() kills
// every group still running and refuses new ones, so a stop never waits for a conversion.
class MediaPrograms {
public:
    struct Limits {
        qint64 memoryBytes = 0;  // address space
        int cpuSeconds = 0;
        int wallSeconds = 0;
    };
    enum class Ending { Done, Failed, Missing, Stopped };

    // Runs `name`, found on PATH, with `arguments` (no shell) and nothing on its standard input;
    // each line of its standard output goes to `line` as it comes, without its newline (a line over
    // 64 KiB is dropped). Its standard error is dropped. Done only when it exits with status 0.
    [[nodiscard]] Ending run(const QString& name, const QStringList& arguments, const Limits& limits,
                             const std::function<void(QByteArrayView)>& line);

    void halt();
    [[nodiscard]] bool halted() const;

private:
    mutable std::mutex m_mutex;
    std::set<pid_t> m_running;  // process groups, each led by a child not yet reaped
    bool m_halted = false;
};

}  // namespace corvane::localbackend
