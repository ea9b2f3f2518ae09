// A toast: a message on smoked glass, with an optional button whose ring counts down.
#include "invocation/PillViews.h"

#include "ui/Glass.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace corvane {
namespace {

QFont toastFont() { return Theme::systemFont(13, QFont::Medium); }

// The toast's button: its title on a faint capsule, with the countdown ring over its outline.
class ToastButton final : public QAbstractButton {
public:
    // Keeps a reference to the caller's remaining share instead of a copy, so the countdown only
    // has to store a new value and call update() for the next paint to show it.
    ToastButton(const QString& title, const double& remaining, bool ring, QWidget* parent)
        : QAbstractButton(parent), m_remaining(remaining), m_ring(ring)
    {
        setText(title);
        setFont(toastFont());
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
        // Must follow setText and setFont, because sizeHint measures the title in the current
        // font.
        setFixedSize(sizeHint());
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // Rounded up so the title is not cut, plus 14 pixels on each side: an advance of 41.3
        // gives 42 + 28 = 70.
        return {qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 28, 32};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::white(0.14));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(box, Qt::AlignCenter, text());
        if (!m_ring || m_remaining <= 0)
            return;
        // Moved in by half the 1.5 pen width, so the whole stroke falls inside the widget.
        const QRectF inset = box.adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath outline;
        outline.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
        // Trimmed from the start of the outline to the share that is left.
        QPainterPath ring;
        // The steps divide the share that is left, not the whole outline: at 0.5 the 48th point
        // lies at 0.25 and the last at 0.5.
        const int steps = 96;
        const double end = std::clamp(m_remaining, 0.0, 1.0);
        ring.moveTo(outline.pointAtPercent(0));
        for (int i = 1; i <= steps; ++i)
            ring.lineTo(outline.pointAtPercent(end * i / steps));
        QPen pen(Theme::white(0.8), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ring);
    }

private:
    const double& m_remaining;
    bool m_ring;
};

}  // namespace

ToastView::ToastView(const PillToast& toast, std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_toast(toast), m_message(new QLabel(toast.message, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(10);
    m_message->setFont(toastFont());
    m_message->setWordWrap(false);
    m_message->setFixedHeight(32);
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_message->setPalette(palette);
    // Beside a button the right padding is dropped, as the row's spacing already separates the
    // two.
    m_message->setContentsMargins(10, 0, toast.actionTitle ? 0 : 10, 0);
    row->addWidget(m_message);
    if (toast.actionTitle) {
        m_button = new ToastButton(*toast.actionTitle, m_remaining, toast.countdown.has_value(), this);
        connect(m_button, &QAbstractButton::clicked, this, [action = std::move(action)] {
            // Calling an empty std::function would throw, so a button without an action does
            // nothing.
            if (action)
                action();
        });
        row->addWidget(m_button);
    }
    const QMargins padding = m_message->contentsMargins();
    // Everything in the row that is not text: without a button 6 + 6 + 10 + 10 = 32 pixels, which
    // leaves widest - 32 for the message.
    const int besideText = row->contentsMargins().left() + row->contentsMargins().right() + padding.left() +
                           padding.right() + (m_button ? m_button->sizeHint().width() + row->spacing() : 0);
    const int textRoom = widest - besideText;
    const QFontMetrics metrics(m_message->font());
    if (metrics.horizontalAdvance(toast.message) > textRoom) {
        m_message->setWordWrap(true);
        const auto heightAt = [&](int width) {
            // The rectangle is far taller than a toast needs, so the width alone decides the
            // height.
            return metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, toast.message).height();
        };
        // As narrow as the same number of lines allows: the lines come out even, no word left alone.
        const int textHeight = heightAt(textRoom);
        // Bisection in which wide is a width known to keep textHeight, while narrow is taken as
        // too tight without being measured. With room for 320 it starts at 80 and 320 and tries
        // 200; if that needs another line, narrow becomes 200 and 260 is next. It stops when the
        // two are neighbours, and wide is the answer.
        int narrow = textRoom / 4;
        int wide = textRoom;
        while (wide - narrow > 1) {
            const int middle = (narrow + wide) / 2;
            (heightAt(middle) > textHeight ? narrow : wide) = middle;
        }
        // Replaces the fixed height of 32 set above, which stays the minimum; the label's own side
        // padding is added back to the text width.
        m_message->setFixedSize(wide + padding.left() + padding.right(), std::max(32, textHeight + 8));
    }
    if (toast.countdown) {
        m_countdown = new QVariantAnimation(this);
        m_countdown->setStartValue(1.0);
        m_countdown->setEndValue(0.0);
        // Seconds to milliseconds, so 2.5 becomes 2500; a negative countdown counts as zero.
        m_countdown->setDuration(static_cast<int>(std::max(0.0, *toast.countdown) * 1000));
        connect(m_countdown, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_remaining = value.toDouble();
            if (m_button)
                m_button->update();
        });
    }
}

// A finished animation is Stopped too, so the state alone would let a second showing start it
// again; the share still being 1.0 tells a fresh countdown from a spent one.
void ToastView::showEvent(QShowEvent*)
{
    // Drains once, from the first showing of this toast.
    if (m_countdown && m_countdown->state() == QAbstractAnimation::Stopped && m_remaining == 1.0)
        m_countdown->start();
}

void ToastView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A pixel of room, as the capsule's glass has, so the outer edge shows whole.
    smokedGlass(painter, QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, SmokedGlass::standardTint);
}

}  // namespace corvane
