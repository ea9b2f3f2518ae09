#include "app/LocalBackendWatch.h"

#include "app/BackendProcessControl.h"
#include "app/LocalBackendProcess.h"
#include "foundation/AppPaths.h"
#include "foundation/Log.h"

#include <QSocketNotifier>

#include <utility>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr std::chrono::seconds pidPoll(1);  // without a pidfd

// "0.5 s", "45 s", "4 min 12 s", "2 h 5 min": how long a backend ran, or a wait, for the log and the notice.
QString runningTime(std::chrono::nanoseconds ran)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ran).count();
    if (seconds < 10)
        return u"%1 s"_s.arg(std::chrono::duration_cast<std::chrono::milliseconds>(ran).count() / 100 / 10.0);
    if (seconds < 60)
        return u"%1 s"_s.arg(seconds);
    if (seconds < 3600)
        return seconds % 60 == 0 ? u"%1 min"_s.arg(seconds / 60) : u"%1 min %2 s"_s.arg(seconds / 60).arg(seconds % 60);
    return seconds / 60 % 60 == 0 ? u"%1 h"_s.arg(seconds / 3600)
                                  : u"%1 h %2 min"_s.arg(seconds / 3600).arg(seconds / 60 % 60);
}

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
           "work until it is back: Corvane keeps trying, and this notice goes when it is."_s.arg(AppPaths::shownPaths(reason));
}

QString LocalBackendWatch::notStartedMessage(const QString& reason)
{
    return u"Corvane could not start its local backend (%1). Sign-in, sync, dictation and share links won't "
           "work until it is started again."_s.arg(AppPaths::shownPaths(reason));
}

void LocalBackendWatch::start()
{
    m_watching = true;
    m_followedSince = m_clock.uptimeNanoseconds();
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
    m_pidFd = BackendProcessControl::openProcess(pid);
    if (m_pidFd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_pidFd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &LocalBackendWatch::ended);
    }
    // Gone already, or no pidfd to say when: looked at now, and then every second.
    if (!BackendProcessControl::runs(pid)) {
        unfollow();
        schedule(std::chrono::milliseconds(0), &LocalBackendWatch::ended);
    } else if (m_pidFd < 0) {
        m_timer = m_clock.schedule(pidPoll, this, [this, pid] {
            m_timer.reset();
            if (BackendProcessControl::runs(pid))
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
    const int count = m_failures + m_quickEnds;
    if (count == 0)
        return std::chrono::milliseconds(0);
    return m_limits.firstDelay * (1 << std::min(count - 1, 16));
}

void LocalBackendWatch::ended()
{
    unfollow();
    if (!m_watching || m_backend.handedOver())
        return;
    const QString how = m_backend.howItEnded();
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    const QString ran = m_followedSince ? runningTime(std::chrono::nanoseconds(now - *m_followedSince)) : QString();
    Log::error(u"app: the local backend (pid %1) on %2 ended%3: %4"_s.arg(m_backend.pid())
                   .arg(m_backend.url(), ran.isEmpty() ? QString() : u" after running "_s + ran, how));
    m_followedSince.reset();
    // One that ended soon after it was started again counts towards a crash loop.
    if (m_startedAt && std::chrono::nanoseconds(now - *m_startedAt) < m_limits.steady) {
        failed(u"it ended again %1 after it was started: %2"_s.arg(ran, how), true);
        return;
    }
    m_failures = 0;
    m_quickEnds = 0;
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
    m_followedSince = m_startedAt;
    Log::info(u"app: the local backend is back on %1 (pid %2)"_s.arg(m_backend.url()).arg(m_backend.pid()));
    follow();
    // It answered: failed starts before it say nothing of the next end, which gets its own tries. Ends
    // soon after good starts stay counted until one runs steadily, so a crash loop is still given up.
    m_failures = 0;
    const bool wasGivenUp = std::exchange(m_gaveUp, false);
    if (wasGivenUp) {
        m_quickEnds = 0;  // a new round of tries if it ends again
        m_lastReason.clear();
        Q_EMIT backAgain();
    }
    Q_EMIT restarted();
}

void LocalBackendWatch::failed(const QString& reason, bool endedSoon)
{
    const int count = endedSoon ? ++m_quickEnds : ++m_failures;
    const QString every = runningTime(m_limits.afterGivingUp);
    if (m_gaveUp) {
        // Said already: the log hears of it again only when the reason is new.
        if (reason != m_lastReason)
            Log::error(u"app: the local backend still cannot be started (%1); trying again every %2"_s.arg(reason, every));
        m_lastReason = reason;
        schedule(m_limits.afterGivingUp, &LocalBackendWatch::attempt);
        return;
    }
    if (count >= m_limits.tries) {
        Log::error(u"app: the local backend could not be started again after %1 tries: %2; trying again every %3"_s
                       .arg(count)
                       .arg(reason, every));
        m_gaveUp = true;
        m_lastReason = reason;
        schedule(m_limits.afterGivingUp, &LocalBackendWatch::attempt);  // before the signal, which may stop it
        Q_EMIT gaveUp(gaveUpMessage(reason));
        return;
    }
    if (endedSoon)
        Log::error(u"app: the local backend is started again in %1 (%2)"_s.arg(runningTime(backoff()), reason));
    else
        Log::error(u"app: the local backend did not come back (%1); trying again"_s.arg(reason));
    schedule(backoff(), &LocalBackendWatch::attempt);
}

}  // namespace corvane
