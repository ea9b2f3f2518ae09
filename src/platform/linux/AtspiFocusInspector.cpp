#include "platform/linux/AtspiFocusInspector.h"

#include "platform/FrontApplication.h"
#include "platform/linux/AtspiFocusFollower.h"

#include <QThread>

namespace corvane {
namespace {

// The focus as heard, when it lies in the window in front. A focus heard in another program says
// nothing of the element the keys go to: that program's window went without telling the bus (a
// window hidden to the tray tells nothing), or the program in front is not on the bus or has not told
// it of its focus yet. Told by the processes of both, where both are known.
std::optional<AtspiFocusRecord::Focus> inFront(std::optional<AtspiFocusRecord::Focus> focus,
                                               const std::optional<FrontWindow>& front)
{
    if (focus && focus->pid && front && front->pid != focus->pid)
        return std::nullopt;
    return focus;
}

}  // namespace

AtspiFocusInspector::AtspiFocusInspector()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("focus follower"));
    m_follower = new AtspiFocusFollower(m_record);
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

std::optional<bool> AtspiFocusInspector::focusedElementIsEditable()
{
    const std::optional<AtspiFocusRecord::Focus> focus = inFront(m_record.answeredFocus(), frontWindow());
    return focus ? focus->editable : std::nullopt;
}

std::optional<PasteChord> AtspiFocusInspector::focusedTerminalChord()
{
    // Most terminals never join the accessibility bus (xterm, rxvt, st): their window class tells.
    const std::optional<FrontWindow> front = frontWindow();
    if (front && front->windowClass) {
        if (const std::optional<PasteChord> chord = terminalPasteChord(*front->windowClass))
            return chord;
    }
    const std::optional<AtspiFocusRecord::Focus> focus = inFront(m_record.answeredFocus(), front);
    if (focus && focus->terminal)
        return PasteChord::ShiftInsert;
    return std::nullopt;
}

std::optional<QString> AtspiFocusInspector::textBeforeCaret()
{
    const std::optional<AtspiFocusRecord::Focus> focus = inFront(m_record.answeredFocus(true), frontWindow());
    return focus ? focus->beforeCaret : std::nullopt;
}

QString AtspiFocusInspector::focusedElementKey()
{
    const std::optional<FrontWindow> front = frontWindow();
    const std::optional<AtspiFocusRecord::Focus> focus = inFront(m_record.answeredFocus(), front);
    if (!front && !focus)
        return {};
    QString key = front ? QString::number(front->id, 16) : QString();
    if (focus)
        key += QLatin1Char(' ') + focus->service + focus->path;
    return key;
}

bool AtspiFocusInspector::isListening() const
{
    return m_record.isListening();
}

std::unique_ptr<FocusInspector> makeFocusInspector()
{
    return std::make_unique<AtspiFocusInspector>();
}

}  // namespace corvane
