/*
 * Holds the one current focus behind a mutex, written by event handlers and read by callers that
 * may wait briefly. focusGained() replaces the whole record; answers are taken only while they
 * still match it. Changes that can end a wait notify m_answered after the lock is released, so a
 * woken reader does not run straight into it.
 */
#include "platform/linux/AtspiFocusRecord.h"

#include <chrono>

namespace corvane {
namespace {

// How long asking may wait for the answer about an object that was focused a moment ago.
constexpr auto answerBound = std::chrono::milliseconds(5);

}  // namespace

std::optional<AtspiFocusRecord::Focus> AtspiFocusRecord::answeredFocus(bool caret)
{
    std::unique_lock lock(m_mutex);
    // Evaluated with the lock held. A lost focus also ends the wait, as there is then nothing left
    // to answer.
    const auto waiting = [this, caret] { return m_focus && (m_focus->asked || (caret && m_focus->caretAsked)); };
    if (waiting())
        m_answered.wait_for(lock, answerBound, [&waiting] { return !waiting(); });
    // Returns a copy. After a timeout the unanswered fields are still nullopt or false.
    return m_focus;
}

bool AtspiFocusRecord::isListening() const
{
    const std::lock_guard lock(m_mutex);
    return m_listening;
}

void AtspiFocusRecord::setListening()
{
    const std::lock_guard lock(m_mutex);
    m_listening = true;
}

void AtspiFocusRecord::focusGained(const QString& service, const QString& path, std::optional<qint64> pid)
{
    const std::lock_guard lock(m_mutex);
    // The values follow the order of Focus's members. No notification is needed: the new focus is
    // itself marked as asked, so a waiting reader would go on waiting.
    m_focus = Focus{service, path, true, std::nullopt, false, std::nullopt, 0, false, pid};
}

void AtspiFocusRecord::processAnswer(const QString& service, qint64 pid)
{
    const std::lock_guard lock(m_mutex);
    if (m_focus && m_focus->service == service)
        m_focus->pid = pid;
}

void AtspiFocusRecord::focusLost(const QString& service, const QString& path)
{
    {
        const std::lock_guard lock(m_mutex);
        // An empty path stands for any object of the service.
        if (!m_focus || m_focus->service != service || (!path.isEmpty() && m_focus->path != path))
            return;
        m_focus.reset();
    }
    m_answered.notify_all();
}

void AtspiFocusRecord::answer(const QString& service, const QString& path, std::optional<bool> editable,
                              bool terminal)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_focus || m_focus->service != service || m_focus->path != path)
            return;  // the focus moved on meanwhile
        m_focus->asked = false;
        m_focus->editable = editable;
        m_focus->terminal = terminal;
    }
    m_answered.notify_all();
}

quint64 AtspiFocusRecord::caretAsked(const QString& service, const QString& path)
{
    const std::lock_guard lock(m_mutex);
    if (!m_focus || m_focus->service != service || m_focus->path != path)
        return 0;
    m_focus->caretAsked = true;
    // Incremented before it is returned, so the first number is 1 and 0 stays free for "not the
    // focused object".
    return ++m_focus->caretQuestion;
}

void AtspiFocusRecord::caretAnswer(const QString& service, const QString& path, quint64 question,
                                   std::optional<QString> before)
{
    {
        const std::lock_guard lock(m_mutex);
        // With question 4 asked, a late answer to 3 changes nothing and the reader goes on waiting
        // for 4.
        if (!m_focus || m_focus->service != service || m_focus->path != path || m_focus->caretQuestion != question)
            return;  // the focus or its caret moved on meanwhile
        m_focus->caretAsked = false;
        m_focus->beforeCaret = std::move(before);
    }
    m_answered.notify_all();
}

}  // namespace corvane
