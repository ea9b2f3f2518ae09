/*
 * Lays out and paints a row of key caps sized to their labels. capRects is the one source of
 * geometry: sizeHint takes the row's extent from it and paintEvent draws into the same rectangles,
 * so the reserved space and the drawing agree. Both measure and draw with capFont, not the
 * widget's own font.
 */
#include "ui/ShortcutKeys.h"

#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace corvane {

namespace {

QFont capFont()
{
    return Theme::systemFont(12, QFont::Normal);
}

}  // namespace

ShortcutKeys::ShortcutKeys(const QStringList& labels, Style style, QWidget* parent)
    : QWidget(parent), m_labels(labels), m_style(style)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ShortcutKeys::setLabels(const QStringList& labels)
{
    m_labels = labels;
    // The size is fixed to the hint, so the layout must be told to ask for it again.
    updateGeometry();
    update();
}

QList<QRectF> ShortcutKeys::capRects() const
{
    const QFontMetricsF metrics(capFont());
    // Text sizes are rounded up so that a cap never cuts its label. With advances of 10.2 and 20.7
    // the caps are 11 + 14 = 25 and 21 + 14 = 35 wide; the second starts at 29 and ends at 64.
    const qreal capHeight = std::ceil(metrics.height()) + 2 * verticalPadding;
    // Centres the row vertically; in a widget lower than a cap it starts at the top edge.
    const qreal top = std::max(0.0, (height() - capHeight) / 2);
    QList<QRectF> rects;
    qreal x = 0;
    for (const QString& label : m_labels) {
        const qreal width = std::ceil(metrics.horizontalAdvance(label)) + 2 * horizontalPadding;
        rects.append(QRectF(x, top, width, capHeight));
        x += width + spacing;
    }
    return rects;
}

QSize ShortcutKeys::sizeHint() const
{
    // constLast needs at least one cap, so an empty row is answered first.
    if (m_labels.isEmpty())
        return {0, 0};
    const QRectF last = capRects().constLast();
    return {qCeil(last.right()), qCeil(last.height())};
}

ShortcutKeys::Colours ShortcutKeys::colours() const
{
    if (m_style == Style::OnDark)
        return {Qt::white, Theme::white(0.12), Theme::white(0.25)};
    return {Theme::Colors::textPrimary.resolve(this), Theme::Colors::surface.resolve(this),
            Theme::Colors::border.resolve(this)};
}

void ShortcutKeys::paintEvent(QPaintEvent*)
{
    if (m_labels.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(capFont());
    const Colours colours = this->colours();
    const QList<QRectF> rects = capRects();
    for (qsizetype i = 0; i < m_labels.size(); ++i) {
        const QRectF cap = rects.at(i);
        QPainterPath shape;
        shape.addRoundedRect(cap, cornerRadius, cornerRadius);
        painter.fillPath(shape, colours.fill);
        paintInnerEdge(painter, cap, cornerRadius, colours.stroke);
        painter.setPen(colours.label);
        painter.drawText(cap, Qt::AlignCenter, m_labels.at(i));
    }
}

}  // namespace corvane
