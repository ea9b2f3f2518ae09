#include "recording/panels/CountdownPanel.h"

#include "recording/RecordingController.h"
#include "recording/panels/PanelGeometry.h"
#include "ui/Glass.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Draws the dashed frame, and is cut to it: nothing else of the window exists.
class OutlineView final : public QWidget {
public:
    OutlineView() { setAttribute(Qt::WA_TranslucentBackground); }
    [[nodiscard]] QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QPen pen(Qt::white, 2);
        pen.setDashPattern({3, 2});  // 6 drawn, 4 blank, in units of the 2-wide line
        pen.setDashOffset(0);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

}  // namespace

CountdownView::CountdownView(RecordingController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_change(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_change->setDuration(500);
    m_change->setStartValue(0.0);
    m_change->setEndValue(1.0);
    m_change->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_change, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&m_controller, &RecordingController::stateChanged, this, &CountdownView::refresh);
    refresh();
}

void CountdownView::refresh()
{
    const RecordingState& state = m_controller.state();
    const QString number = state.is(RecordingState::Kind::Countdown) ? QString::number(state.secondsLeft) : QString();
    if (number == m_number)
        return;
    m_previous = m_number;
    m_number = number;
    m_change->stop();
    if (isVisible() && Motion::isEnabled() && !m_previous.isEmpty() && !m_number.isEmpty())
        m_change->start();
    update();
}

void CountdownView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    smokedGlass(painter, card, 28, SmokedGlass::standardTint);

    const QFont digits = Theme::systemFont(88, QFont::DemiBold);
    const QFont line = Theme::systemFont(12, QFont::Medium);
    const qreal digitsHeight = QFontMetricsF(digits).height();
    const qreal lineHeight = QFontMetricsF(line).height();
    const qreal top = card.top() + (card.height() - (digitsHeight + 8 + lineHeight)) / 2;
    const QRectF numberBox(card.left(), top, card.width(), digitsHeight);
    painter.setFont(digits);
    // The old number slides up and fades while the new one rises into place.
    const qreal t = m_change->state() == QAbstractAnimation::Running ? m_change->currentValue().toReal() : 1.0;
    if (t < 1.0) {
        painter.setOpacity(1.0 - t);
        painter.setPen(Qt::white);
        painter.drawText(numberBox.translated(0, -24 * t), Qt::AlignCenter, m_previous);
    }
    painter.setOpacity(t);
    painter.setPen(Qt::white);
    painter.drawText(numberBox.translated(0, 24 * (1.0 - t)), Qt::AlignCenter, m_number);
    painter.setOpacity(1.0);
    painter.setFont(line);
    painter.setPen(Theme::white(0.85));
    painter.drawText(QRectF(card.left(), top + digitsHeight + 8, card.width(), lineHeight), Qt::AlignCenter,
                     u"Recording starts · Esc to cancel"_s);
}

CountdownPanel::CountdownPanel(RecordingController& controller)
    : FloatingPanel(Stacking::AboveOverlays, new CountdownView(controller))
{
    setWindowTitle(u"Recording countdown"_s);
    setWindowFlag(Qt::WindowTransparentForInput);
    setDrawnShape(roundedRegion(countdown()->cardRect(), 28));
}

void CountdownPanel::presentOn(const QRectF& screenFrame)
{
    const QSize fitting = view()->sizeHint();
    resize(fitting);
    view()->resize(fitting);
    move(PanelGeometry::centredOrigin(QSizeF(fitting), screenFrame).toPoint());
    showInFront();
}

// Out of the window manager's hands like the countdown: a manager's frame around it would take the
// clicks on the dashed line that must reach the recorded windows.
AreaOutlinePanel::AreaOutlinePanel() : FloatingPanel(Stacking::AboveOverlays, new OutlineView)
{
    setWindowTitle(u"Recording area"_s);
    setWindowFlag(Qt::WindowTransparentForInput);
}

void AreaOutlinePanel::showAround(const QRect& frame)
{
    setGeometry(frame);
    view()->setGeometry(rect());
    // Only the frame is drawn: inside it the recorded area stays in view whatever the compositor.
    setDrawnShape(QRegion(rect()) - QRegion(rect().adjusted(3, 3, -3, -3)));
    showInFront();
    view()->update();
}

}  // namespace corvane
