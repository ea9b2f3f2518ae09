#include "ui/PaintedBackdrop.h"

#include "ui/Appearance.h"

#include <QEvent>
#include <QList>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvane {

const QImage& PaintedBackdrop::of(const QWidget* widget, qreal ratio)
{
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    if (!m_image.isNull() && m_at == at && m_image.devicePixelRatio() == ratio && m_image.size() == widget->size() * ratio)
        return m_image;
    m_at = at;
    m_image = QImage(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(ratio);
    m_image.fill(Qt::transparent);
    // Each enclosing widget paints only itself (no children), outermost first.
    QList<QWidget*> enclosing;
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->isWindow() ? nullptr : parent->parentWidget())
        enclosing.prepend(parent);
    for (QWidget* parent : enclosing)
        parent->render(&m_image, QPoint(), QRegion(QRect(widget->mapTo(parent, QPoint(0, 0)), widget->size())),
                       parent->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    return m_image;
}

bool PaintedBackdrop::changesLook(const QEvent* event)
{
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange || isAppearanceChange(event);
}

namespace {

// The coverage of every bar height of one step size, bar k (k steps high) in a block of its own, row
// after row: a frame reads a few bytes of each of twelve blocks, not columns of a wide image.
struct BarCoverage {
    int columns = 0;
    int rows = 0;
    std::vector<uchar> alpha;
    [[nodiscard]] const uchar* bar(int k) const { return alpha.data() + std::size_t(k) * std::size_t(columns * rows); }
};

// Drawn once per process: each new capsule would otherwise draw hundreds of bars again.
const BarCoverage& barCoverage(double stepsPerPoint, qreal ratio)
{
    struct Entry {
        double stepsPerPoint;
        qreal ratio;
        BarCoverage coverage;
    };
    static std::vector<Entry> entries;  // the GUI thread's alone, as painting is
    for (const Entry& entry : entries)
        if (entry.stepsPerPoint == stepsPerPoint && entry.ratio == ratio)
            return entry.coverage;
    constexpr int width = LevelBarFrame::barWidth;
    constexpr int height = LevelBarFrame::height;
    const int count = LevelBarFrame::tallest(stepsPerPoint) + 1;
    // Each in an image of its own width: the edge of the image bounds the rasteriser's spans as it
    // did when every bar was an image, so the bars look exactly as they did.
    QImage bar(QSize(width, height) * ratio, QImage::Format_ARGB32_Premultiplied);
    bar.setDevicePixelRatio(ratio);
    QPainter painter(&bar);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    BarCoverage coverage;
    coverage.columns = bar.width();
    coverage.rows = bar.height();
    coverage.alpha.reserve(std::size_t(count * bar.width() * bar.height()));
    for (int k = 0; k < count; ++k) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(QRectF(0, 0, width, height), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const double h = k / stepsPerPoint;
        painter.drawRoundedRect(QRectF(0, (height - h) / 2, width, h), width / 2.0, width / 2.0);
        for (int y = 0; y < coverage.rows; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(bar.constScanLine(y));
            for (int x = 0; x < coverage.columns; ++x)
                coverage.alpha.push_back(uchar(qAlpha(line[x])));
        }
    }
    painter.end();
    entries.push_back({stepsPerPoint, ratio, std::move(coverage)});
    return entries.back().coverage;
}

// White of premultiplied alpha `white` over `under`.
inline QRgb whiteOver(uint white, QRgb under)
{
    const uint keep = 255 - white;
    auto channel = [&](uint value) { return white + (value * keep + 127) / 255; };
    return qRgba(int(channel(uint(qRed(under)))), int(channel(uint(qGreen(under)))), int(channel(uint(qBlue(under)))),
                 int(channel(uint(qAlpha(under)))));
}

}  // namespace

const QImage& LevelBarFrame::compose(const QImage& backdrop, const Steps& steps, double stepsPerPoint, double opacity)
{
    const qreal ratio = backdrop.devicePixelRatio();
    if (!m_frame.isNull() && m_backdropKey == backdrop.cacheKey() && m_frame.devicePixelRatio() == ratio &&
        m_steps == steps && m_stepsPerPoint == stepsPerPoint && m_opacity == opacity)
        return m_frame;
    m_backdropKey = backdrop.cacheKey();
    m_steps = steps;
    m_stepsPerPoint = stepsPerPoint;
    m_opacity = opacity;
    // The backdrop is kept: the bars go on a copy, in an image kept from frame to frame.
    const QImage source = backdrop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (m_frame.size() != source.size() || m_frame.devicePixelRatio() != ratio) {
        m_frame = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
        m_frame.setDevicePixelRatio(ratio);
    }
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(m_frame.scanLine(y), source.constScanLine(y), std::size_t(source.width()) * sizeof(QRgb));
    const BarCoverage& coverage = barCoverage(stepsPerPoint, ratio);
    const int rows = std::min(m_frame.height(), coverage.rows);
    const uint alpha = uint(std::clamp(qRound(opacity * 255), 0, 255));
    const int last = tallest(stepsPerPoint);
    for (int i = 0; i < bars; ++i) {
        const int left = qRound(i * pitch * ratio);
        const int columns = std::min(coverage.columns, m_frame.width() - left);
        const uchar* bar = coverage.bar(std::clamp(steps[std::size_t(i)], 0, last));
        for (int y = 0; y < rows; ++y, bar += coverage.columns) {
            auto* line = reinterpret_cast<QRgb*>(m_frame.scanLine(y)) + left;
            for (int x = 0; x < columns; ++x) {
                const uint white = (uint(bar[x]) * alpha + 127) / 255;
                if (white)
                    line[x] = whiteOver(white, line[x]);
            }
        }
    }
    return m_frame;
}

bool LevelBarFrame::copyInto(QPaintDevice* device, QPoint offset, const QRegion& region, const QImage& frame)
{
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    const qreal ratio = frame.devicePixelRatio();
    const int scale = qRound(ratio);
    // A fractional ratio puts widget edges between pixels: the painter knows how to round them.
    const bool opaque = image->format() == QImage::Format_RGB32;
    if ((!opaque && image->format() != QImage::Format_ARGB32_Premultiplied) ||
        frame.format() != QImage::Format_ARGB32_Premultiplied || image->devicePixelRatio() != ratio || scale != ratio)
        return false;
    const QRect source = frame.rect();
    for (const QRect& part : region) {
        const QRect from = QRect(part.topLeft() * scale, part.size() * scale) & source;
        const QRect to = from.translated(offset * scale) & image->rect();
        if (to.isEmpty())
            continue;
        const QPoint back = -offset * scale;
        for (int y = to.top(); y <= to.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image->scanLine(y)) + to.left();
            const auto* pixels = reinterpret_cast<const QRgb*>(frame.constScanLine(y + back.y())) + to.left() + back.x();
            if (!opaque) {
                std::memcpy(line, pixels, std::size_t(to.width()) * sizeof(QRgb));
                continue;
            }
            // An image without alpha keeps the colours as drawn over black, as a painter's copy does.
            for (int x = 0; x < to.width(); ++x)
                line[x] = pixels[x] | 0xff000000u;
        }
    }
    return true;
}

// ---- FrameBeat

FrameBeat::FrameBeat(int interval, std::function<void()> frame) : m_interval(interval), m_frame(std::move(frame))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_clock.start();
    m_now = [this] { return m_clock.elapsed(); };
    QObject::connect(&m_timer, &QTimer::timeout, [this] { frameNow(m_now()); });
}

void FrameBeat::start()
{
    if (m_active)
        return;
    m_active = true;
    m_timer.start(m_interval);
}

void FrameBeat::stop()
{
    m_active = false;
    m_timer.stop();
}

void FrameBeat::reported()
{
    const qint64 now = m_now();
    // Reports of several inputs at once (two levels) are one report.
    if (m_lastReport >= 0 && now - m_lastReport < m_interval / 2)
        return;
    m_reportGap = m_lastReport >= 0 ? now - m_lastReport : 0;
    m_lastReport = now;
    // Right after the report is handled, in the same wake: the other inputs reported with it are in.
    if (m_active && (m_lastFrame < 0 || now - m_lastFrame >= m_interval / 2))
        m_timer.start(0);
}

void FrameBeat::frameNow(qint64 now)
{
    m_lastFrame = now;
    m_frame();
    // The frame may have stopped the beat (nothing left to move).
    if (m_active)
        arm(now);
}

void FrameBeat::arm(qint64 now)
{
    // Reports about two frames apart: the frame between two reports comes halfway, and the one after
    // is left to the next report; it is drawn without it only when the report is a few ms late.
    constexpr qint64 lateness = 4;
    const bool regular = m_reportGap >= m_interval * 3 / 2 && m_reportGap <= m_interval * 5 / 2;
    const qint64 toReport = m_lastReport + m_reportGap - now;
    qint64 wait = m_interval;
    if (regular && toReport > m_interval * 5 / 4)
        wait = (toReport + 1) / 2;
    else if (regular && toReport >= 0)
        wait = toReport + lateness;
    m_timer.start(int(std::clamp<qint64>(wait, 1, m_interval + lateness)));
}

}  // namespace corvane
