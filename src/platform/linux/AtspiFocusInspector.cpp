#include "platform/linux/AtspiFocusInspector.h"

#include "platform/FrontApplication.h"
#include "platform/linux/AtspiFocusFollower.h"

#include <QThread>

namespace corvane {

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
    const std::optional<AtspiFocusRecord::Focus> focus = m_record.answeredFocus();
    return focus ? focus->editable : std::nullopt;
}

std::optional<PasteChord> AtspiFocusInspector::focusedTerminalChord()
{
    // Most terminals never join the accessibility bus (xterm, rxvt, st): their window class tells.
    if (const std::optional<QString> windowClass = frontWindowClass()) {
        if (const std::optional<PasteChord> chord = terminalPasteChord(*windowClass))
            return chord;
    }
    const std::optional<AtspiFocusRecord::Focus> focus = m_record.answeredFocus();
    if (focus && focus->terminal)
        return PasteChord::ShiftInsert;
    return std::nullopt;
}

std::optional<QString> AtspiFocusInspector::textBeforeCaret()
{
    const std::optional<AtspiFocusRecord::Focus> focus = m_record.answeredFocus(true);
    return focus ? focus->beforeCaret : std::nullopt;
}

QString AtspiFocusInspector::focusedElementKey()
{
    const std::optional<quint64> window = frontWindowId();
    const std::optional<AtspiFocusRecord::Focus> focus = m_record.answeredFocus();
    if (!window && !focus)
        return {};
    QString key = window ? QString::number(*window, 16) : QString();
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
