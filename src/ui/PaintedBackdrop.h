#pragma once

#include <QImage>
#include <QPoint>

class QEvent;
class QWidget;

namespace corvane {

// For a small widget that repaints often and paints every one of its pixels (Qt::WA_OpaquePaintEvent):
// what the widgets enclosing it paint themselves over its area, drawn once, so a frame redraws that
// widget alone instead of everything behind it.
class PaintedBackdrop {
public:
    // The backdrop of `widget` at `ratio`, drawn again only when the widget moved within its window or
    // changed size.
    const QImage& of(const QWidget* widget, qreal ratio);
    void forget() { m_image = {}; }
    // True for the events after which the enclosing widgets may paint differently (palette, style,
    // appearance): the widget forgets its backdrop on them.
    [[nodiscard]] static bool changesLook(const QEvent* event);

private:
    QImage m_image;
    QPoint m_at;
};

}  // namespace corvane
