#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace corvane {

// What is known of the keyboard focus, written by the focus follower on its thread and read by the focus
// inspector on the caller's: the follower reports, the inspector asks, and neither needs the other.
class AtspiFocusRecord {
public:
    struct Focus {
        QString service;  // the application's name on the bus
        QString path;
        bool asked = false;  // its role and state are on their way
        std::optional<bool> editable;
        bool terminal = false;
    };

    // True once the accessibility bus reports focus changes.
    [[nodiscard]] bool isListening() const;
    // The focus as known now, after waiting a few milliseconds for an answer on its way.
    [[nodiscard]] std::optional<Focus> answeredFocus();

    void setListening();
    void focusGained(const QString& service, const QString& path);
    void focusLost(const QString& service, const QString& path);
    void answer(const QString& service, const QString& path, std::optional<bool> editable, bool terminal);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<Focus> m_focus;
    bool m_listening = false;
};

}  // namespace corvane
