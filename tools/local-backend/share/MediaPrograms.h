#pragma once

#include "share/WorkTurn.h"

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
//
// A program run on a thread in a WorkTurn (InTurn) is charged to it: the processor time the kernel
// reports for it at its end (its own and that of anything it waited for), and, while it runs, what
// its process used so far, with which the turn is asked every quarter second whether other work comes
// first. Then the program's group is stopped (SIGSTOP) while that work runs on this thread, and goes
// on (SIGCONT) afterwards, its wall-clock deadline moved by the time it stood still; its processor
// time limit needs no change, as a stopped program uses none.
class MediaPrograms {
public:
    struct Limits {
        qint64 memoryBytes = 0;  // address space
        int cpuSeconds = 0;
        int wallSeconds = 0;
    };
    enum class Ending {
        Done,     // exited with status 0
        Failed,   // any other end: the file's own fault, or the limits'
        Missing,  // not installed
        Stopped,  // by halt()
        NoRoom,   // it said a write failed for want of room (ENOSPC, EDQUOT), whatever its status
    };

    // Runs `name`, found on PATH, with `arguments` (no shell), nothing on its standard input and the
    // C locale's messages; each line of its standard output goes to `line` as it comes, without its
    // newline (a line over 64 KiB is dropped). Its standard error is read only for a full disk.
    [[nodiscard]] Ending run(const QString& name, const QStringList& arguments, const Limits& limits,
                             const std::function<void(QByteArrayView)>& line);

    void halt();
    [[nodiscard]] bool halted() const;

    // The programs this thread runs while it lives belong to `turn`.
    class InTurn {
    public:
        explicit InTurn(WorkTurn& turn);
        ~InTurn();
        InTurn(const InTurn&) = delete;
        InTurn& operator=(const InTurn&) = delete;

    private:
        WorkTurn* m_previous;
    };

private:
    mutable std::mutex m_mutex;
    std::set<pid_t> m_running;  // process groups, each led by a child not yet reaped
    bool m_halted = false;
};

}  // namespace corvane::localbackend
