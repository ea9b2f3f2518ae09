/*
 * Paints overlay windows over a frozen picture of their display and tears down a group of them
 * together. The constructor takes the still, and drawStill() later maps view points to its pixels.
 * Panels are held through QPointer, so one that has already been deleted is skipped.
 */
#include "capture/Overlay.h"

#include "platform/ScreenSharePrivacy.h"
#include "platform/ScreenSource.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace corvane {

OverlayWindow::OverlayWindow(ScreenSource& source, const ScreenDisplay& display)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    ScreenSharePrivacy::setIdentifier(this, ScreenSharePrivacy::neverShared);
    ScreenSharePrivacy::apply(this);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == display.name) {
            setScreen(screen);
            break;
        }
    }
    // Taken before the window is ever shown, so the overlay can't appear in its own picture.
    m_still = source.grabDisplay(display.id, QRect(QPoint(0, 0), display.pixelFrame().size()), {});
    setGeometry(display.frame);
}

void OverlayWindow::takeKeyboard()
{
    activateWindow();
    setFocus();
    grabKeyboard();
}

void OverlayWindow::drawStill(QPainter& painter, const QRectF& area) const
{
    if (m_still.isNull()) {
        painter.fillRect(area, Qt::black);
        return;
    }
    // Scales view points to still pixels: a 3840-pixel still in a 1920-point window gives sx = 2,
    // so x = 100 reads from pixel 200. The max avoids dividing by zero.
    const double sx = double(m_still.width()) / std::max(1, width());
    const double sy = double(m_still.height()) / std::max(1, height());
    painter.drawImage(area, m_still, QRectF(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy));
}

OverlayPanels::~OverlayPanels()
{
    for (const QPointer<QWidget>& panel : std::as_const(m_panels))
        delete panel.data();
}

void OverlayPanels::close()
{
    // Empties the list first, so a second close() or the destructor finds nothing left to delete.
    for (const QPointer<QWidget>& panel : std::exchange(m_panels, {})) {
        if (!panel)
            continue;
        panel->releaseKeyboard();
        panel->hide();
        panel->deleteLater();
    }
}

QList<QWidget*> OverlayPanels::live() const
{
    QList<QWidget*> list;
    for (const QPointer<QWidget>& panel : m_panels) {
        if (panel)
            list.append(panel.data());
    }
    return list;
}

}  // namespace corvane
