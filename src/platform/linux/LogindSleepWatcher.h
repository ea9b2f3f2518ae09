#pragma once

#include "platform/SleepWatcher.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

namespace corvane {

// The session manager's notice before the computer sleeps: logind's PrepareForSleep(true) on the
// system bus. While a delay is wanted it holds a "delay" sleep inhibitor, so the note can pause before
// the machine goes. Without logind (containers, test machines) it does nothing, said once in the log.
class LogindSleepWatcher final : public SleepWatcher {
    Q_OBJECT

public:
    // bus: the system bus, or a private bus with a stand-in for logind.
    explicit LogindSleepWatcher(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindSleepWatcher() override;

    void setDelaysSleep(bool on) override;
    [[nodiscard]] bool holdsInhibitor() const { return m_inhibitor.isValid(); }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    void unavailable(const QString& why);

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_available = true;
    bool m_wanted = false;
    bool m_asking = false;
};

}  // namespace corvane
