#include "ui/DemoVignettes.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

QColor recordingRed()
{
    return QColor::fromRgbF(1.0f, 69.0f / 255.0f, 58.0f / 255.0f);
}

QLabel* whiteText(const QString& text, qreal size, QFont::Weight weight, qreal opacity = 1.0)
{
    auto* label = new QLabel();
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(Theme::systemFont(size, weight));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Theme::white(opacity));
    label->setPalette(colours);
    return label;
}

// A dot of a fixed size and colour.
class Dot final : public QWidget {
public:
    Dot(int side, QColor colour) : m_colour(colour) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

class SymbolMark final : public QWidget {
public:
    SymbolMark(const QString& symbol, qreal size, QFont::Weight weight, QColor colour)
        : m_symbol(symbol), m_size(size), m_weight(weight), m_colour(colour)
    {
        setFixedSize(qCeil(size), qCeil(size));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Symbols::paint(painter, rect(), m_symbol, m_size, m_weight, m_colour);
    }

private:
    QString m_symbol;
    qreal m_size;
    QFont::Weight m_weight;
    QColor m_colour;
};

// A row of its own inside the pill, with trailing padding.
QHBoxLayout* innerRow(QHBoxLayout* pillRow, int spacing, int trailing)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(spacing);
    row->setContentsMargins(0, 0, trailing, 0);
    pillRow->addLayout(row);
    return row;
}

QWidget* padded(QWidget* widget, int left, int right)
{
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(left, 0, right, 0);
    layout->addWidget(widget);
    return box;
}

}  // namespace

DemoWave::DemoWave(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

DemoWave::Frame DemoWave::frameAt(double seconds, qreal ratio)
{
    static_assert(std::tuple_size_v<Frame> == bars);
    const double quarters = 4 * ratio;
    Frame frame{};
    for (int i = 0; i < bars; ++i)
        frame[std::size_t(i)] = int(std::lround(barHeight(i, seconds) * quarters));
    return frame;
}

bool DemoWave::movedAPixel(const Frame& from, const Frame& to)
{
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (std::abs(to[i] - from[i]) >= 4)
            return true;
    }
    return false;
}

int DemoWave::ticksUntilMoved(const Frame& shown, double seconds, qreal ratio)
{
    int ticks = 1;
    while (ticks < lookahead && !movedAPixel(shown, frameAt(seconds + ticks * (tickMilliseconds / 1000.0), ratio)))
        ++ticks;
    return ticks;
}

void DemoWave::waitForChange(double seconds)
{
    // Ticks 50 ms apart: a bar moves at most about a point from one to the next, which at this size
    // reads as the flicker of a voice's level rather than as steps. Each tick drawn costs a wake-up
    // of the whole application, so only the ticks at which a bar has moved by a device pixel are
    // woken for: the moves below that are not seen.
    m_frames.start(ticksUntilMoved(m_shown, seconds, devicePixelRatioF()) * tickMilliseconds, Qt::PreciseTimer, this);
}

void DemoWave::nextFrame()
{
    if (!isVisible())
        return;
    // A minimised window is not exposed: nothing to draw until it is back, when the whole window is
    // drawn again; until then a look now and then is enough.
    if (const QWindow* shown = window()->windowHandle(); shown && !shown->isExposed()) {
        m_frames.start(lookahead * tickMilliseconds, Qt::CoarseTimer, this);
        return;
    }
    const double seconds = now();
    // Painted at once: a posted update would cost one more turn of the event loop every frame.
    if (movedAPixel(m_shown, frameAt(seconds, devicePixelRatioF())))
        repaint();
    waitForChange(seconds);
}

void DemoWave::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_frames.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_frames.stop();
    nextFrame();
}

double DemoWave::envelope(int index)
{
    return std::cos((M_PI / 2) * std::abs(index - 5.5) / 6);
}

double DemoWave::barHeight(int index, double seconds)
{
    // The phases are taken within one turn first: the seconds since 2001 are large enough to make
    // the sine's own reduction of them slow, and each frame takes 24 of them.
    const double slow = 2 * M_PI * (1.1 * seconds - std::floor(1.1 * seconds));
    const double fast = std::fmod(7 * seconds, 2 * M_PI);
    const double level = (0.78 + 0.16 * std::sin(slow + 0.55 * index) + 0.2 * std::sin(fast + index))
                         * 0.55 * (0.35 + 0.65 * envelope(index));
    if (!(level >= 0))  // negative or not a number
        return 2;
    return 2 + 16 * std::min(level, 1.0);
}

double DemoWave::now()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

QSize DemoWave::sizeHint() const
{
    return {bars * barWidth + (bars - 1) * barSpacing, frameHeight};
}

bool DemoWave::isTicking() const
{
    return m_frames.isActive();
}

void DemoWave::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    waitForChange(now());
}

void DemoWave::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_frames.stop();
}

bool DemoWave::event(QEvent* event)
{
    if (PaintedBackdrop::changesLook(event))
        m_backdrop.forget();
    return QWidget::event(event);
}

void DemoWave::paintEvent(QPaintEvent* event)
{
    // Straight into the window's pixels when it is drawn unscaled: most of a frame's cost would
    // otherwise be a painter's set-up.
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    const qreal ratio = device ? device->devicePixelRatio() : devicePixelRatio();
    m_shown = frameAt(now(), ratio);
    const QImage& frame = m_frame.compose(m_backdrop.of(this, ratio), m_shown, 4 * ratio, 1.0);
    if (!sharedPainter() && LevelBarFrame::copyInto(device, -offset, event->region(), frame))
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), frame);
}

DemoCircle::DemoCircle(const QString& symbol, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_tint(tint)
{
    setFixedSize(32, 32);
}

QColor DemoCircle::discFill() const
{
    return m_tint.value_or(Theme::white(0.14));
}

void DemoCircle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(discFill());
    painter.drawEllipse(QRectF(rect()));
    Symbols::paint(painter, rect(), m_symbol, 12, QFont::DemiBold, Qt::white);
}

DictationDemo::DictationDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    row()->addWidget(new PillTimer(4, true));
    row()->addWidget(padded(new DemoWave(), 0, 10));
}

NotetakerDemo::NotetakerDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    row()->addWidget(new PillTimer(754, true));
    row()->addWidget(new DemoCircle(u"stop.fill"_s, recordingRed()));
    row()->addWidget(new DemoCircle(u"pause.fill"_s));
}

IdeaDemo::IdeaDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    row()->addWidget(new PillTimer(7, true));
    row()->addWidget(padded(new DemoWave(), 4, 4));
    row()->addWidget(new DemoCircle(u"checkmark"_s, Theme::Colors::accent.resolve(Appearance::Dark)));
}

TaskDemo::TaskDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    QHBoxLayout* task = innerRow(row(), 8, 12);
    task->addWidget(new Dot(7, Theme::Colors::accent.resolve(Appearance::Dark)), 0, Qt::AlignVCenter);
    task->addWidget(whiteText(tr("Send the proposal to Dact"), 13, QFont::Medium), 0, Qt::AlignVCenter);
}

ScreenshotDemo::ScreenshotDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    for (const QString& symbol : {u"rectangle.dashed"_s, u"macwindow"_s, u"display"_s})
        row()->addWidget(new DemoCircle(symbol));
}

RecordingDemo::RecordingDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    row()->addWidget(padded(new Dot(8, recordingRed()), 4, 0), 0, Qt::AlignVCenter);
    row()->addWidget(new PillTimer(83, true));
    row()->addWidget(new DemoCircle(u"stop.fill"_s, recordingRed()));
}

RequestDemo::RequestDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    QHBoxLayout* request = innerRow(row(), 6, 12);
    request->addWidget(new SymbolMark(u"link"_s, 11, QFont::DemiBold, Qt::white), 0, Qt::AlignVCenter);
    request->addWidget(whiteText(tr("Record your screen"), 13, QFont::Medium), 0, Qt::AlignVCenter);
}

DictionaryDemo::DictionaryDemo(QWidget* parent) : GlassPill(parent)
{
    row()->addWidget(new PillLogo());
    QHBoxLayout* words = innerRow(row(), 8, 12);
    QLabel* misheard = whiteText(tr("Zorro"), 13, QFont::Medium, 0.5);
    QFont struck = misheard->font();
    struck.setStrikeOut(true);
    misheard->setFont(struck);
    words->addWidget(misheard, 0, Qt::AlignVCenter);
    words->addWidget(new SymbolMark(u"arrow.right"_s, 10, QFont::Bold, Theme::white(0.5)), 0, Qt::AlignVCenter);
    words->addWidget(whiteText(tr("Zoho"), 13, QFont::Medium), 0, Qt::AlignVCenter);
}

}  // namespace corvane
