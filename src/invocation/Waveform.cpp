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
    : QWidget(parent), m_level(level), m_active(active), m_clock(systemNow)
{
    setFixedSize(46, 18);
    // Every frame paints all of its pixels, the glass under the bars included, so nothing behind
    // it is drawn again 60 times a second.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frames.setInterval(frameInterval);
    connect(&m_frames, &QTimer::timeout, this, &Waveform::nextFrame);
}

void Waveform::nextFrame()
{
    const std::array<double, 12> before = m_motion.heights();
    const auto& after = m_motion.advance(pillReferenceSeconds(m_clock()), m_level);
    // Bars at rest (silence) cost nothing more.
    for (int i = 0; i < 12; ++i)
        if (std::abs(after[i] - before[i]) > 0.01) {
            update();
            return;
        }
}

void Waveform::setActive(bool active)
{
    if (std::exchange(m_active, active) != active)
        update();
}

QColor Waveform::barColour() const { return Theme::white(m_active ? 1.0 : 0.45); }

void Waveform::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), m_backdrop.of(this, painter.device()->devicePixelRatio()));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(barColour().alphaF());
    const qreal ratio = painter.device()->devicePixelRatio();
    for (int i = 0; i < 12; ++i)
        painter.drawImage(QPointF(4.0 * i, 0), barImage(m_motion.heights()[i], ratio));
}

const QImage& Waveform::barImage(double barHeight, qreal ratio)
{
    // Heights in steps of 1/32 point, far below what a pixel shows.
    constexpr int steps = 32;
    const int canvas = height();
    if (!m_bars.empty() && m_bars.front().devicePixelRatio() != ratio)
        m_bars.clear();
    m_bars.resize(std::size_t(canvas * steps + 1));
    const int index = std::clamp(qRound(barHeight * steps), 0, canvas * steps);
    QImage& bar = m_bars[std::size_t(index)];
    if (bar.isNull()) {
        const double h = double(index) / steps;
        bar = QImage(QSize(2, canvas) * ratio, QImage::Format_ARGB32_Premultiplied);
        bar.setDevicePixelRatio(ratio);
        bar.fill(Qt::transparent);
        QPainter painter(&bar);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(0, (canvas - h) / 2, 2, h), 1, 1);
    }
    return bar;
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
