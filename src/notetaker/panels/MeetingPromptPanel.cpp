/*
 * Shows the meeting prompt in a small window that stays on top, takes no focus, fades in and out
 * and can be dragged. present() may interrupt a fade-out and hide() a fade-in: both raise a
 * generation number, by which a finishing fade knows whether it still counts. Dragging runs apart
 * from this, through an event filter on the native window that sees the mouse before the buttons
 * do.
 */
#include "notetaker/panels/MeetingPromptPanel.h"

#include "notetaker/panels/MeetingPromptView.h"
#include "platform/FloatingWindow.h"
#include "platform/ScreenSharePrivacy.h"
#include "ui/Motion.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// A pointer in a gap between screens belongs to none, so the primary screen steps in. That may be
// null too, which present() checks.
QScreen* screenUnderPointer(QPoint pointer)
{
    if (QScreen* screen = QGuiApplication::screenAt(pointer))
        return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace

MeetingPromptPanel::MeetingPromptPanel(NotetakerController& controller, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                  Qt::NoDropShadowWindowHint),
      m_view(new MeetingPromptView(controller, this)),
      m_fade(new QPropertyAnimation(this, "windowOpacity", this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(panelWidth, panelHeight);
    m_view->setGeometry(rect());
    // Left out of our own screen captures while the privacy setting asks for it.
    ScreenSharePrivacy::apply(this);
    // Presses reach the window before its widgets: a drag may start anywhere on the pill.
    create();
    // windowHandle() is null until the native window exists, hence create() first.
    windowHandle()->installEventFilter(this);
}

MeetingPromptPanel::~MeetingPromptPanel() = default;

QPoint MeetingPromptPanel::homePosition(const QRect& available)
{
    // Sums position and width because QRect::right() lies one pixel short of the true edge, as
    // bottom() does.
    const int centre = available.x() + available.width() / 2;
    const int bottom = available.y() + available.height();
    return {centre - panelWidth / 2, bottom - bottomOffset - panelHeight};
}

// Keeps the window inside the area: 300 wide on an area from 0 to 1920, an x of 1800 becomes 1620
// and -50 becomes 0.
QPoint MeetingPromptPanel::clamped(QPoint origin, QSize size, const QRect& available)
{
    const int right = available.x() + available.width() - size.width();
    const int bottom = available.y() + available.height() - size.height();
    // Applied in this order, so on an area smaller than the window its right and top edges win.
    const int x = std::min(std::max(origin.x(), available.x()), right);
    const int y = std::max(std::min(origin.y(), bottom), available.y());
    return {x, y};
}

void MeetingPromptPanel::present()
{
    if (QScreen* screen = screenUnderPointer(QCursor::pos()))
        move(homePosition(screen->availableGeometry()));
    // Whatever fade was running, its end no longer applies.
    ++m_fadeGeneration;
    m_fade->stop();
    m_fadingOut = false;
    const bool animated = FloatingWindow::compositorRunning() && Motion::isEnabled();
    if (!isVisible()) {
        applyShape();
        FloatingWindow::keepOnEveryDesktop(*this);
        FloatingWindow::refuseFocusOffers(*this);
        // Shape and opacity are set before show(), so the window does not flash up opaque ahead of
        // its fade.
        setWindowOpacity(animated ? 0.0 : 1.0);
        show();
    }
    raise();
    if (animated)
        fadeTo(1.0, fadeInMilliseconds, false);
    else
        setWindowOpacity(1.0);
}

// A second call during the fade-out returns at once instead of starting the fade again.
void MeetingPromptPanel::hide()
{
    if (!isVisible() || m_fadingOut)
        return;
    m_dragStartMouse.reset();
    m_dragging = false;
    m_fadingOut = true;
    ++m_fadeGeneration;
    m_fade->stop();
    const bool animated = FloatingWindow::compositorRunning() && Motion::isEnabled();
    fadeTo(0.0, animated ? fadeOutMilliseconds : 0, true);
}

// Starts from the present opacity, so an interrupted fade turns round without a jump. A duration
// of zero runs the completion at once and leaves the opacity as it is.
void MeetingPromptPanel::fadeTo(qreal opacity, int milliseconds, bool thenHide)
{
    // Copied into the completion: if a fade-out began at 4 and present() has since made it 5, the
    // numbers differ and the window stays.
    const std::uint64_t generation = m_fadeGeneration;
    const auto completion = [this, generation, thenHide] {
        if (generation != m_fadeGeneration || !thenHide)
            return;  // a later present() took over
        m_fadingOut = false;
        // Qualified, since this class's own hide() would start another fade-out.
        QWidget::hide();
    };
    if (milliseconds <= 0) {
        completion();
        return;
    }
    // The animation is reused, so the completions of earlier fades must go or they would run
    // again.
    m_fade->disconnect(this);
    connect(m_fade, &QPropertyAnimation::finished, this, completion);
    m_fade->setDuration(milliseconds);
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}

void MeetingPromptPanel::applyShape()
{
    // Without a compositor nothing is see-through: the window is cut to its glass.
    if (FloatingWindow::compositorRunning()) {
        clearMask();
        return;
    }
    QPainterPath capsule;
    // One pixel beyond the glass leaves room for its smoothed edge; half the height as radius
    // makes a capsule, 20 for a height of 40.
    const QRectF glass = m_view->glassRect().adjusted(-1, -1, 1, 1);
    capsule.addRoundedRect(glass, glass.height() / 2, glass.height() / 2);
    setMask(QRegion(capsule.toFillPolygon().toPolygon()));
}

bool MeetingPromptPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && handleMouse(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool MeetingPromptPanel::handleMouse(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragStartMouse = mouse->globalPosition();
            // Moves are worked out from this start, not from the last step, so stopping at a
            // screen edge adds no drift.
            m_dragStartOrigin = pos();
            m_dragging = false;
        }
        return false;  // the buttons still get their press
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_dragStartMouse || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPointF moved = mouse->globalPosition() - *m_dragStartMouse;
        if (!m_dragging) {
            // Straight-line distance, so (3, 4) counts as 5; anything shorter than the threshold
            // remains a click.
            if (std::hypot(moved.x(), moved.y()) < dragThreshold)
                return false;
            m_dragging = true;
            // A press that became a drag clicks nothing.
            for (QAbstractButton* button : findChildren<QAbstractButton*>())
                button->setDown(false);
        }
        const QPoint pointer = mouse->globalPosition().toPoint();
        // The screen under the pointer sets the bounds, which lets the panel cross to another one;
        // in a gap its current screen serves.
        QScreen* screen = QGuiApplication::screenAt(pointer);
        if (!screen)
            screen = this->screen();
        if (screen)
            move(clamped(m_dragStartOrigin + moved.toPoint(), size(), screen->availableGeometry()));
        return true;  // no button sees the moves of a drag, so none presses itself again
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragStartMouse.reset();
            m_dragging = false;
        }
        // Passed on so that a plain press still clicks its button; after a drag the buttons are
        // already up.
        return false;
    }
    default:
        return false;
    }
}

}  // namespace corvane
