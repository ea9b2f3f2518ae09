#include "app/BackendProcessControl.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The state letter of /proc/PID/stat: R, S, D, T (stopped), t (traced), Z (ended, not collected)...; 0
// when there is no such process.
char processState(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.read(512);
    const qsizetype name = text.lastIndexOf(')');
    return name >= 0 && text.size() > name + 2 ? text[name + 2] : char(0);
}

// Through the process's descriptor when there is one: a pid reused meanwhile by another process is
// never signalled.
void signalProcess(int descriptor, qint64 pid, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (descriptor >= 0) {
        ::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0);
        return;
    }
#endif
    ::kill(pid_t(pid), signal);
}

// Until it has ended (and, for a child, is collected) or the wait is over.
bool waitUntilGone(int descriptor, qint64 pid, std::chrono::milliseconds wait, bool child)
{
    for (QDeadlineTimer deadline(wait);;) {
        if (child) {
            siginfo_t info{};
            const int collected = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG);
            if (collected == 0 && info.si_pid == pid)
                return true;
            if (collected != 0 && errno == ECHILD)
                child = false;  // collected already, or not ours after all
        }
        if (!child && !BackendProcessControl::runs(pid))
            return true;
        if (deadline.hasExpired())
            return false;
        // A process's descriptor is readable once it has ended; without one, a look every 20 ms.
        const qint64 left = std::max<qint64>(deadline.remainingTime(), 0);
        if (descriptor >= 0) {
            pollfd ended{descriptor, POLLIN, 0};
            ::poll(&ended, 1, int(left));
        } else {
            QThread::msleep(std::min<qint64>(left, 20));
        }
    }
}

// What a link of /proc names, as the kernel wrote it ("/path", "pipe:[123]", "/dev/pts/3"), without the
// mark of a file removed since.
QString linkTarget(const QString& link)
{
    char target[4096];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof(target));
    if (length <= 0 || length == ssize_t(sizeof(target)))
        return {};
    QString text = QFile::decodeName(QByteArray(target, int(length)));
    if (text.endsWith(u" (deleted)"_s))
        text.chop(10);
    return text;
}

}  // namespace

HeldProcess::HeldProcess(qint64 pid) : m_pid(pid)
{
    if (pid <= 0) {
        m_gone = true;
        return;
    }
    m_descriptor = BackendProcessControl::openProcess(pid);
    m_gone = m_descriptor < 0 && errno == ESRCH;
}

HeldProcess::~HeldProcess()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool HeldProcess::hasEnded() const
{
    if (m_gone)
        return true;
    if (m_descriptor < 0)
        return !BackendProcessControl::runs(m_pid);
    pollfd ended{m_descriptor, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
}

int BackendProcessControl::openProcess(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

bool BackendProcessControl::answers(int port, std::chrono::milliseconds wait)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(port));
    QDeadlineTimer deadline(wait);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (reply.size() < 5 && !deadline.hasExpired() && socket.waitForReadyRead(int(deadline.remainingTime())))
        reply += socket.readAll();
    return reply.startsWith("HTTP/");
}

bool BackendProcessControl::runs(qint64 pid)
{
    const char state = processState(pid);
    if (state == 'Z') {
        // A main thread that has ended while others still run: the process has not ended yet.
        return QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 1;
    }
    return state != 0 && state != 'X';
}

bool BackendProcessControl::isStopped(qint64 pid)
{
    const char state = processState(pid);
    return state == 'T' || state == 't';
}

bool BackendProcessControl::isStartedFor(const HeldProcess& held, const QString& program, const QString& folder,
                                         QString* why)
{
    const qint64 pid = held.pid();
    if (pid > 0 && held.hasEnded()) {
        *why = u"it has ended"_s;
        return false;
    }
    const QString process = u"/proc/%1"_s.arg(pid);
    QFile status(process + u"/status"_s);
    QByteArray uid;
    if (pid > 0 && status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Uid:"))
                uid = line.mid(4).simplified().split(' ').value(0);
        }
    }
    if (uid.isEmpty() || uid.toLongLong() != qint64(::getuid())) {
        *why = u"it is not a process of this user"_s;
        return false;
    }
    const QString name = QFileInfo(program).fileName();
    if (QFileInfo(linkTarget(process + u"/exe"_s)).fileName() != name) {
        *why = u"it does not run %1"_s.arg(name);
        return false;
    }
    // Paths as the kernel names them: the folder's links resolved.
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QString output = linkTarget(process + u"/fd/1"_s);
    if (real.isEmpty() || (output != real + u"/run.info"_s && output != real + u"/run.info.starting"_s)) {
        *why = u"Corvane did not start it (it writes to %1)"_s.arg(output.isEmpty() ? u"nothing Corvane can see"_s : output);
        return false;
    }
    const QString lock = real + u"/server.lock"_s;
    const QStringList descriptors =
        QDir(process + u"/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    if (std::none_of(descriptors.begin(), descriptors.end(), [&](const QString& descriptor) {
            return linkTarget(process + u"/fd/"_s + descriptor) == lock;
        })) {
        *why = u"it does not hold %1"_s.arg(lock);
        return false;
    }
    // Ended while its entries were read: they may have been those of a process that took its pid.
    if (held.hasEnded()) {
        *why = u"it has ended"_s;
        return false;
    }
    return true;
}

bool BackendProcessControl::end(qint64 pid, std::chrono::milliseconds patience, bool child)
{
    if (pid <= 0)
        return true;
    const HeldProcess process(pid);
    return end(process, patience, child);
}

bool BackendProcessControl::end(const HeldProcess& process, std::chrono::milliseconds patience, bool child)
{
    const qint64 pid = process.pid();
    if (pid <= 0)
        return true;
    const int descriptor = process.descriptor();
    if (process.wasGone())
        return !child || waitUntilGone(-1, pid, killWait, true);  // gone already; a child still to collect
    // Held, and ended since: its pid is no longer its own to signal.
    if (descriptor >= 0 && process.hasEnded())
        return !child || waitUntilGone(descriptor, pid, killWait, true);
    signalProcess(descriptor, pid, SIGTERM);
    signalProcess(descriptor, pid, SIGCONT);
    bool gone = waitUntilGone(descriptor, pid, patience, child);
    if (!gone) {
        signalProcess(descriptor, pid, SIGKILL);
        gone = waitUntilGone(descriptor, pid, killWait, child);
    }
    return gone;
}

}  // namespace corvane
