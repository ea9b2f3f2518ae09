#include "ui/PointerHover.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace corvane {
namespace {

// The followed widgets, the one check queued, and the watch on the application's windows and on what
// moves widgets under a still pointer.
class HoverFollowers final : public QObject {
public:
    static HoverFollowers& shared()
    {
        static auto* followers = new HoverFollowers;
        return *followers;
    }

    void add(const QWidget* widget, PointerHover* follower) { m_followers.insert(widget, follower); }
    void remove(const QWidget* widget, PointerHover* follower)
    {
        m_followers.remove(widget);
        m_hovering.remove(follower);
    }
    void hovering(PointerHover* follower, bool hovering)
    {
        if (hovering)
            m_hovering.insert(follower);
        else
            m_hovering.remove(follower);
    }
    // The pointer entered `entered`: no widget beside it still has it, whatever Qt last told them.
    void entered(const PointerHover* entered)
    {
        const QWidget* widget = entered->widget();
        clearWhere([widget](const QWidget* other) {
            return other != widget && !other->isAncestorOf(widget) && !widget->isAncestorOf(other);
        });
    }

    // Hover may have gone anywhere: every followed widget takes it from where the pointer is, once
    // the events queued now are handled. `clearOnly`: the pointer moved off a widget (Qt told it so), so
    // only widgets it is not over lose their hover; none gains it from a place Qt has just said it left.
    void checkSoon(bool clearOnly = false)
    {
        m_full = m_full || !clearOnly;
        if (!m_queued) {
            m_queued = true;
            QTimer::singleShot(0, this, [this] { check(); });
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        const auto* widget = static_cast<const QWidget*>(watched);
        switch (event->type()) {
        // A menu or a dialog coming or going moves the pointer from one window to another without a
        // leave for the widget that had it.
        case QEvent::Show:
        case QEvent::Hide:
            if (widget->isWindow() && widget->windowType() != Qt::ToolTip)
                checkSoon();
            break;
        // Qt's leave goes to the widget it last saw under the pointer, not to one a check found there
        // since: that one learns from where the pointer is now.
        case QEvent::Leave:
            // Out of the window: nothing in it has the pointer, whichever widget Qt thought had it.
            if (widget->isWindow())
                clearWhere([widget](const QWidget* other) { return other->window() == widget; });
            checkSoon(true);
            break;
        // Rows scrolled under a still pointer: the wheel, or a scroll area moving its content.
        case QEvent::Wheel: checkSoon(); break;
        case QEvent::Move:
            if (const QWidget* viewport = widget->isWindow() ? nullptr : widget->parentWidget()) {
                const auto* area = qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
                if (area && area->viewport() == viewport)
                    checkSoon();
            }
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    HoverFollowers() { qApp->installEventFilter(this); }

    template <typename Predicate>
    void clearWhere(Predicate clear)
    {
        QList<QPointer<PointerHover>> hovering;
        for (PointerHover* follower : std::as_const(m_hovering))
            hovering.append(follower);
        for (const QPointer<PointerHover>& follower : hovering) {
            if (follower && follower->widget() && clear(follower->widget()))
                follower->setHovering(false);
        }
    }

    void check()
    {
        const bool full = std::exchange(m_full, false);
        m_queued = false;
        // A menu open holds the pointer; the row it was opened from still looks hovered, and its closing
        // checks again.
        if (QApplication::activePopupWidget())
            return;
        // Where Qt has seen the pointer in none of the application's windows, it does not know where
        // the pointer is: the enter and leave events it sends then decide alone.
        const QWidgetList windows = QApplication::topLevelWidgets();
        if (std::none_of(windows.cbegin(), windows.cend(),
                         [](const QWidget* window) { return window->isVisible() && window->underMouse(); }))
            return;
        QWidget* under = QApplication::widgetAt(QCursor::pos());
        // Over a window Qt has not seen the pointer enter: another program's window covers it there.
        if (under && !under->window()->underMouse())
            under = nullptr;
        clearWhere([under](const QWidget* widget) { return !under || (under != widget && !widget->isAncestorOf(under)); });
        if (!full)
            return;
        for (QWidget* widget = under; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
            if (PointerHover* follower = m_followers.value(widget))
                follower->setHovering(true);
        }
    }

    QHash<const QWidget*, PointerHover*> m_followers;
    QSet<PointerHover*> m_hovering;
    bool m_queued = false;
    bool m_full = false;
};

}  // namespace

PointerHover::PointerHover(QWidget* widget, std::function<void(bool)> changed)
    : m_widget(widget), m_changed(std::move(changed))
{
    HoverFollowers::shared().add(widget, this);
    widget->installEventFilter(this);
}

PointerHover::~PointerHover()
{
    HoverFollowers::shared().remove(m_widget, this);
}

void PointerHover::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    HoverFollowers::shared().hovering(this, hovering);
    if (m_changed)
        m_changed(hovering);
}

void PointerHover::checkSoon()
{
    HoverFollowers::shared().checkSoon();
}

bool PointerHover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::Enter:
            setHovering(true);
            HoverFollowers::shared().entered(this);
            break;
        case QEvent::Leave: setHovering(false); break;
        // Hidden, it is under no pointer; Qt tells it so only when the pointer was over it and none of
        // its children. What takes its place may be.
        case QEvent::Hide:
            setHovering(false);
            HoverFollowers::shared().checkSoon();
            break;
        // Shown or moved under a still pointer (a row landing, the rows below it sliding on), it is
        // told so only when the pointer next moves, and the one that had the pointer is not told it left.
        case QEvent::Show:
        case QEvent::Move: HoverFollowers::shared().checkSoon(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace corvane
