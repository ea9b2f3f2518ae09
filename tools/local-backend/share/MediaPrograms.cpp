#include "share/MediaPrograms.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::localbackend {

namespace {

constexpr int childNiceness = 10;
constexpr qsizetype longestLine = 64 * 1024;

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void becomeProgram(const char* program, char* const* argv, pid_t parent, int input, int output,
                                int errors, const MediaPrograms::Limits& limits)
{
    ::setpgid(0, 0);
    // Killed when the thread that started it ends, the server's end included (a SIGKILL too).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    ::setpriority(PRIO_PROCESS, 0, childNiceness);
    const rlimit memory{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
    ::setrlimit(RLIMIT_AS, &memory);
    // SIGXCPU at the limit, SIGKILL a little later should it be caught.
    const rlimit cpu{rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    // The server blocks its stop signals and ignores SIGPIPE; a program starts with neither.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0)
        ::_exit(127);
    // Nothing else of the server's (its sockets, its database) reaches the program.
    if (::close_range(3, ~0U, 0) != 0) {
        for (int descriptor = 3; descriptor < 4096; ++descriptor)
            ::close(descriptor);
    }
    ::execve(program, argv, environ);
    ::_exit(127);
}

}  // namespace

MediaPrograms::Ending MediaPrograms::run(const QString& name, const QStringList& arguments, const Limits& limits,
                                         const std::function<void(QByteArrayView)>& line)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) {
        std::fprintf(stderr, "local-backend: %s is missing: received recordings are kept as sent\n",
                     name.toLocal8Bit().constData());
        return Ending::Missing;
    }
    // Everything the child needs is made before the fork.
    const QByteArray program = QFile::encodeName(found);
    std::vector<QByteArray> words{QFile::encodeName(name)};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return Ending::Failed;
    // Its standard error goes there too: opened for reading, what it writes is refused and lost, as
    // a stranger's file can make it write without end.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto closeAll = [&] {
        for (const int descriptor : {pipeEnds[0], pipeEnds[1], nothing}) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    };
    if (nothing < 0) {
        closeAll();
        return Ending::Failed;
    }
    const pid_t parent = ::getpid();
    pid_t child = -1;
    {
        // Started and listed under one lock: a halt either sees it or comes first and stops it starting.
        const std::lock_guard lock(m_mutex);
        if (m_halted) {
            closeAll();
            return Ending::Stopped;
        }
        child = ::fork();
        if (child == 0)
            becomeProgram(program.constData(), argv.data(), parent, nothing, pipeEnds[1], nothing, limits);
        if (child > 0) {
            ::setpgid(child, child);  // also here, so the group exists before anyone signals it
            m_running.insert(child);
        }
    }
    ::close(pipeEnds[1]);
    pipeEnds[1] = -1;
    if (child < 0) {
        closeAll();
        return Ending::Failed;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wallSeconds);
    bool overTime = false;
    QByteArray pending;
    bool dropping = false;  // inside a line too long to keep
    char buffer[16 * 1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            overTime = true;
            break;
        }
        pollfd watched{pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&watched, 1, int(std::min<qint64>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        qsizetype start = 0;
        for (qsizetype at = 0; at < got; ++at) {
            if (buffer[at] != '\n')
                continue;
            if (!dropping) {
                pending.append(buffer + start, at - start);
                line(QByteArrayView(pending));
            }
            pending.clear();
            dropping = false;
            start = at + 1;
        }
        if (!dropping) {
            pending.append(buffer + start, got - start);
            if (pending.size() > longestLine) {
                pending.clear();
                dropping = true;
            }
        }
    }
    // The output ended (or the time did): the program gets until the deadline to exit.
    siginfo_t ended{};
    for (;;) {
        ended = {};
        if (::waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
            break;
        if (overTime || std::chrono::steady_clock::now() >= deadline) {
            overTime = true;
            ::kill(-child, SIGKILL);
            ::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT);
            break;
        }
        ::usleep(20 * 1000);
    }
    bool stopped = false;
    {
        // Unlisted before it is reaped, so its number is never signalled once the system may reuse it.
        const std::lock_guard lock(m_mutex);
        m_running.erase(child);
        stopped = m_halted;
    }
    ::kill(-child, SIGKILL);  // anything it left running in its group
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pipeEnds[0]);
    ::close(nothing);
    if (!pending.isEmpty() && !dropping && !overTime)
        line(QByteArrayView(pending));
    if (stopped)
        return Ending::Stopped;
    if (overTime) {
        std::fprintf(stderr, "local-backend: %s ran past its %d s and was stopped\n", name.toLocal8Bit().constData(),
                     limits.wallSeconds);
        return Ending::Failed;
    }
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        std::fprintf(stderr, "local-backend: %s used up its %d s of processor time and was stopped\n",
                     name.toLocal8Bit().constData(), limits.cpuSeconds);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ending::Done : Ending::Failed;
}

void MediaPrograms::halt()
{
    const std::lock_guard lock(m_mutex);
    m_halted = true;
    for (const pid_t group : m_running)
        ::kill(-group, SIGKILL);
}

bool MediaPrograms::halted() const
{
    const std::lock_guard lock(m_mutex);
    return m_halted;
}

}  // namespace corvane::localbackend
