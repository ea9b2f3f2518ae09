#pragma once

#include <QString>

#include <chrono>

namespace corvane {

// A process held through its descriptor (a pidfd) from the moment it is made: as long as the process has
// not ended, its pid names no other, so what /proc says of that pid is said of it, and a signal sent
// through the descriptor reaches it or nothing. Without pidfds (before Linux 5.3) only the pid is known.
class HeldProcess {
public:
    explicit HeldProcess(qint64 pid);
    ~HeldProcess();
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;

    [[nodiscard]] qint64 pid() const { return m_pid; }
    [[nodiscard]] int descriptor() const { return m_descriptor; }
    // Gone before it could be held (no such process), as opposed to a kernel without pidfds.
    [[nodiscard]] bool wasGone() const { return m_gone; }
    // Ended since it was held: its pid may be another process's by now.
    [[nodiscard]] bool hasEnded() const;

private:
    qint64 m_pid;
    int m_descriptor = -1;
    bool m_gone = false;
};

// What the application may learn of, and do to, a process that serves a local backend's data folder:
// whether it answers, whether it is stopped, whether it is a backend the application itself started
// there, and ending it whatever state it is in.
class BackendProcessControl {
public:
    // A descriptor that becomes readable when the process ends, whoever its parent is, and through
    // which it is signalled without the risk of a reused pid; -1 when the kernel has none (before
    // Linux 5.3) or the process is gone.
    [[nodiscard]] static int openProcess(qint64 pid);

    // Whether the port gives an HTTP reply of any kind within `wait`: the listening socket of a stopped or
    // hung process still takes connections (the kernel does that for it), but nothing ever answers.
    [[nodiscard]] static bool answers(int port, std::chrono::milliseconds wait);

    // Not ended: a process that has ended but whose parent has not collected it yet (a zombie) no
    // longer runs; one whose main thread has ended while other threads still run does.
    [[nodiscard]] static bool runs(qint64 pid);

    // Stopped by a signal (SIGSTOP, a terminal's Ctrl-Z) or by a debugger: it answers nothing until it
    // is continued.
    [[nodiscard]] static bool isStopped(qint64 pid);

    // Whether pid is a local backend that Corvane started for `folder`: this user's process, running the
    // backend's program, holding the folder's lock, and writing its output to the folder's run.info as the
    // application starts it. A backend started by hand or any other program is never that. False with
    // what does not fit.
    // Asked of a held process: its /proc entries are read while it is held, and an answer is given only
    // if it has not ended meanwhile (then the entries may have been another process's).
    [[nodiscard]] static bool isStartedFor(const HeldProcess& process, const QString& program, const QString& folder,
                                           QString* why);

    // Ends the process and waits until it is gone: SIGTERM with SIGCONT (a stopped one can only take its
    // SIGTERM once continued), then SIGKILL once `patience` has passed, which ends any state. A child of
    // this process is collected. At most `patience` plus killWait; false when it still runs then.
    static bool end(qint64 pid, std::chrono::milliseconds patience, bool child);
    // The same through the descriptor it is held by: a pid taken by another process is never signalled.
    static bool end(const HeldProcess& process, std::chrono::milliseconds patience, bool child);

    static constexpr std::chrono::milliseconds killWait{2000};
};

}  // namespace corvane
