#include "recording/panels/FloatingPanel.h"

#include "platform/FloatingWindow.h"
#include "platform/ScreenSharePrivacy.h"
#include "recording/panels/PanelGeometry.h"
#include "ui/Appearance.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainterPath>
#include <QWindow>

#include <cmath>
#include <utility>

namespace corvane {

namespace {

Qt::WindowFlags flagsFor(FloatingPanel::Stacking stacking)
{
    const Qt::WindowFlags common = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                                   | Qt::NoDropShadowWindowHint;
    if (stacking == FloatingPanel::Stacking::AboveOverlays)
        return common | Qt::Window | Qt::X11BypassWindowManagerHint;
    return common | Qt::Tool;
}

}  // namespace

FloatingPanel::FloatingPanel(Stacking stacking, QWidget* view, QWidget* parent)
    : QWidget(parent, flagsFor(stacking)), m_stacking(stacking), m_view(view)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAppearance(this, Appearance::Dark);
    ScreenSharePrivacy::setIdentifier(this, ScreenSharePrivacy::neverShared);
    ScreenSharePrivacy::apply(this);
    m_view->setParent(this);
    m_view->move(0, 0);
    resize(m_view->sizeHint());
    m_view->resize(size());
}

void FloatingPanel::present(std::optional<qreal> bottom, std::optional<qreal> top, qreal overhang)
{
    const QSize fitting = m_view->sizeHint();
    resize(fitting);
    m_view->resize(fitting);
    const std::optional<QPointF> origin =
        PanelGeometry::presentOrigin(QSizeF(fitting), bottom, top, overhang, PanelGeometry::currentScreens(this));
    if (!origin)
        return;
    move(origin->toPoint());
    showInFront();
}

void FloatingPanel::showInFront()
{
    if (!isVisible()) {
        watchWindow();
        if (!m_hintsSet && m_stacking == Stacking::Managed) {
            FloatingWindow::keepOnEveryDesktop(*this);
            FloatingWindow::refuseFocusOffers(*this);
            m_hintsSet = true;
        }
        applyShape();
        show();
    } else {
        applyShape();
    }
    raise();
}

void FloatingPanel::setDrawnShape(const QRegion& shape)
{
    if (shape == m_shape)
        return;
    m_shape = shape;
    applyShape();
}

QRegion FloatingPanel::roundedRegion(const QRectF& rect, qreal radius)
{
    // A pixel wider all round: the polygon would otherwise nibble at the glass's 1-pixel edges.
    QPainterPath path;
    const QRectF grown = rect.adjusted(-1, -1, 1, 1);
    path.addRoundedRect(grown, radius + 1, radius + 1);
    return QRegion(path.toFillPolygon().toPolygon());
}

void FloatingPanel::enableDragging(qreal overhang, std::function<QRect()> handle)
{
    m_mover.emplace(overhang);
    m_handle = std::move(handle);
    // Presses reach the window before its widgets: the panel tells a drag from a click.
    watchWindow();
}

void FloatingPanel::watchWindow()
{
    create();
    if (!std::exchange(m_watching, true))
        windowHandle()->installEventFilter(this);
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != windowHandle())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Expose) {
        // A reparenting window manager copies the input shape onto its frame only when told of a change,
        // and it listens only once it has taken the window on, which may be after our shape was set. By
        // the time the window is first shown on screen it listens: the shape is set again for it.
        const bool exposed = windowHandle()->isExposed();
        if (exposed && !m_exposed)
            applyShape();
        m_exposed = exposed;
    }
    if (m_mover && handleMouse(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool FloatingPanel::handleMouse(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_handle().contains(mouse->position().toPoint()))
            m_press = mouse->position();
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_press || !(mouse->buttons() & Qt::LeftButton))
            return false;
        if (!m_dragging) {
            const QPointF moved = mouse->position() - *m_press;
            if (std::hypot(moved.x(), moved.y()) < PanelGeometry::dragDistance)
                return false;
            m_dragging = true;
            for (QAbstractButton* button : findChildren<QAbstractButton*>())
                button->setDown(false);
        }
        move(m_mover->drag(false, mouse->globalPosition(), pos(), size(), PanelGeometry::currentScreens(this))
                 .toPoint());
        return true;  // no button sees the moves of a drag
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_press.reset();
        if (!std::exchange(m_dragging, false))
            return false;
        move(m_mover->drag(true, mouse->globalPosition(), pos(), size(), PanelGeometry::currentScreens(this))
                 .toPoint());
        Q_EMIT dragEnded();
        return true;
    }
    default:
        return false;
    }
}

void FloatingPanel::applyShape()
{
    if (!testAttribute(Qt::WA_WState_Created))
        return;
    // An empty region would take the shape away altogether: one pixel stands for "nothing".
    const QRegion shape = m_shape.isEmpty() ? QRegion(0, 0, 1, 1) : m_shape;
    if (FloatingWindow::compositorRunning())
        clearMask();
    else
        setMask(shape);
    if (!testAttribute(Qt::WA_TransparentForMouseEvents) && !(windowFlags() & Qt::WindowTransparentForInput))
        FloatingWindow::setInputShape(*this, shape);
}

}  // namespace corvane
