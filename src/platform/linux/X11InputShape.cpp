/*
 * Limits the part of a window that takes mouse input to a region, using the X shape extension;
 * clicks elsewhere go to whatever lies beneath.
 */
#include "platform/FloatingWindow.h"

#include <QGuiApplication>
#include <QRegion>
#include <QtMath>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace corvane::FloatingWindow {

void setInputShape(QWidget& window, const QRegion& region)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    // Device pixels: the X window is sized in them.
    const qreal ratio = window.devicePixelRatioF();
    std::vector<XRectangle> rectangles;
    for (const QRect& rect : region) {
        // Rounds outwards, so no part of the region is lost: at ratio 1.5, pixels 1 to 3 span 1.5
        // to 6 and become 1 to 5.
        const QRect scaled(QPoint(qFloor(rect.left() * ratio), qFloor(rect.top() * ratio)),
                           QPoint(qCeil((rect.right() + 1) * ratio) - 1, qCeil((rect.bottom() + 1) * ratio) - 1));
        rectangles.push_back({short(scaled.x()), short(scaled.y()), static_cast<unsigned short>(scaled.width()),
                              static_cast<unsigned short>(scaled.height())});
    }
    // Replaces the earlier input shape. An empty region sends no rectangles, and the window then
    // takes no clicks at all.
    XShapeCombineRectangles(display, static_cast<Window>(window.winId()), ShapeInput, 0, 0, rectangles.data(),
                            int(rectangles.size()), ShapeSet, Unsorted);
    XFlush(display);
}

}  // namespace corvane::FloatingWindow
