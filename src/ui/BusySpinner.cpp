/*
 * Draws eight spokes whose opacity steps round the ring, driven by a timer that runs between show
 * and hide events. Each tick advances m_step, and the paint derives all opacities from it.
 */
#include "ui/BusySpinner.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QTimerEvent>

#include <utility>

namespace corvane {

BusySpinner::BusySpinner(const QString& help, QWidget* parent) : QWidget(parent)
{
    setToolTip(help);
    setFixedSize(sizeHint());
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = Theme::Colors::textSecondary.resolve(this);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    for (int spoke = 0; spoke < 8; ++spoke) {
        // Adding 8 keeps the remainder from going negative. At step 3, spoke 3 gets 0.25, the
        // faintest, and spoke 2 gets 0.25 + 0.75 * 7/8, about 0.91, the strongest.
        colour.setAlphaF(0.25 + 0.75 * double((spoke + 8 - m_step) % 8) / 8.0);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.translate(ring.center());
        painter.rotate(spoke * 45.0);
        painter.drawLine(QPointF(0, -ring.height() / 4), QPointF(0, -ring.height() / 2));
        painter.restore();
    }
}

void BusySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event can arrive without a hide before it; a second timer would overwrite the first
    // one's id.
    if (m_timer == 0)
        m_timer = startTimer(100);
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_timer != 0)
        killTimer(std::exchange(m_timer, 0));
}

void BusySpinner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer)
        return QWidget::timerEvent(event);
    m_step = (m_step + 1) % 8;
    update();
}

}  // namespace corvane
