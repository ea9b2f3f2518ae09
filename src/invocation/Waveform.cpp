// The listening capsule's level meter: twelve bars drawn over a backdrop captured once.
#include "invocation/PillViews.h"

#include "invocation/PillViewSupport.h"
#include "ui/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane {
using namespace pill_views;

const std::array<double, 12> Waveform::WaveMotion::bulge = [] {
    std::array<double, 12> weights{};
    for (int j = 0; j < 12; ++j)
        weights[j] = 0.35 + 0.65 * std::cos(std::abs(j - 5.5) / 6 * pi / 2);
    return weights;
}();

const std::array<double, 12>& Waveform::WaveMotion::advance(double time, float level)
{
    const double dt = m_lastTime ? std::clamp(time - *m_lastTime, 0.0, 0.05) : 0.0;
    m_lastTime = time;
    for (int i = 0; i < 12; ++i) {
        double& h = m_heights[i];
        const double ripple = 0.78 + 0.16 * std::sin(2 * pi * 1.1 * time + 0.55 * i) +
                              0.06 * std::sin(2 * pi * 2.3 * time + 0.935 * i);
        const double target = std::min(double(level) * bulge[i] * ripple, 1.0) * 16 + 2;
        const double k = std::exp((h < target ? -25.0 : -8.0) * dt);
        h += (target - h) * (1 - k);
    }
    return m_heights;
}

Waveform::Waveform(float level, bool active, QWidget* parent)
    : QWidget(parent), m_level(level), m_active(active), m_frames(frameInterval, [this] { nextFrame(); }), m_clock(systemNow)
{
    setFixedSize(46, 18);
    // Every frame paints all of its pixels, the glass under the bars included, so nothing behind
    // it is drawn again 60 times a second.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Waveform::setLevel(float level)
{
    m_level = level;
    m_frames.reported();
}

void Waveform::nextFrame()
{
    const LevelBarFrame::Steps before = steps();
    m_motion.advance(pillReferenceSeconds(m_clock()), m_level);
    // Bars at rest (silence), or moved by less than a drawn step, cost nothing more. Painted at once:
    // a posted update would cost one more turn of the event loop every frame.
    if (steps() != before)
        repaint();
}

void Waveform::setActive(bool active)
{
    if (std::exchange(m_active, active) != active)
        update();
}

QColor Waveform::barColour() const { return Theme::white(m_active ? 1.0 : 0.45); }

LevelBarFrame::Steps Waveform::steps() const
{
    LevelBarFrame::Steps steps{};
    for (int i = 0; i < 12; ++i)
        steps[std::size_t(i)] = int(std::lround(m_motion.heights()[std::size_t(i)] * stepsPerPoint));
    return steps;
}

void Waveform::paintEvent(QPaintEvent* event)
{
    // Straight into the window's pixels when it is drawn unscaled: a painter's set-up would cost
    // more than the copy, sixty times a second.
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    const qreal ratio = device ? device->devicePixelRatio() : devicePixelRatio();
    const QImage& frame = m_frame.compose(m_backdrop.of(this, ratio), steps(), stepsPerPoint, barColour().alphaF());
    if (!sharedPainter() && LevelBarFrame::copyInto(device, -offset, event->region(), frame))
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), frame);
}

bool Waveform::event(QEvent* event)
{
    if (changesLook(event))
        m_backdrop.forget();
    return QWidget::event(event);
}

void Waveform::showEvent(QShowEvent*) { m_frames.start(); }
void Waveform::hideEvent(QHideEvent*) { m_frames.stop(); }

}  // namespace corvane
