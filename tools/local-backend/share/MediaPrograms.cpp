#include "share/MediaPrograms.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::localbackend {

namespace {

constexpr int childNiceness = 10;
constexpr qsizetype longestLine = 64 * 1024;
// How often a running program's turn is asked whether other work comes first.
constexpr std::chrono::milliseconds turnLook{250};

thread_local WorkTurn* t_turn = nullptr;

WorkTurn::Cpu cpuOf(const timeval& user, const timeval& system)
{
    return std::chrono::seconds(user.tv_sec + system.tv_sec) + std::chrono::microseconds(user.tv_usec + system.tv_usec);
}

// What the running process `pid` used of the processor so far, all its threads together.
WorkTurn::Cpu processorTimeOf(pid_t pid)
{
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return {};
    return std::chrono::duration_cast<WorkTurn::Cpu>(std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec));
}

// The processor time the kernel holds a program's limit against: its ticks (the "profiling" clock of
// the process), not the exact time, and they run ahead of it when the program gets its turns in pieces.
// Readable until the program is reaped; nothing when it cannot be read.
std::optional<double> limitTimeOf(pid_t pid)
{
    const auto clock = clockid_t((~clockid_t(pid)) * 8);  // the process's clock, kind "prof" (0)
    timespec used{};
    if (::clock_gettime(clock, &used) != 0)
        return std::nullopt;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void becomeProgram(const char* program, char* const* argv, char* const* environment, pid_t parent,
                                int input, int output, int errors, const MediaPrograms::Limits& limits)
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
    ::execve(program, argv, environment);
    ::_exit(127);
}

// The server's environment, with the messages of the C locale: what a program says of a full disk
// is read from its standard error.
std::vector<QByteArray> programEnvironment()
{
    std::vector<QByteArray> variables;
    for (char** variable = environ; *variable; ++variable) {
        if (!QByteArrayView(*variable).startsWith("LC_ALL=") && !QByteArrayView(*variable).startsWith("LANGUAGE="))
            variables.emplace_back(*variable);
    }
    variables.emplace_back("LC_ALL=C");
    return variables;
}

// What ffmpeg writes when a write fails for want of room: strerror() of ENOSPC and EDQUOT in the C
// locale. It may exit with status 0 all the same (a trailer it could not write).
bool saysTheDiskIsFull(QByteArrayView line)
{
    return line.contains("No space left on device") || line.contains("Disk quota exceeded");
}

// Splits what a program writes into lines, each handed on without its newline; a line over
// longestLine is dropped, and nothing of it is held.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(QByteArrayView)> line) : m_line(std::move(line)) {}

    void feed(const char* data, qsizetype length)
    {
        qsizetype start = 0;
        for (qsizetype at = 0; at < length; ++at) {
            if (data[at] != '\n')
                continue;
            if (!m_dropping) {
                m_pending.append(data + start, at - start);
                m_line(QByteArrayView(m_pending));
            }
            m_pending.clear();
            m_dropping = false;
            start = at + 1;
        }
        if (!m_dropping) {
            m_pending.append(data + start, length - start);
            if (m_pending.size() > longestLine) {
                m_pending.clear();
                m_dropping = true;
            }
        }
    }
    void finish()
    {
        if (!m_pending.isEmpty() && !m_dropping)
            m_line(QByteArrayView(m_pending));
        m_pending.clear();
    }

private:
    std::function<void(QByteArrayView)> m_line;
    QByteArray m_pending;
    bool m_dropping = false;  // inside a line too long to keep
};

// The words and the environment a program is started with, made before the fork.
struct ProgramCommand {
    QByteArray program;
    std::vector<QByteArray> words;
    std::vector<QByteArray> variables = programEnvironment();
    std::vector<char*> argv;
    std::vector<char*> environment;

    ProgramCommand(const QString& found, const QString& name, const QStringList& arguments)
        : program(QFile::encodeName(found)), words{QFile::encodeName(name)}
    {
        for (const QString& argument : arguments)
            words.push_back(argument.toLocal8Bit());
        for (QByteArray& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (QByteArray& variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
    }
};

// A program's standard input (nothing), and its output and its errors, each through a pipe of its own.
struct ProgramPipes {
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int nothing = -1;

    bool open()
    {
        nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return nothing >= 0 && ::pipe2(output, O_CLOEXEC) == 0 && ::pipe2(errors, O_CLOEXEC) == 0;
    }
    void closeChildEnds()
    {
        for (int* end : {&output[1], &errors[1]}) {
            if (*end >= 0)
                ::close(*end);
            *end = -1;
        }
    }
    ~ProgramPipes()
    {
        for (const int descriptor : {output[0], output[1], errors[0], errors[1], nothing}) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
};

using ProgramClock = std::chrono::steady_clock;
using ProgramDeadline = ProgramClock::time_point;

// Asks the turn a program runs in, now and then, whether other work comes first; when so, the
// program's group stands still while that work runs on this thread.
class TurnLooks {
public:
    TurnLooks(WorkTurn* turn, pid_t child) : m_turn(turn), m_child(child) {}

    [[nodiscard]] std::chrono::milliseconds every() const { return m_turn ? turnLook : std::chrono::milliseconds(1000); }

    // How long the program stood still for other work, if it did.
    ProgramClock::duration look()
    {
        const ProgramClock::time_point now = ProgramClock::now();
        if (!m_turn || now < m_next)
            return {};
        m_next = now + turnLook;
        if (!m_turn->othersFirst(processorTimeOf(m_child)))
            return {};
        ::kill(-m_child, SIGSTOP);
        m_turn->giveWay();
        ::kill(-m_child, SIGCONT);
        const ProgramClock::time_point resumed = ProgramClock::now();
        m_next = resumed + turnLook;
        return resumed - now;
    }

private:
    WorkTurn* m_turn;
    pid_t m_child;
    ProgramClock::time_point m_next = ProgramClock::now() + turnLook;
};

// Reads both pipes as they come, so neither fills while the other is waited on, until both close or
// the deadline passes; true when it passed. The time the program stood still for other work moves
// the deadline.
bool readProgramOutput(const ProgramPipes& pipes, ProgramDeadline& deadline, TurnLooks& looks, LineSplitter& output,
                       LineSplitter& errors)
{
    pollfd watched[2] = {{pipes.output[0], POLLIN, 0}, {pipes.errors[0], POLLIN, 0}};
    LineSplitter* splitters[2] = {&output, &errors};
    char buffer[16 * 1024];
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        deadline += looks.look();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProgramClock::now());
        if (left.count() <= 0)
            return true;
        const int ready = ::poll(watched, 2, int(std::min<qint64>(left.count(), looks.every().count())));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                watched[i].fd = -1;  // closed: poll() passes over it from now on
                continue;
            }
            splitters[i]->feed(buffer, got);
        }
    }
    return false;
}

// The output ended (or the time did): the program gets until the deadline to exit, and is killed
// then. Waits without reaping it; true when it was killed for the time.
bool awaitProgramExit(pid_t child, ProgramDeadline deadline, bool overTime)
{
    for (;;) {
        siginfo_t ended{};
        if (::waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
            return overTime;
        if (overTime || std::chrono::steady_clock::now() >= deadline) {
            ::kill(-child, SIGKILL);
            ::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT);
            return true;
        }
        ::usleep(20 * 1000);
    }
}

// Whether a program that ended without success was stopped at its processor time, said in the log:
// ffmpeg catches the limit's SIGXCPU and exits with a status of its own, so the time it used tells.
void noteProcessorLimit(const QString& name, const MediaPrograms::Limits& limits, int status,
                        std::optional<double> limitTime, const rusage& used)
{
    constexpr double sampling = 0.05;  // only when the limit's own count could not be read
    const double cpuUsed = limitTime ? *limitTime
                                     : std::chrono::duration<double>(cpuOf(used.ru_utime, used.ru_stime)).count() + sampling;
    if (cpuUsed >= limits.cpuSeconds ||
        (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)))
        std::fprintf(stderr, "local-backend: %s used up its %d s of processor time and was stopped\n",
                     name.toLocal8Bit().constData(), limits.cpuSeconds);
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
    ProgramCommand command(found, name, arguments);
    ProgramPipes pipes;
    if (!pipes.open())
        return Ending::Failed;
    const pid_t parent = ::getpid();
    pid_t child = -1;
    {
        // Started and listed under one lock: a halt either sees it or comes first and stops it starting.
        const std::lock_guard lock(m_mutex);
        if (m_halted)
            return Ending::Stopped;
        child = ::fork();
        if (child == 0)
            becomeProgram(command.program.constData(), command.argv.data(), command.environment.data(), parent,
                          pipes.nothing, pipes.output[1], pipes.errors[1], limits);
        if (child > 0) {
            ::setpgid(child, child);  // also here, so the group exists before anyone signals it
            m_running.insert(child);
        }
    }
    pipes.closeChildEnds();
    if (child < 0)
        return Ending::Failed;

    ProgramDeadline deadline = ProgramClock::now() + std::chrono::seconds(limits.wallSeconds);
    TurnLooks looks(t_turn, child);
    // A stranger's file can make a program write without end: of its errors only whether one said
    // the disk was full is kept.
    bool diskFull = false;
    LineSplitter output(line);
    LineSplitter errors([&diskFull](QByteArrayView text) { diskFull = diskFull || saysTheDiskIsFull(text); });
    const bool overTime = awaitProgramExit(child, deadline, readProgramOutput(pipes, deadline, looks, output, errors));
    bool stopped = false;
    {
        // Unlisted before it is reaped, so its number is never signalled once the system may reuse it.
        const std::lock_guard lock(m_mutex);
        m_running.erase(child);
        stopped = m_halted;
    }
    const std::optional<double> limitTime = limitTimeOf(child);  // ended, not reaped yet
    ::kill(-child, SIGKILL);  // anything it left running in its group
    int status = 0;
    rusage used{};
    while (::wait4(child, &status, 0, &used) < 0 && errno == EINTR) {
    }
    if (t_turn)
        t_turn->used(cpuOf(used.ru_utime, used.ru_stime));
    if (!overTime) {
        output.finish();
        errors.finish();
    }
    if (stopped)
        return Ending::Stopped;
    if (diskFull) {
        std::fprintf(stderr, "local-backend: %s ran out of room on the disk\n", name.toLocal8Bit().constData());
        return Ending::NoRoom;
    }
    if (overTime) {
        std::fprintf(stderr, "local-backend: %s ran past its %d s and was stopped\n", name.toLocal8Bit().constData(),
                     limits.wallSeconds);
        return Ending::Failed;
    }
    const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done)
        noteProcessorLimit(name, limits, status, limitTime, used);
    return done ? Ending::Done : Ending::Failed;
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

MediaPrograms::InTurn::InTurn(WorkTurn& turn) : m_previous(std::exchange(t_turn, &turn)) {}

MediaPrograms::InTurn::~InTurn()
{
    t_turn = m_previous;
}

}  // namespace corvane::localbackend
