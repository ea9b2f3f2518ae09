/*
 * A painted on/off switch built on QAbstractButton, which keeps the checked state, flips it on a
 * click and asks for the repaint. The constructor chosen fixes the size, and trackSize feeds both
 * sizeHint and paintEvent, so layout and drawing use the same track. The label is the button's
 * text; where it is empty, the track is all there is to measure and draw.
 */
#include "ui/Switch.h"

#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QPainter>

namespace corvane {

Switch::Switch(const QString& label, bool on, QWidget* parent) : QAbstractButton(parent), m_size(Size::Small)
{
    setCheckable(true);
    setChecked(on);
    setText(label);
    setFont(Theme::systemFont(11));
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by a click, so clicking the switch does not bring up the focus
    // ring.
    setFocusPolicy(Qt::TabFocus);
}

Switch::Switch(bool on, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), m_size(Size::Regular)
{
    setCheckable(true);
    setChecked(on);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::trackSize() const
{
    return m_size == Size::Small ? smallTrack : regularTrack;
}

QSize Switch::sizeHint() const
{
    const QSize track = trackSize();
    if (text().isEmpty())
        return track;
    // A small switch with a label 40 pixels wide asks for 26 + 6 + 40 + 1 = 73.
    return {track.width() + labelSpacing + fontMetrics().horizontalAdvance(text()) + 1,
            std::max(track.height(), fontMetrics().height())};
}

bool Switch::event(QEvent* event)
{
    // The colours are resolved during painting, so a repaint is enough to follow a new appearance.
    // The event still goes on to the base class.
    if (isAppearanceChange(event))
        update();
    return QAbstractButton::event(event);
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = appearanceOf(this);
    const QSize size = trackSize();
    // Half a pixel of inset on each side: a regular track in a widget 20 high is 35 by 19 at (0.5,
    // 0.5).
    const QRectF track(0.5, (height() - size.height()) / 2.0 + 0.5, size.width() - 1, size.height() - 1);
    const QColor off = appearance == Appearance::Dark ? Theme::white(0.16) : Theme::black(0.1);
    // A switch that can't be changed keeps its state but fades, as the system's do.
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::Colors::accent.resolve(appearance) : off);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 2;
    // The knob keeps 1 pixel from the track's edge. For the regular size it is 17 wide and runs
    // from 1.5 to 18.5 when off, from 17.5 to 34.5 when on.
    const qreal x = isChecked() ? track.right() - 1 - knob : track.left() + 1;
    painter.setBrush(QColor(Qt::white));
    painter.setPen(QPen(Theme::black(0.12), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
    if (hasFocus()) {
        QColor ring = Theme::Colors::accent.resolve(appearance);
        ring.setAlphaF(0.5f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 2));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), track.height() / 2 + 1, track.height() / 2 + 1);
    }
    if (text().isEmpty())
        return;
    painter.setPen(Theme::Colors::textSecondary.resolve(appearance));
    painter.setFont(font());
    painter.drawText(QRect(size.width() + labelSpacing, 0, width() - size.width() - labelSpacing, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace corvane
