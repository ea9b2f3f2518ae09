/*
 * Places, paints and drags the bubble's round window. The panel computes its position once, when
 * built, from a snapshot of the screens, and holds one view that fills it. bubblePicture turns a
 * video frame into a square mirrored image, which the view keeps and paints clipped to a circle
 * under a border. Mouse events on the view move the whole window.
 */
#include "capture/CameraBubblePanel.h"

#include "platform/FloatingWindow.h"
#include "platform/ScreenSharePrivacy.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVideoFrame>

#include <algorithm>

namespace corvane {

namespace {

PlacementScreens currentScreens()
{
    PlacementScreens placement;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* screen : all)
        placement.screens.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    placement.pointer = QCursor::pos();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        placement.primaryScreen = all.indexOf(primary);
    return placement;
}

}  // namespace

QPointF bubbleOrigin(const PlacementScreens& screens)
{
    // The first screen containing the pointer wins. Right and bottom edges are excluded, so with
    // two 1920-wide screens side by side a pointer at x = 1920 belongs to the second.
    std::optional<qsizetype> chosen;
    for (qsizetype i = 0; i < screens.screens.size() && !chosen; ++i) {
        const QRectF& frame = screens.screens.at(i).frame;
        if (screens.pointer.x() >= frame.left() && screens.pointer.x() < frame.right()
            && screens.pointer.y() >= frame.top() && screens.pointer.y() < frame.bottom())
            chosen = i;
    }
    // The index is range-checked because indexOf yields -1 for a screen that is not in the list.
    if (!chosen && screens.primaryScreen && *screens.primaryScreen >= 0
        && *screens.primaryScreen < screens.screens.size())
        chosen = screens.primaryScreen;
    if (!chosen)
        return {0, 0};
    const QRectF visible = screens.screens.at(*chosen).visibleFrame;
    // For a visible frame of 1920 × 1040 at (0, 0) this gives x = 40 and y = 1040 - 40 - 200 =
    // 800.
    return {visible.left() + BubbleGeometry::inset,
            visible.bottom() - BubbleGeometry::inset - BubbleGeometry::side};
}

QImage bubblePicture(const QVideoFrame& frame, int side)
{
    if (side <= 0 || !frame.isValid() || frame.size().isEmpty())
        return {};
    const QImage image = frame.toImage();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    // Fill the square: the middle of the longer side.
    const int edge = std::min(image.width(), image.height());
    // A 1280 × 720 image gives an edge of 720 and a square starting at (280, 0).
    const QRect square((image.width() - edge) / 2, (image.height() - edge) / 2, edge, edge);
    // The crop is already square, so ignoring the aspect ratio distorts nothing. Mirroring is
    // horizontal only, as in a looking glass.
    return image.copy(square)
        .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .mirrored(true, false)
        .convertToFormat(QImage::Format_RGB32);
}

BubbleView::BubbleView(QWidget* parent) : QWidget(parent)
{
    // Qt does not erase the widget before painting, so paintEvent has to cover the whole rectangle
    // itself, which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void BubbleView::setPicture(QImage picture)
{
    m_picture = std::move(picture);
    update();
}

void BubbleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    painter.fillRect(bounds, Qt::black);
    if (!m_picture.isNull()) {
        QPainterPath circle;
        circle.addEllipse(bounds);
        painter.setClipPath(circle);
        painter.drawImage(bounds, m_picture);
        painter.setClipping(false);
    }
    // The border sits on top of the picture, inside the circle's edge.
    const qreal half = BubbleGeometry::border / 2;
    painter.setPen(QPen(QColor(44, 44, 44), BubbleGeometry::border));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so insetting by half the width, 1.5, keeps the 3-wide border
    // wholly within the bounds.
    painter.drawEllipse(bounds.adjusted(half, half, -half, -half));
}

void BubbleView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_start = Start{event->globalPosition(), QPointF(window()->pos())};
    setCursor(Qt::ClosedHandCursor);
}

void BubbleView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_start)
        return;
    // Measured from the press, not from the previous move, so rounding does not add up. Pressed at
    // (500, 500) with the window at (40, 800), a pointer at (530, 490) proposes (70, 790).
    const QPointF proposed = m_start->origin + (event->globalPosition() - m_start->pointer);
    const QPointF origin = originOnScreen(window(), proposed, BubbleGeometry::dragMargin, 0);
    window()->move(origin.toPoint());
}

void BubbleView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_start.reset();
    unsetCursor();
}

BubblePanel::BubblePanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_view(new BubbleView(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(BubbleGeometry::side, BubbleGeometry::side);
    m_view->setGeometry(rect());
    // Round without a compositor: the window itself is cut to the circle.
    setMask(QRegion(rect(), QRegion::Ellipse));
    ScreenSharePrivacy::setIdentifier(this, ScreenSharePrivacy::alwaysShared);
    ScreenSharePrivacy::apply(this);
    // The position is set here and not in present(), so presenting again leaves a dragged bubble
    // where the user put it.
    move(bubbleOrigin(currentScreens()).toPoint());
}

void BubblePanel::present()
{
    if (!isVisible()) {
        // Makes the native window before it is shown, so the two calls below have one to work on
        // while it is still off screen.
        create();
        FloatingWindow::keepOnEveryDesktop(*this);
        FloatingWindow::refuseFocusOffers(*this);
        show();
    }
    raise();
}

}  // namespace corvane
