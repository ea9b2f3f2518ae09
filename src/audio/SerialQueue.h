#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace corvane {

// A private serial queue: one thread that runs posted work in order. Track writers and the
// system-audio capture keep file and converter work here, off the sound server's thread.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    // Finishes everything posted so far, then ends the thread. Called from one of its own tasks (the last
    // owner was released on the queue), it runs what is left in place and lets the thread end by itself
    // instead of joining itself.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work);
    // Returns once everything posted before has run; runs nothing extra. On the queue itself it returns
    // at once, since waiting there would wait forever.
    void sync();
    [[nodiscard]] bool isCurrent() const;
    [[nodiscard]] const QString& label() const { return m_label; }

private:
    struct State;
    QString m_label;
    std::shared_ptr<State> m_state;
};

}  // namespace corvane
