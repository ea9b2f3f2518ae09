#pragma once

#include "platform/KeyEventTap.h"

namespace corvane::test {

// A key tap driven by the test: send() hands an event to the handler like the desktop would, and the
// fields show what the handler last asked the tap to withhold.
class FakeKeyEventTap final : public KeyEventTap {
public:
    bool startAnswer = true;  // a test flips this to play a desktop that refuses a listener
    int startCalls = 0;
    QList<KeyChord> consumableKeys;
    bool capturesKeyboard = false;

    bool start() override
    {
        ++startCalls;
        m_running = m_running || startAnswer;
        return m_running;
    }
    [[nodiscard]] bool isRunning() const override { return m_running; }
    void setConsumableKeys(const QList<KeyChord>& chords) override { consumableKeys = chords; }
    void setCapturesKeyboard(bool captures) override { capturesKeyboard = captures; }

    bool send(const TapEvent& event) { return deliver(event); }

private:
    bool m_running = false;
};

}  // namespace corvane::test
