#include "app/LocalBackendWatch.h"

#include "app/LocalBackendProcess.h"
#include "foundation/Log.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A descriptor that becomes readable when the process ends, whoever its parent is; -1 when the kernel
// has none (before Linux 5.3) or the process is gone.
int openPidFd(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

bool stillRuns(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.read(512);
    const qsizetype name = text.lastIndexOf(')');
    return name >= 0 && text.size() > name + 2 && text[name + 2] != 'Z' && text[name + 2] != 'X';
}

constexpr std::chrono::seconds pidPoll(1);  // without a pidfd

}  // namespace

LocalBackendWatch::LocalBackendWatch(LocalBackendProcess& backend, Clock& clock, Limits limits, QObject* parent)
    : QObject(parent), m_backend(backend), m_clock(clock), m_limits(limits)
{
}

LocalBackendWatch::LocalBackendWatch(LocalBackendProcess& backend, QObject* parent)
    : LocalBackendWatch(backend, Clock::system(), Limits{}, parent)
{
}

LocalBackendWatch::~LocalBackendWatch()
{
    stop();
}

QString LocalBackendWatch::gaveUpMessage(const QString& reason)
{
    return u"Corvane tried to start it again and could not (%1). Sign-in, sync, dictation and share links won't "
           "work until Corvane is started again."_s.arg(reason);
}

QString LocalBackendWatch::notStartedMessage(const QString& reason)
{
    return u"Corvane could not start its local backend (%1). Sign-in, sync, dictation and share links won't "
           "work until it is started again."_s.arg(reason);
}

void LocalBackendWatch::start()
{
    m_watching = true;
    follow();
}

void LocalBackendWatch::stop()
{
    m_watching = false;
    unfollow();
    if (m_timer) {
        m_clock.cancel(*m_timer);
        m_timer.reset();
    }
}

void LocalBackendWatch::follow()
{
    unfollow();
    const qint64 pid = m_backend.pid();
    if (!m_watching || pid <= 0)
        return;
    m_pidFd = openPidFd(pid);
    if (m_pidFd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_pidFd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &LocalBackendWatch::ended);
    }
    // Gone already, or no pidfd to say when: looked at now, and then every second.
    if (!stillRuns(pid)) {
        unfollow();
        schedule(std::chrono::milliseconds(0), &LocalBackendWatch::ended);
    } else if (m_pidFd < 0) {
        m_timer = m_clock.schedule(pidPoll, this, [this, pid] {
            m_timer.reset();
            if (stillRuns(pid))
                follow();
            else
                ended();
        });
    }
}

void LocalBackendWatch::unfollow()
{
    // Possibly from its own signal: off at once, gone later, before its descriptor closes.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    m_pidFd = -1;
}

void LocalBackendWatch::schedule(std::chrono::milliseconds delay, void (LocalBackendWatch::*step)())
{
    if (m_timer)
        m_clock.cancel(*m_timer);
    m_timer = m_clock.schedule(delay, this, [this, step] {
        m_timer.reset();
        (this->*step)();
    });
}

std::chrono::milliseconds LocalBackendWatch::backoff() const
{
    // At once after a backend that ran well: what the user does meanwhile fails only while it starts.
    if (m_failures == 0)
        return std::chrono::milliseconds(0);
    return m_limits.firstDelay * (1 << std::min(m_failures - 1, 16));
}

void LocalBackendWatch::ended()
{
    unfollow();
    if (!m_watching || m_backend.handedOver())
        return;
    const QString how = m_backend.howItEnded();
    Log::error(u"app: the local backend (pid %1) on %2 ended: %3"_s.arg(m_backend.pid()).arg(m_backend.url(), how));
    // One that ended soon after it was started again did not come back.
    if (m_startedAt) {
        const auto ran = std::chrono::nanoseconds(m_clock.uptimeNanoseconds() - *m_startedAt);
        if (ran < m_limits.steady) {
            failed(u"it ended again soon after it was started: "_s + how);
            return;
        }
    }
    m_failures = 0;
    schedule(backoff(), &LocalBackendWatch::attempt);
}

void LocalBackendWatch::attempt()
{
    if (!m_watching)
        return;
    QString problem;
    if (!m_backend.relaunch(&problem)) {
        failed(problem);
        return;
    }
    poll();
}

void LocalBackendWatch::poll()
{
    if (!m_watching)
        return;
    QString problem;
    switch (m_backend.relaunched(&problem)) {
    case LocalBackendProcess::Relaunch::Starting: schedule(m_limits.poll, &LocalBackendWatch::poll); return;
    case LocalBackendProcess::Relaunch::Failed: failed(problem); return;
    case LocalBackendProcess::Relaunch::Started: break;
    }
    ++m_restarts;
    m_startedAt = m_clock.uptimeNanoseconds();
    Log::info(u"app: the local backend is back on %1 (pid %2)"_s.arg(m_backend.url()).arg(m_backend.pid()));
    follow();
    Q_EMIT restarted();
}

void LocalBackendWatch::failed(const QString& reason)
{
    ++m_failures;
    if (m_failures >= m_limits.tries) {
        Log::error(u"app: the local backend could not be started again after %1 tries: %2"_s.arg(m_failures).arg(reason));
        m_watching = false;
        Q_EMIT gaveUp(gaveUpMessage(reason));
        return;
    }
    Log::error(u"app: the local backend did not come back (%1); trying again"_s.arg(reason));
    schedule(backoff(), &LocalBackendWatch::attempt);
}

}  // namespace corvane
