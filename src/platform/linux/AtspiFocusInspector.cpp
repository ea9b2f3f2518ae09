#include "platform/linux/AtspiFocusInspector.h"

#include "platform/FrontApplication.h"
#include "platform/linux/AtspiFocusFollower.h"

#include <QThread>

#include <chrono>

namespace corvane {
namespace {

// How long asking may wait for the answer about an object that was focused a moment ago.
constexpr auto answerBound = std::chrono::milliseconds(5);

}  // namespace

AtspiFocusInspector::AtspiFocusInspector()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("focus follower"));
    m_follower = new AtspiFocusFollower(*this);
    m_follower->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::started, m_follower, &AtspiFocusFollower::begin);
    m_thread->start();
}

AtspiFocusInspector::~AtspiFocusInspector()
{
    m_thread->quit();
    m_thread->wait();
    delete m_follower;
    delete m_thread;
}

std::optional<AtspiFocusInspector::Focus> AtspiFocusInspector::answeredFocus()
{
    std::unique_lock lock(m_mutex);
    if (m_focus && m_focus->asked)
        m_answered.wait_for(lock, answerBound, [this] { return !m_focus || !m_focus->asked; });
    return m_focus;
}

std::optional<bool> AtspiFocusInspector::focusedElementIsEditable()
{
    const std::optional<Focus> focus = answeredFocus();
    return focus ? focus->editable : std::nullopt;
}

std::optional<PasteChord> AtspiFocusInspector::focusedTerminalChord()
{
    // Most terminals never join the accessibility bus (xterm, rxvt, st): their window class tells.
    if (const std::optional<QString> windowClass = frontWindowClass()) {
        if (const std::optional<PasteChord> chord = terminalPasteChord(*windowClass))
            return chord;
    }
    const std::optional<Focus> focus = answeredFocus();
    if (focus && focus->terminal)
        return PasteChord::ShiftInsert;
    return std::nullopt;
}

bool AtspiFocusInspector::isListening() const
{
    const std::lock_guard lock(m_mutex);
    return m_listening;
}

void AtspiFocusInspector::setListening()
{
    const std::lock_guard lock(m_mutex);
    m_listening = true;
}

void AtspiFocusInspector::focusGained(const QString& service, const QString& path)
{
    const std::lock_guard lock(m_mutex);
    m_focus = Focus{service, path, true, std::nullopt, false};
}

void AtspiFocusInspector::focusLost(const QString& service, const QString& path)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_focus || m_focus->service != service || (!path.isEmpty() && m_focus->path != path))
            return;
        m_focus.reset();
    }
    m_answered.notify_all();
}

void AtspiFocusInspector::answer(const QString& service, const QString& path, std::optional<bool> editable,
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

std::unique_ptr<FocusInspector> makeFocusInspector()
{
    return std::make_unique<AtspiFocusInspector>();
}

}  // namespace corvane
