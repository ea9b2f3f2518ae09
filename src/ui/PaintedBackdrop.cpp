#include "ui/PaintedBackdrop.h"

#include "ui/Appearance.h"

#include <QEvent>
#include <QList>
#include <QRegion>
#include <QWidget>

namespace corvane {

const QImage& PaintedBackdrop::of(const QWidget* widget, qreal ratio)
{
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    if (!m_image.isNull() && m_at == at && m_image.devicePixelRatio() == ratio && m_image.size() == widget->size() * ratio)
        return m_image;
    m_at = at;
    m_image = QImage(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(ratio);
    m_image.fill(Qt::transparent);
    // Each enclosing widget paints only itself (no children), outermost first.
    QList<QWidget*> enclosing;
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->isWindow() ? nullptr : parent->parentWidget())
        enclosing.prepend(parent);
    for (QWidget* parent : enclosing)
        parent->render(&m_image, QPoint(), QRegion(QRect(widget->mapTo(parent, QPoint(0, 0)), widget->size())),
                       parent->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    return m_image;
}

bool PaintedBackdrop::changesLook(const QEvent* event)
{
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange || isAppearanceChange(event);
}

}  // namespace corvane
