#include "ui/PointerHover.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace corvane {
namespace {

// The followed widgets, the one check queued, and the watch on the application's windows.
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

    // `full`: hover may have gone anywhere; otherwise only widgets newly shown may have come under it.
    void checkSoon(bool full)
    {
        m_full = m_full || full;
        if (!m_queued) {
            m_queued = true;
            QTimer::singleShot(0, this, [this] { check(); });
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A menu or a dialog coming or going moves the pointer from one window to another without a
        // leave for the widget that had it.
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType()) {
            const auto* widget = static_cast<const QWidget*>(watched);
            if (widget->isWindow() && widget->windowType() != Qt::ToolTip)
                checkSoon(true);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    HoverFollowers() { qApp->installEventFilter(this); }

    void check()
    {
        const bool full = std::exchange(m_full, false);
        m_queued = false;
        // A menu open holds the pointer; the row it was opened from still looks hovered, and its closing
        // checks again.
        if (QApplication::activePopupWidget())
            return;
        QWidget* under = QApplication::widgetAt(QCursor::pos());
        if (full) {
            QList<QPointer<PointerHover>> hovering;
            for (PointerHover* follower : std::as_const(m_hovering))
                hovering.append(follower);
            for (const QPointer<PointerHover>& follower : hovering) {
                const QWidget* widget = follower ? follower->widget() : nullptr;
                if (widget && !(under && (under == widget || widget->isAncestorOf(under))))
                    follower->setHovering(false);
            }
        }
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
    HoverFollowers::shared().checkSoon(true);
}

bool PointerHover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::Enter: setHovering(true); break;
        case QEvent::Leave:
        // Hidden, it is under no pointer; Qt tells it so only when the pointer was over it and none of
        // its children.
        case QEvent::Hide: setHovering(false); break;
        // Shown under a still pointer, it is told so only when the pointer last moved in its window.
        case QEvent::Show: HoverFollowers::shared().checkSoon(false); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace corvane
