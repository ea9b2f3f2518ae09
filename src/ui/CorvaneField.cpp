/*
 * Draws a rounded text box by hand and leaves text, cursor and selection to QLineEdit. Focus
 * events go through animateFocus, which moves m_focusProgress towards 0 or 1; each step asks for a
 * repaint, and paintEvent turns the value into the border's width and colour. The palette is
 * resolved against the widget itself, so it is worked out again on show, on a new parent and at
 * each paint.
 */
#include "ui/CorvaneField.h"

#include "ui/Appearance.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <limits>

namespace corvane {

namespace {

// Blends each channel linearly, alpha included: 0.2 towards 0.6 at t = 0.5 gives 0.4.
QColor mix(const QColor& from, const QColor& to, qreal t)
{
    const auto lerp = [t](float a, float b) { return float(a + (b - a) * t); };
    QColor result;
    result.setRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
                   lerp(from.alphaF(), to.alphaF()));
    return result;
}

}  // namespace

CorvaneField::CorvaneField(QWidget* parent, bool autofocus) : QLineEdit(parent), m_autofocus(autofocus)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(Theme::Fonts::body());
    setTextMargins(int(horizontalPadding), 0, int(horizontalPadding), 0);
    setFixedHeight(fieldHeight);
    // A line edit cuts its text at 32,767 characters by default; what the user typed or pasted is kept whole.
    setMaxLength(std::numeric_limits<int>::max());
    applyColours();
}

bool CorvaneField::event(QEvent* event)
{
    if (isAppearanceChange(event) || event->type() == QEvent::ParentChange)
        applyColours();
    return QLineEdit::event(event);
}

void CorvaneField::applyColours()
{
    QPalette colours = palette();
    const QColor text = Theme::Colors::textPrimary.resolve(this);
    // QLineEdit paints after the box is drawn, so an opaque base would cover it.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Text, text);
    QColor placeholder = Theme::Colors::textTertiary.resolve(this);
    colours.setColor(QPalette::PlaceholderText, placeholder);
    colours.setColor(QPalette::Highlight, Theme::Colors::accent.resolve(this));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    // This also runs from paintEvent, and a new palette brings a change event and another repaint,
    // so an equal one is not set.
    if (colours != palette())
        setPalette(colours);
}

void CorvaneField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    applyColours();
    // Only the first show takes the focus; hiding and showing the field again does not.
    if (m_autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        // Once the window is shown, so the focus lands in an active window.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
}

void CorvaneField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    animateFocus(1);
}

void CorvaneField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    animateFocus(0);
}

// Starts from the progress reached so far, so a reversal does not jump: focus lost at 0.6 runs
// from 0.6 back to 0.
void CorvaneField::animateFocus(qreal target)
{
    // A stopped animation deletes itself and the QPointer turns null, so a finished one is not
    // touched here.
    if (m_animation)
        m_animation->stop();
    if (!Motion::isEnabled()) {
        m_focusProgress = target;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(m_focusProgress);
    animation->setEndValue(target);
    animation->setDuration(120);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_focusProgress = value.toReal();
        update();
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void CorvaneField::paintEvent(QPaintEvent* event)
{
    applyColours();  // an ancestor's appearance may have changed without telling us
    {
        // The braces end this painter before QLineEdit opens its own on the same widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        QPainterPath shape;
        shape.addRoundedRect(box, cornerRadius, cornerRadius);
        painter.fillPath(shape, Theme::Colors::surfaceRaised.resolve(this));

        // Stroked on the inside: the line's centre sits half its width in from the edge.
        const qreal width = 1.0 + 0.5 * m_focusProgress;
        const QColor ring = mix(Theme::Colors::border.resolve(this), Theme::Colors::accent.resolve(this), m_focusProgress);
        // At full focus the line is 1.5 wide, so the inset is 0.75 and the radius 7.25, which
        // keeps its outer edge on the box's outline.
        const qreal inset = width / 2;
        QPainterPath edge;
        edge.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), cornerRadius - inset, cornerRadius - inset);
        painter.setPen(QPen(ring, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(edge);
    }
    QLineEdit::paintEvent(event);
}

}  // namespace corvane
