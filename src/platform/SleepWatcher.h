#pragma once

#include <QObject>

namespace corvane {

// Tells the application that the computer is about to sleep, on the GUI thread. This base never
// signals by itself: the desktop's implementation emits aboutToSleep from the session manager's
// notice, and tests emit it directly.
class SleepWatcher : public QObject {
    Q_OBJECT

public:
    explicit SleepWatcher(QObject* parent = nullptr);
    ~SleepWatcher() override;

    // While on, the computer waits for the application before it sleeps (a note is recording and must
    // pause first). Nothing in this base.
    virtual void setDelaysSleep(bool on) { (void)on; }

Q_SIGNALS:
    void aboutToSleep();
};

}  // namespace corvane
