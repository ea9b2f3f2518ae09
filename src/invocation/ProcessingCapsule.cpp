// The capsule shown while a transcript is on its way: pulsing dots and a turning border.
#include "invocation/PillViews.h"

#include "invocation/PillViewSupport.h"
#include "ui/Glass.h"
#include "ui/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane {
using namespace pill_views;

namespace {

// Has no timer or clock of its own: it reads the capsule's time while painting, and the capsule's
// update() repaints it as a child lying over the capsule.
class DotsRow final : public QWidget {
public:
    explicit DotsRow(const ProcessingCapsule& owner, QWidget* parent) : QWidget(parent), m_owner(owner)
    {
        // Three 5-point dots 5 apart, 4 in on the left and 12 on the right.
        setFixedSize(4 + 5 * 3 + 5 * 2 + 12, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const double t = m_owner.now();
        for (int i = 0; i < 3; ++i) {
            const double c = ProcessingCapsule::dotPhase(t, i);
            // As the phase goes from 0 to 1 the diameter grows from 4 to 5.75 points and the
            // opacity from 0.35 to 1, so a dot is never fully gone.
            const double size = 5 * (0.8 + 0.35 * c);
            const QPointF centre(4 + 2.5 + 10 * i, height() / 2.0);
            painter.setBrush(Theme::white(0.35 + 0.65 * c));
            painter.drawEllipse(centre, size / 2, size / 2);
        }
    }

private:
    const ProcessingCapsule& m_owner;
};

}  // namespace

const QColor ProcessingCapsule::accent = QColor::fromRgbF(41 / 255.0, 151 / 255.0, 1.0, 1.0);

// The hidden mark is only a source for stillLayer(), which renders it at the spot's position.
// Showing it would paint it a second time, over the cached copy.
ProcessingCapsule::ProcessingCapsule(QWidget* parent)
    : GlassPill(parent), m_markSpot(new QWidget(this)), m_mark(new PillLogo(this)), m_clock(systemNow)
{
    // The mark is drawn with the glass; its place in the row is kept by an empty spot.
    m_mark->hide();
    m_markSpot->setFixedSize(m_mark->sizeHint());
    row()->addWidget(m_markSpot);
    row()->addWidget(new DotsRow(*this, this));
    m_frames.setInterval(Waveform::frameInterval);
    // The timer only asks for a repaint. The time is read when painting, so a late frame jumps to
    // the right place instead of slowing the motion.
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double ProcessingCapsule::dotPhase(double time, int dot)
{
    return (std::sin(2 * pi * 1.4 * time - 0.9 * dot) + 1) / 2;
}

double ProcessingCapsule::now() const { return pillReferenceSeconds(m_clock()); }

const QImage& ProcessingCapsule::stillLayer(qreal ratio)
{
    // The size test repeats the expression the image is created with, so rounding at a fractional
    // ratio agrees on both sides and does not force a redraw each frame. A changed look is not
    // visible here; event() empties the image for that.
    if (!m_still.isNull() && m_still.devicePixelRatio() == ratio && m_still.size() == size() * ratio)
        return m_still;
    m_still = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_still.setDevicePixelRatio(ratio);
    m_still.fill(Qt::transparent);
    {
        QPainter painter(&m_still);
        // The glass lies one pixel in from the bounds, as every glass pill's does.
        smokedGlass(painter, QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, standardTint);
    }
    // DrawChildren alone leaves out the mark's window background, which would cover the glass just
    // painted.
    m_mark->render(&m_still, m_markSpot->pos(), QRegion(), QWidget::DrawChildren);
    return m_still;
}

// Works in two stages: a new size or ratio strokes the outline in white and records each touched
// pixel, then every call recolours just those pixels. Coverage has to be kept in the list, because
// colouring overwrites the alpha it was read from.
const QImage& ProcessingCapsule::border(double time, qreal ratio)
{
    if (m_border.isNull() || m_border.devicePixelRatio() != ratio || m_border.size() != size() * ratio) {
        m_border = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        m_border.setDevicePixelRatio(ratio);
        m_border.fill(Qt::transparent);
        {
            // Stroked inside the glass's outline (one pixel in from the bounds), 1.2 wide.
            QPainter painter(&m_border);
            painter.setRenderHint(QPainter::Antialiasing);
            // 1.6 is the glass's one-pixel inset plus half the 1.2 pen, so the stroke's outer edge
            // meets the glass's edge.
            const QRectF stroke = QRectF(rect()).adjusted(1.6, 1.6, -1.6, -1.6);
            painter.setPen(QPen(Qt::white, 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(stroke, stroke.height() / 2, stroke.height() / 2);
        }
        // The recorded indices belong to the old image; kept, they could point outside a smaller
        // one.
        m_borderPixels.clear();
        const QPointF centre = QRectF(rect()).center() * ratio;
        const auto* pixels = reinterpret_cast<const QRgb*>(m_border.constBits());
        const int stride = m_border.bytesPerLine() / 4;
        for (int y = 0; y < m_border.height(); ++y)
            for (int x = 0; x < m_border.width(); ++x)
                if (const int alpha = qAlpha(pixels[y * stride + x])) {
                    // The half pixel measures from the pixel's middle. With y growing downwards
                    // the angle grows clockwise, and negative turns are lifted by one: straight up
                    // is -0.25 and is stored as 0.75.
                    const double angle = std::atan2(y + 0.5 - centre.y(), x + 0.5 - centre.x());
                    const double turn = angle / (2 * pi);
                    m_borderPixels.push_back({y * stride + x, float(alpha / 255.0), float(turn < 0 ? turn + 1 : turn)});
                }
    }
    // An angular gradient through the accent at opacity 0, the accent, a light blue and the accent
    // at opacity 0 again, turning clockwise from (t modulo 2) x 180 degrees.
    static const std::array<QColor, 4> stops = [] {
        // The clear stops keep the accent's colour at zero alpha, so the arc's ends fade without
        // drifting to another hue.
        QColor clear = accent;
        clear.setAlphaF(0);
        return std::array<QColor, 4>{clear, accent, QColor::fromRgbF(100 / 255.0, 210 / 255.0, 1.0), clear};
    }();
    const double start = std::fmod(time, 2.0) / 2.0;
    auto* out = reinterpret_cast<QRgb*>(m_border.bits());
    for (const BorderPixel& pixel : m_borderPixels) {
        double u = pixel.turn - start;
        // Wraps into one turn: pixel turn 0.1 with start 0.5 gives -0.4, then 0.6. Position is
        // 1.8, so the pixel lies 0.8 of the way from the accent to the light blue.
        u -= std::floor(u);
        const double position = u * 3;
        // Rounding can bring u up to exactly 1 and the position to 3; the cap keeps the following
        // stop inside the array of four.
        const int stop = std::min(int(position), 2);
        const double f = position - stop;
        const QColor& from = stops[std::size_t(stop)];
        const QColor& to = stops[std::size_t(stop) + 1];
        const double alpha = (from.alphaF() + (to.alphaF() - from.alphaF()) * f) * pixel.coverage;
        // Colours are mixed first and multiplied by alpha afterwards, as the premultiplied format
        // expects; no channel may exceed the alpha.
        auto channel = [&](double a, double b) { return qRound((a + (b - a) * f) * alpha * 255); };
        out[pixel.index] = qRgba(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                                 channel(from.blueF(), to.blueF()), qRound(alpha * 255));
    }
    return m_border;
}

void ProcessingCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Read at each paint, so a move to a screen with another scale rebuilds both cached images.
    const qreal ratio = painter.device()->devicePixelRatio();
    painter.drawImage(QPointF(0, 0), stillLayer(ratio));
    painter.drawImage(QPointF(0, 0), border(now(), ratio));
}

bool ProcessingCapsule::event(QEvent* event)
{
    // Only the still layer is dropped, since the arc's colours are fixed and its geometry follows
    // size and ratio, which border() checks itself.
    if (changesLook(event))
        m_still = {};
    return GlassPill::event(event);
}

// Frames are requested only between show and hide, so a hidden capsule costs no repaints.
void ProcessingCapsule::showEvent(QShowEvent*) { m_frames.start(); }
void ProcessingCapsule::hideEvent(QHideEvent*) { m_frames.stop(); }

}  // namespace corvane
