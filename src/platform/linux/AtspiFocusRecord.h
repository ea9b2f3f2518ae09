#pragma once

#include <QString>
#include <QtGlobal>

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
        // The character just before its caret (empty at the start of its text), asked at the focus and
        // at every move of its caret; none while it has no text interface or has not answered.
        std::optional<QString> beforeCaret;
        quint64 caretQuestion = 0;  // the latest question; older answers are stale
        bool caretAsked = false;    // that question's answer is on its way
        std::optional<qint64> pid;  // the process of the application, once the bus has said it
    };

    // True once the accessibility bus reports focus changes.
    [[nodiscard]] bool isListening() const;
    // The focus as known now, after waiting a few milliseconds for an answer on its way (with
    // caret, for the answer about what precedes its caret as well).
    [[nodiscard]] std::optional<Focus> answeredFocus(bool caret = false);

    void setListening();
    void focusGained(const QString& service, const QString& path, std::optional<qint64> pid);
    // The process of an application on the bus, for its focused object.
    void processAnswer(const QString& service, qint64 pid);
    void focusLost(const QString& service, const QString& path);
    void answer(const QString& service, const QString& path, std::optional<bool> editable, bool terminal);
    // A question about what precedes the caret of the focused object; its number, or 0 when the
    // object is not the focused one.
    quint64 caretAsked(const QString& service, const QString& path);
    void caretAnswer(const QString& service, const QString& path, quint64 question, std::optional<QString> before);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<Focus> m_focus;
    bool m_listening = false;
};

}  // namespace corvane
