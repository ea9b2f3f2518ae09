/*
 * Shows the listening pill in a frameless window that stays on top and takes no focus, and lets
 * the user drag it. An event filter on the native window sees the mouse first and feeds PillDrag,
 * which decides whether an event moves the window or goes on to the views. Each move of the window
 * goes through place(), which clamps the centre and hands the toast's side and the room to the
 * model. Hiding may wait: orderOut() sets m_hidePending while parts are still fading, and the
 * view's settled signal finishes the job.
 */
#include "invocation/ListeningPanel.h"

#include "invocation/ListeningModel.h"
#include "invocation/PillViews.h"
#include "platform/FloatingWindow.h"
#include "ui/Motion.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace corvane {

ListeningPanel::ListeningPanel(ListeningModel& model, Defaults& defaults, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                  Qt::NoDropShadowWindowHint),
      m_model(model), m_defaults(defaults), m_view(new PillView(model, this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(int(PillGeometry::panelWidth), int(PillGeometry::panelHeight));
    m_view->move(0, 0);
    // Without a compositor nothing is see-through: the window is cut to the glass instead.
    connect(m_view, &PillView::laidOut, this, [this] {
        // An empty region would remove the mask and show the whole rectangle, so a single pixel
        // stands in when there is no glass.
        if (!FloatingWindow::compositorRunning())
            setMask(m_view->glassShape().isEmpty() ? QRegion(0, 0, 1, 1) : m_view->glassShape());
    });
    // Ordered out while its last part was leaving: it goes once that part has gone.
    connect(m_view, &PillView::settled, this, [this] {
        if (std::exchange(m_hidePending, false))
            hide();
    });
    // Presses reach the window before its widgets: the panel decides between a drag and the views.
    create();
    // The native window exists only after create(), so the filter can be in place before the first
    // show.
    windowHandle()->installEventFilter(this);
}

ListeningPanel::~ListeningPanel() = default;

QPointF ListeningPanel::centre() const
{
    // QRect::center() works in whole pixels and could give left + 259 for the 520 wide panel
    // instead of left + 260, so a drag would start a pixel off.
    return QRectF(geometry()).center();
}

std::optional<QRectF> ListeningPanel::currentVisibleFrame() const
{
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        return std::nullopt;
    return QRectF(screen->availableGeometry());
}

void ListeningPanel::place(QPointF center, const QRectF& visibleFrame)
{
    const PillGeometry::Placement placement = PillGeometry::place(center, visibleFrame);
    move(qRound(placement.center.x() - width() / 2.0), qRound(placement.center.y() - height() / 2.0));
    m_model.setToastBelow(placement.toastBelow);
    m_model.setRoom(placement.room);
}

void ListeningPanel::present()
{
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRectF frame(screen->availableGeometry());
        place(PillGeometry::centerFor(PillPosition::load(m_defaults), frame), frame);
    }
    // Shown again before the last part had gone: the pending hide must be dropped, or settled
    // would hide the panel just presented.
    m_hidePending = false;
    if (!isVisible()) {
        FloatingWindow::keepOnEveryDesktop(*this);
        // A fade shows only where the window is see-through.
        m_view->setAnimated(FloatingWindow::compositorRunning());
        show();
        // After show(), because PillView::enter() animates only while the view is visible.
        m_view->enterAll();
    }
    // To the front without activating anything.
    raise();
}

void ListeningPanel::orderOut()
{
    // A drag cut short here ends without endDrag(), so nothing snaps and nothing is saved.
    m_drag.release();
    m_model.setDragging(false);
    if (isVisible() && Motion::isEnabled() && !m_view->leaving().isEmpty()) {
        m_hidePending = true;
        return;
    }
    m_hidePending = false;
    hide();
}

bool ListeningPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && handleMouse(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool ListeningPanel::handleMouse(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt reports the second press of a quick pair as a double click, so it has to count as a press
    // too.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return m_drag.isPressing();
        // The window's space is the pill's: the root view fills it, top-left origin, y downwards.
        return m_drag.press(mouse->position(), m_model.hitRects(), mouse->globalPosition(), centre());
    }
    case QEvent::MouseMove: {
        if (!m_drag.isPressing())
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Screen coordinates, since the window itself moves under the pointer during the drag.
        const std::optional<QPointF> target = m_drag.move(mouse->globalPosition());
        if (m_drag.isDragging())
            m_model.setDragging(true);
        if (target) {
            if (const auto frame = currentVisibleFrame())
                place(*target, *frame);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_drag.isPressing() || mouse->button() != Qt::LeftButton)
            return m_drag.isPressing();
        if (m_drag.release()) {
            m_model.setDragging(false);
            endDrag();
        }
        return true;
    }
    default:
        return false;
    }
}

void ListeningPanel::endDrag()
{
    const auto frame = currentVisibleFrame();
    if (!frame)
        return;
    place(PillGeometry::dropTarget(centre(), *frame), *frame);
    // Read back from centre() after place(), so the stored spot is the snapped and clamped one,
    // not the raw drop point.
    PillGeometry::positionOf(centre(), *frame).save(m_defaults);
}

}  // namespace corvane
