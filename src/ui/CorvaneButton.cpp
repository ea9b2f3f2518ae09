/*
 * Measures, paints and hit-tests a capsule-shaped button with an optional symbol before its label.
 * The style turns kind and size into colours and dimensions, and the button combines these with
 * its hover, pressed, enabled and focus state when painting. sizeHint and paintEvent each add up
 * the content width from the same font, icon size and spacing, so a change to one must be made in
 * the other.
 */
#include "ui/CorvaneButton.h"

#include "ui/Appearance.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace corvane {

namespace {

QColor withOpacity(QColor color, qreal opacity)
{
    // Scales the alpha the colour already has instead of replacing it: 0.5 at opacity 0.88 becomes
    // 0.44.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// The style's tones are white, made for the dark window; on a light surface the neutral kinds take
// the same tones in black, or their labels would vanish.
QColor onSurface(const QColor& white, bool light)
{
    if (!light)
        return white;
    QColor black = Theme::black(1.0);
    // An alpha of 0.20 becomes 0.12, and 0 stays 0, so a fill that is fully clear on dark is clear
    // on light too.
    black.setAlphaF(white.alphaF() * 0.6f);
    return black;
}

QPainterPath capsule(const QRectF& rect)
{
    QPainterPath path;
    // Half the shorter side makes the ends full half circles: 100 by 36 gets a radius of 18, and a
    // 32 by 32 square becomes a circle.
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

// The caller passes the accent already resolved for its appearance; only Primary uses it. Hovering
// makes the coloured kinds slightly more transparent and the white-toned kinds more opaque.
QColor CorvaneButtonStyle::fill(bool hot, const QColor& accent) const
{
    switch (kind) {
    case Kind::Primary:
        return hot ? withOpacity(accent, 0.88) : accent;
    case Kind::Destructive:
        return hot ? withOpacity(Theme::destructiveRed(), 0.88) : Theme::destructiveRed();
    case Kind::Secondary:
        return Theme::white(hot ? 0.20 : 0.14);
    case Kind::Outline:
        return Theme::white(hot ? 0.06 : 0.0);
    case Kind::Ghost:
        return Theme::white(hot ? 0.10 : 0.0);
    }
    return Qt::transparent;
}

QColor CorvaneButtonStyle::foreground() const
{
    return Theme::white(kind == Kind::Ghost ? 0.85 : 1.0);
}

qreal CorvaneButtonStyle::opacity(bool enabled, bool pressed)
{
    // Disabled is tested first, so it wins over pressed.
    if (!enabled)
        return 0.4;
    return pressed ? 0.75 : 1.0;
}

qreal CorvaneButtonStyle::horizontalPadding() const
{
    switch (size) {
    case Size::Regular: return 16;
    case Size::Small: return 12;
    case Size::Icon: return 0;
    }
    return 0;
}

int CorvaneButtonStyle::height() const
{
    switch (size) {
    case Size::Regular: return 36;
    case Size::Small: return 28;
    case Size::Icon: return 32;
    }
    return 0;
}

int CorvaneButtonStyle::fontSize() const
{
    return size == Size::Small ? 12 : 13;
}

CorvaneButton::CorvaneButton(const QString& title, CorvaneButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), m_style(style)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Focus comes by the Tab key and not by a click, so clicking with the mouse does not bring up
    // the focus ring.
    setFocusPolicy(Qt::TabFocus);
}

void CorvaneButton::setStyle(CorvaneButtonStyle style)
{
    m_style = style;
    // The new style may change the size hint, and with a fixed size policy the layout must be told
    // to ask for it again.
    updateGeometry();
    update();
}

void CorvaneButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

QFont CorvaneButton::labelFont() const
{
    return Theme::systemFont(m_style.fontSize(), QFont::Medium);
}

// An Icon button is a fixed square whatever its label. Otherwise the width is rounded up so the
// label is not cut: a Small button with a label 50.3 wide needs 50.3 + 24 = 74.3, giving 75 by 28.
QSize CorvaneButton::sizeHint() const
{
    if (m_style.size == CorvaneButtonStyle::Size::Icon)
        return {32, 32};
    qreal content = QFontMetricsF(labelFont()).horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        content += CorvaneButtonStyle::iconSize + (text().isEmpty() ? 0 : CorvaneButtonStyle::labelSpacing);
    return {qCeil(content + 2 * m_style.horizontalPadding()), m_style.height()};
}

void CorvaneButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted below until the focus ring sets it back to 1.
    painter.setOpacity(CorvaneButtonStyle::opacity(isEnabled(), isDown()));

    const QRectF body = rect();
    const QPainterPath shape = capsule(body);
    const bool hot = m_hovering && isEnabled();
    // Primary and Destructive bring their own colour and look the same on both surfaces; only the
    // other kinds are adapted to a light one.
    const bool neutral = m_style.kind != CorvaneButtonStyle::Kind::Primary
                         && m_style.kind != CorvaneButtonStyle::Kind::Destructive;
    const bool light = neutral && appearanceOf(this) == Appearance::Light;
    painter.fillPath(shape, onSurface(m_style.fill(hot, Theme::Colors::accent.resolve(this)), light));
    if (m_style.hasRing()) {
        // Stroked on the inside: a 1-pixel line centred half a pixel in from the edge.
        painter.setPen(QPen(onSurface(Theme::white(0.22), light), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule(body.adjusted(0.5, 0.5, -0.5, -0.5)));
    }

    QColor foreground = m_style.foreground();
    if (light) {
        // Only the style's alpha is kept, so the Ghost label stays fainter than the others while
        // its colour comes from the light theme.
        const qreal alpha = foreground.alphaF();
        foreground = Theme::Colors::textPrimary.resolve(Appearance::Light);
        foreground.setAlphaF(float(alpha));
    }
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const bool hasSymbol = !m_symbol.isEmpty();
    const qreal contentWidth = textWidth + (hasSymbol ? CorvaneButtonStyle::iconSize : 0)
                               + (hasSymbol && textWidth > 0 ? CorvaneButtonStyle::labelSpacing : 0);
    // Symbol and label are centred as one block: with a body 100 wide and content of 60, drawing
    // starts at 20.
    qreal x = body.center().x() - contentWidth / 2;
    if (hasSymbol) {
        const QRectF box(x, body.top(), CorvaneButtonStyle::iconSize, body.height());
        Symbols::paint(painter, box, m_symbol, CorvaneButtonStyle::iconSize, QFont::DemiBold, foreground);
        x += CorvaneButtonStyle::iconSize + CorvaneButtonStyle::labelSpacing;
    }
    if (textWidth > 0) {
        painter.setFont(font);
        painter.setPen(foreground);
        // The extra unit of width is slack for rounding; with left alignment it does not shift the
        // label.
        painter.drawText(QRectF(x, body.top(), textWidth + 1, body.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        // The ring keeps full strength even while the button is pressed and the rest is dimmed.
        // Its inset of 0.75 is half the pen width, so the stroke stays inside the widget.
        painter.setOpacity(1);
        painter.setPen(QPen(Theme::Colors::accent.resolve(this), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule(body.adjusted(0.75, 0.75, -0.75, -0.75)));
    }
}

void CorvaneButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CorvaneButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool CorvaneButton::hitButton(const QPoint& position) const
{
    // Clicks in the corners outside the capsule do not count: in a 32 by 32 button the point (1,
    // 1) lies about 21 from the centre, beyond the radius of 16.
    return capsule(rect()).contains(position);
}

}  // namespace corvane
