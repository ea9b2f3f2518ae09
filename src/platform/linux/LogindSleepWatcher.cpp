/*
 * Listens for logind's sleep signal and, while asked to, holds a delay inhibitor that gives the
 * program time before the machine sleeps. setDelaysSleep() requests the inhibitor asynchronously
 * and keeps its file descriptor; dropping the descriptor is what releases the delay.
 */
#include "platform/linux/LogindSleepWatcher.h"

#include "foundation/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString service = u"org.freedesktop.login1"_s;
const QString path = u"/org/freedesktop/login1"_s;
const QString manager = u"org.freedesktop.login1.Manager"_s;

}  // namespace

LogindSleepWatcher::LogindSleepWatcher(QDBusConnection bus, QObject* parent) : SleepWatcher(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        unavailable(u"sem barramento do sistema"_s);
        return;
    }
    if (!m_bus.connect(service, path, manager, u"PrepareForSleep"_s, this, SLOT(prepareForSleep(bool))))
        unavailable(m_bus.lastError().message());
}

LogindSleepWatcher::~LogindSleepWatcher() = default;

void LogindSleepWatcher::unavailable(const QString& why)
{
    // Only the first failure gets past this, so the log has one line; m_available stays false and
    // no inhibitor is requested afterwards.
    if (!std::exchange(m_available, false))
        return;
    Log::info(u"sleep: logind indisponível (%1), a nota não pausa antes de dormir"_s.arg(why));
}

void LogindSleepWatcher::setDelaysSleep(bool on)
{
    // Recorded before any early return, because the reply handler reads it to decide whether the
    // inhibitor is still wanted.
    m_wanted = on;
    if (!on) {
        m_inhibitor = {};  // closing the descriptor lets the sleep go on
        return;
    }
    // Turning it on, off and on again during one request sends no second one; the pending reply
    // serves the last wish.
    if (m_inhibitor.isValid() || m_asking || !m_available)
        return;
    // Asked without blocking: the answer may come after the note has already paused again.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, manager, u"Inhibit"_s);
    call << u"sleep"_s << u"Corvane"_s << u"A meeting note is recording"_s << u"delay"_s;
    m_asking = true;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *pending;
        if (reply.isError()) {
            unavailable(reply.error().message());
            return;
        }
        // If the delay was turned off meanwhile, the descriptor goes away with the reply and sleep
        // is not held up.
        if (m_wanted)
            m_inhibitor = reply.value();
    });
}

void LogindSleepWatcher::prepareForSleep(bool start)
{
    // logind sends the same signal with false on waking, which is not passed on.
    if (start)
        Q_EMIT aboutToSleep();
}

}  // namespace corvane
