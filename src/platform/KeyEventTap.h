#pragma once

#include "platform/KeyChord.h"
#include "platform/TapEvent.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace corvane {

class Clock;

// The global keyboard listener: reports every key down, key up and modifier change of the desktop to
// one handler, on the main thread. The tap decides itself which presses to withhold from the focused
// application, without waiting for the handler: exactly the presses that match a chord announced
// through setConsumableKeys() (and everything while the keyboard is captured). The handler's answer
// tells whether it consumed the event by its own rules; a desktop listener can watch any other key but
// not drop it.
class KeyEventTap : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<bool(const TapEvent&)>;

    explicit KeyEventTap(QObject* parent = nullptr) : QObject(parent) {}

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // True when the tap runs (also when it already ran); false while the desktop refuses a listener.
    // The owner calls it again later: a refusal keeps nothing.
    [[nodiscard]] virtual bool start() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;

    virtual void setConsumableKeys(const QList<KeyChord>& chords) = 0;
    // While set, every key goes to the handler alone (recording a new shortcut).
    virtual void setCapturesKeyboard(bool captures) = 0;

Q_SIGNALS:
    // The desktop connection was lost; start() may succeed again later.
    void stopped();

protected:
    bool deliver(const TapEvent& event) { return m_handler ? m_handler(event) : false; }

private:
    Handler m_handler;
};

// The desktop's tap (X11), not started yet.
[[nodiscard]] std::unique_ptr<KeyEventTap> makeKeyEventTap(Clock& clock);

}  // namespace corvane
