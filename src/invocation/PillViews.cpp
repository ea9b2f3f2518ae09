#include "invocation/PillViews.h"

#include "invocation/ListeningModel.h"
#include "ui/Appearance.h"
#include "ui/Glass.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QConicalGradient>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane {

namespace {

constexpr double pi = std::numbers::pi;
constexpr int toastSpacing = 8;
// The pill comes and goes from 0.9 of its size, a toast beside it from 0.96.
constexpr double pillSmallest = 0.9;
constexpr double sideToastSmallest = 0.96;
const char* const presenceName = "pillPresence";

QEasingCurve cubicBezier(QPointF first, QPointF second)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

QDateTime systemNow() { return QDateTime::currentDateTimeUtc(); }

QFont toastFont() { return Theme::systemFont(13, QFont::Medium); }

// The toast's button: its title on a faint capsule, with the countdown ring over its outline.
class ToastButton final : public QAbstractButton {
public:
    ToastButton(const QString& title, const double& remaining, bool ring, QWidget* parent)
        : QAbstractButton(parent), m_remaining(remaining), m_ring(ring)
    {
        setText(title);
        setFont(toastFont());
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(sizeHint());
    }

    [[nodiscard]] QSize sizeHint() const override
    {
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
        const QRectF inset = box.adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath outline;
        outline.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
        // Trimmed from the start of the outline to the share that is left.
        QPainterPath ring;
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
            const double size = 5 * (0.8 + 0.35 * c);
            const QPointF centre(4 + 2.5 + 10 * i, height() / 2.0);
            painter.setBrush(Theme::white(0.35 + 0.65 * c));
            painter.drawEllipse(centre, size / 2, size / 2);
        }
    }

private:
    const ProcessingCapsule& m_owner;
};

// Whether what a widget draws may look different from now on.
bool changesLook(const QEvent* event)
{
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
           isAppearanceChange(event);
}

// Lays out a subtree now, parents first, so its regions can be measured before it is shown.
void activateLayouts(QWidget* widget)
{
    if (QLayout* layout = widget->layout())
        layout->setGeometry(widget->rect());
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        activateLayouts(child);
}

void appendHitRect(QList<PillHitRect>& rects, const QWidget* root, const QWidget* widget, PillHitRect::Kind kind)
{
    if (!widget || widget->isHidden())
        return;
    rects.append({kind, QRectF(QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()))});
}

}  // namespace

double pillReferenceSeconds(const QDateTime& date)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return static_cast<double>(reference.msecsTo(date)) / 1000.0;
}

double screenFitOffset(double width, PillRoom room)
{
    const double half = width / 2;
    if (room.right < half)
        return room.right - half;
    if (room.left < half)
        return half - room.left;
    return 0;
}

PillAnimation PillStyle::morph() { return {300, cubicBezier({0.4, 0}, {0.2, 1})}; }

PillAnimation PillStyle::toastChange() { return {220, cubicBezier({0, 0}, {0.58, 1})}; }

// ---- PillPresence

PillPresence::PillPresence(double smallest, QObject* parent) : QGraphicsEffect(parent), m_smallest(smallest) {}

void PillPresence::setPresence(double presence)
{
    if (std::exchange(m_presence, presence) != presence)
        update();
}

void PillPresence::draw(QPainter* painter)
{
    if (m_presence >= 1) {
        drawSource(painter);
        return;
    }
    if (m_presence <= 0)
        return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    // The source comes in device pixels; scale it about its centre there.
    const QPointF centre = painter->worldTransform().map(sourceBoundingRect(Qt::LogicalCoordinates).center());
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(painter->opacity() * m_presence);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(centre);
    painter->scale(scale(), scale());
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// ---- Waveform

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

const QImage& Waveform::backdrop(qreal ratio)
{
    const QPoint at = mapTo(window(), QPoint(0, 0));
    if (!m_backdrop.isNull() && m_backdropAt == at && m_backdrop.devicePixelRatio() == ratio &&
        m_backdrop.size() == size() * ratio)
        return m_backdrop;
    m_backdropAt = at;
    m_backdrop = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_backdrop.setDevicePixelRatio(ratio);
    m_backdrop.fill(Qt::transparent);
    // What each enclosing widget paints itself over this area, outermost first.
    QList<QWidget*> enclosing;
    for (QWidget* widget = parentWidget(); widget; widget = widget->isWindow() ? nullptr : widget->parentWidget())
        enclosing.prepend(widget);
    for (QWidget* widget : enclosing)
        widget->render(&m_backdrop, QPoint(), QRegion(QRect(mapTo(widget, QPoint(0, 0)), size())),
                       widget->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    return m_backdrop;
}

void Waveform::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), backdrop(painter.device()->devicePixelRatio()));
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
        m_backdrop = {};
    return QWidget::event(event);
}

void Waveform::showEvent(QShowEvent*) { m_frames.start(); }
void Waveform::hideEvent(QHideEvent*) { m_frames.stop(); }

// ---- ListeningCapsule

ListeningCapsule::ListeningCapsule(ListeningModel& model, bool handsFree, QWidget* parent)
    : QWidget(parent), m_model(model), m_handsFree(handsFree), m_glass(new GlassPill(this)), m_clock(systemNow)
{
    auto* outer = new QHBoxLayout(this);
    // Push-to-talk leaves 8 of empty glass-free space after the capsule; it still takes presses.
    outer->setContentsMargins(0, 0, handsFree ? 0 : 8, 0);
    outer->setSpacing(0);
    outer->addWidget(m_glass);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    QHBoxLayout* row = m_glass->row();
    row->addWidget(new PillLogo(m_glass));
    m_timer = new PillTimer(0, true, m_glass);
    row->addWidget(m_timer);
    auto* wavePad = new QWidget(m_glass);
    auto* waveRow = new QHBoxLayout(wavePad);
    waveRow->setContentsMargins(4, 0, 4, 0);
    m_waveform = new Waveform(model.level(), model.micActive(), wavePad);
    waveRow->addWidget(m_waveform);
    row->addWidget(wavePad);
    if (handsFree) {
        row->addWidget(new PillDivider(m_glass));
        m_cancel = new PillIconButton(QStringLiteral("xmark"), tr("Cancel"), std::nullopt, m_glass);
        m_done = new PillIconButton(QStringLiteral("checkmark"), tr("Done"),
                                    Theme::Colors::accent.resolve(m_glass), m_glass);
        for (PillIconButton* button : {m_cancel, m_done}) {
            button->setFocusPolicy(Qt::NoFocus);
            row->addWidget(button);
        }
        // The actions as the model holds them now.
        connect(m_cancel, &QAbstractButton::clicked, this, [action = model.onCancel()] {
            if (action)
                action();
        });
        connect(m_done, &QAbstractButton::clicked, this, [action = model.onConfirm()] {
            if (action)
                action();
        });
    }

    connect(&model, &ListeningModel::levelChanged, this, [this] { m_waveform->setLevel(m_model.level()); });
    connect(&model, &ListeningModel::micActiveChanged, this, [this] { m_waveform->setActive(m_model.micActive()); });
    connect(&model, &ListeningModel::startedAtChanged, this, &ListeningCapsule::refreshTimer);
    m_seconds.setInterval(1000);
    connect(&m_seconds, &QTimer::timeout, this, &ListeningCapsule::refreshTimer);
    refreshTimer();
}

void ListeningCapsule::setClock(std::function<QDateTime()> clock)
{
    m_clock = clock;
    m_waveform->setClock(std::move(clock));
    refreshTimer();
}

void ListeningCapsule::refreshTimer()
{
    const auto& startedAt = m_model.startedAt();
    const bool shown = startedAt.has_value();
    const int before = m_timer->isHidden() ? 0 : m_timer->sizeHint().width();
    if (shown)
        m_timer->setSeconds(static_cast<double>(startedAt->msecsTo(m_clock())) / 1000.0);
    m_timer->setVisible(shown);
    if ((shown ? m_timer->sizeHint().width() : 0) != before) {
        // The label appeared, went or gained a digit: the capsule's size changes from the inside out.
        m_timer->updateGeometry();
        m_glass->updateGeometry();
        updateGeometry();
        Q_EMIT resized();
    }
    if (shown && isVisible() && !m_seconds.isActive())
        m_seconds.start();
    else if (!shown)
        m_seconds.stop();
}

void ListeningCapsule::showEvent(QShowEvent*) { refreshTimer(); }
void ListeningCapsule::hideEvent(QHideEvent*) { m_seconds.stop(); }

// ---- ProcessingCapsule

const QColor ProcessingCapsule::accent = QColor::fromRgbF(41 / 255.0, 151 / 255.0, 1.0, 1.0);

ProcessingCapsule::ProcessingCapsule(QWidget* parent)
    : GlassPill(parent), m_markSpot(new QWidget(this)), m_mark(new PillLogo(this)), m_clock(systemNow)
{
    // The mark is drawn with the glass; its place in the row is kept by an empty spot.
    m_mark->hide();
    m_markSpot->setFixedSize(m_mark->sizeHint());
    row()->addWidget(m_markSpot);
    row()->addWidget(new DotsRow(*this, this));
    m_frames.setInterval(Waveform::frameInterval);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double ProcessingCapsule::dotPhase(double time, int dot)
{
    return (std::sin(2 * pi * 1.4 * time - 0.9 * dot) + 1) / 2;
}

double ProcessingCapsule::now() const { return pillReferenceSeconds(m_clock()); }

const QImage& ProcessingCapsule::stillLayer(qreal ratio)
{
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
    m_mark->render(&m_still, m_markSpot->pos(), QRegion(), QWidget::DrawChildren);
    return m_still;
}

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
            const QRectF stroke = QRectF(rect()).adjusted(1.6, 1.6, -1.6, -1.6);
            painter.setPen(QPen(Qt::white, 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(stroke, stroke.height() / 2, stroke.height() / 2);
        }
        m_borderPixels.clear();
        const QPointF centre = QRectF(rect()).center() * ratio;
        const auto* pixels = reinterpret_cast<const QRgb*>(m_border.constBits());
        const int stride = m_border.bytesPerLine() / 4;
        for (int y = 0; y < m_border.height(); ++y)
            for (int x = 0; x < m_border.width(); ++x)
                if (const int alpha = qAlpha(pixels[y * stride + x])) {
                    const double angle = std::atan2(y + 0.5 - centre.y(), x + 0.5 - centre.x());
                    const double turn = angle / (2 * pi);
                    m_borderPixels.push_back({y * stride + x, float(alpha / 255.0), float(turn < 0 ? turn + 1 : turn)});
                }
    }
    // An angular gradient through the accent at opacity 0, the accent, a light blue and the accent
    // at opacity 0 again, turning clockwise from (t modulo 2) x 180 degrees.
    static const std::array<QColor, 4> stops = [] {
        QColor clear = accent;
        clear.setAlphaF(0);
        return std::array<QColor, 4>{clear, accent, QColor::fromRgbF(100 / 255.0, 210 / 255.0, 1.0), clear};
    }();
    const double start = std::fmod(time, 2.0) / 2.0;
    auto* out = reinterpret_cast<QRgb*>(m_border.bits());
    for (const BorderPixel& pixel : m_borderPixels) {
        double u = pixel.turn - start;
        u -= std::floor(u);
        const double position = u * 3;
        const int stop = std::min(int(position), 2);
        const double f = position - stop;
        const QColor& from = stops[std::size_t(stop)];
        const QColor& to = stops[std::size_t(stop) + 1];
        const double alpha = (from.alphaF() + (to.alphaF() - from.alphaF()) * f) * pixel.coverage;
        auto channel = [&](double a, double b) { return qRound((a + (b - a) * f) * alpha * 255); };
        out[pixel.index] = qRgba(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                                 channel(from.blueF(), to.blueF()), qRound(alpha * 255));
    }
    return m_border;
}

void ProcessingCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal ratio = painter.device()->devicePixelRatio();
    painter.drawImage(QPointF(0, 0), stillLayer(ratio));
    painter.drawImage(QPointF(0, 0), border(now(), ratio));
}

bool ProcessingCapsule::event(QEvent* event)
{
    if (changesLook(event))
        m_still = {};
    return GlassPill::event(event);
}

void ProcessingCapsule::showEvent(QShowEvent*) { m_frames.start(); }
void ProcessingCapsule::hideEvent(QHideEvent*) { m_frames.stop(); }

// ---- ToastView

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
    m_message->setContentsMargins(10, 0, toast.actionTitle ? 0 : 10, 0);
    row->addWidget(m_message);
    if (toast.actionTitle) {
        m_button = new ToastButton(*toast.actionTitle, m_remaining, toast.countdown.has_value(), this);
        connect(m_button, &QAbstractButton::clicked, this, [action = std::move(action)] {
            if (action)
                action();
        });
        row->addWidget(m_button);
    }
    if (toast.countdown) {
        m_countdown = new QVariantAnimation(this);
        m_countdown->setStartValue(1.0);
        m_countdown->setEndValue(0.0);
        m_countdown->setDuration(static_cast<int>(std::max(0.0, *toast.countdown) * 1000));
        connect(m_countdown, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_remaining = value.toDouble();
            if (m_button)
                m_button->update();
        });
    }
}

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
    smokedGlass(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 22, SmokedGlass::standardTint);
}

// ---- PillView

PillView::PillView(ListeningModel& model, QWidget* parent) : QWidget(parent), m_model(model), m_clock(systemNow)
{
    setFixedSize(520, 220);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model, &ListeningModel::stateChanged, this, [this] {
        rebuildPill(PillStyle::morph());
        rebuildToast(PillStyle::morph());
        relayout();
    });
    connect(&model, &ListeningModel::toastChanged, this, [this] {
        // While idle the toast is the pill.
        if (m_model.state() == PillState::idle())
            rebuildPill(PillStyle::toastChange());
        rebuildToast(PillStyle::toastChange());
        relayout();
    });
    connect(&model, &ListeningModel::toastBelowChanged, this, &PillView::relayout);
    connect(&model, &ListeningModel::roomChanged, this, &PillView::relayout);
    rebuildPill(PillStyle::morph());
    rebuildToast(PillStyle::morph());
    relayout();
}

ToastView* PillView::toastView() const
{
    if (m_sideToast)
        return m_sideToast;
    return qobject_cast<ToastView*>(m_pill.data());
}

void PillView::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    applyClock();
}

void PillView::applyClock()
{
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data()))
        listening->setClock(m_clock);
    else if (auto* processing = qobject_cast<ProcessingCapsule*>(m_pill.data()))
        processing->setClock(m_clock);
}

void PillView::rebuildPill(const PillAnimation& animation)
{
    const PillState state = m_model.state();
    // An idle pill that already shows this very toast keeps it.
    if (state == PillState::idle()) {
        auto* current = qobject_cast<ToastView*>(m_pill.data());
        if (current && m_model.toast() && current->toast() == *m_model.toast())
            return;
    }
    leave(std::exchange(m_pill, nullptr), pillSmallest, animation);
    switch (state.kind()) {
    case PillState::Kind::Listening:
        m_pill = new ListeningCapsule(m_model, state.isHandsFree(), this);
        break;
    case PillState::Kind::Processing:
        m_pill = new ProcessingCapsule(this);
        break;
    case PillState::Kind::Idle:
        if (m_model.toast())
            m_pill = new ToastView(*m_model.toast(), m_model.onToastAction(), this);
        break;
    }
    applyClock();
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data()))
        connect(listening, &ListeningCapsule::resized, this, &PillView::relayout);
    if (m_pill) {
        m_pill->show();
        enter(m_pill, pillSmallest, animation);
    }
}

void PillView::rebuildToast(const PillAnimation& animation)
{
    const auto& toast = m_model.toast();
    const bool wanted = toast && m_model.state() != PillState::idle();
    // An equal toast (same id) keeps its view, and with it its ring.
    if (wanted && m_sideToast && m_sideToast->toast() == *toast)
        return;
    leave(std::exchange(m_sideToast, nullptr), sideToastSmallest, animation);
    if (wanted) {
        m_sideToast = new ToastView(*toast, m_model.onToastAction(), this);
        m_sideToast->show();
        enter(m_sideToast, sideToastSmallest, animation);
    }
}

void PillView::enter(QWidget* part, double smallest, const PillAnimation& animation)
{
    if (Motion::isEnabled() && m_animated && isVisible())
        animatePresence(part, smallest, 1, animation);
}

void PillView::leave(QWidget* part, double smallest, const PillAnimation& animation)
{
    if (!part)
        return;
    if (!Motion::isEnabled() || !m_animated || !isVisible()) {
        delete part;
        return;
    }
    // Out of the layout and out of reach, drawn until it has faded.
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leaving.append(part);
    animatePresence(part, smallest, 0, animation);
}

void PillView::enterAll()
{
    for (QWidget* part : {static_cast<QWidget*>(m_pill.data()), static_cast<QWidget*>(m_sideToast.data())}) {
        if (!part)
            continue;
        if (auto* effect = qobject_cast<PillPresence*>(part->graphicsEffect()))
            effect->setPresence(0);
        enter(part, part == m_pill ? pillSmallest : sideToastSmallest, PillStyle::morph());
    }
}

QVariantAnimation* PillView::presenceAnimation(const QWidget* part)
{
    if (!part)
        return nullptr;
    for (auto* animation : part->findChildren<QVariantAnimation*>(QLatin1String(presenceName), Qt::FindDirectChildrenOnly))
        if (animation->state() == QAbstractAnimation::Running)
            return animation;
    return nullptr;
}

bool PillView::isTransitioning() const
{
    if (presenceAnimation(m_pill) || presenceAnimation(m_sideToast))
        return true;
    return std::any_of(m_leaving.begin(), m_leaving.end(), [](const QPointer<QWidget>& part) { return !part.isNull(); });
}

QList<QWidget*> PillView::leaving() const
{
    QList<QWidget*> parts;
    for (const auto& part : m_leaving)
        if (part)
            parts.append(part);
    return parts;
}

void PillView::animatePresence(QWidget* part, double smallest, double to, const PillAnimation& animation)
{
    auto* effect = qobject_cast<PillPresence*>(part->graphicsEffect());
    // A part that is already moving turns round from where it is.
    const double from = effect ? effect->presence() : 1 - to;
    if (QVariantAnimation* running = presenceAnimation(part)) {
        running->disconnect();
        running->stop();
    }
    if (!effect) {
        effect = new PillPresence(smallest, part);
        part->setGraphicsEffect(effect);
    }
    effect->setPresence(from);
    auto* presence = new QVariantAnimation(part);
    presence->setObjectName(QLatin1String(presenceName));
    presence->setStartValue(from);
    presence->setEndValue(to);
    presence->setDuration(qRound(animation.milliseconds * std::abs(to - from)));
    presence->setEasingCurve(animation.curve);
    connect(presence, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) {
        effect->setPresence(value.toDouble());
    });
    connect(presence, &QAbstractAnimation::finished, this, [this, part, to] { partArrived(part, to); });
    presence->start(QAbstractAnimation::DeleteWhenStopped);
}

void PillView::partArrived(QWidget* part, double presence)
{
    if (presence <= 0) {
        m_leaving.removeAll(part);
        part->hide();
        part->deleteLater();
    } else {
        // At rest the part paints straight into the window again.
        part->setGraphicsEffect(nullptr);
    }
    if (!isTransitioning())
        Q_EMIT settled();
}

void PillView::settleAll()
{
    const bool moving = isTransitioning();
    for (const auto& part : std::exchange(m_leaving, {}))
        delete part.data();
    for (QWidget* part : {static_cast<QWidget*>(m_pill.data()), static_cast<QWidget*>(m_sideToast.data())}) {
        if (!part)
            continue;
        if (QVariantAnimation* running = presenceAnimation(part)) {
            running->disconnect();
            running->stop();
        }
        part->setGraphicsEffect(nullptr);
    }
    if (moving)
        Q_EMIT settled();
}

void PillView::hideEvent(QHideEvent* event)
{
    // Nothing moves off screen.
    settleAll();
    QWidget::hideEvent(event);
}

void PillView::relayout()
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    QRect pillRect;
    if (m_pill) {
        const QSize size = m_pill->sizeHint();
        pillRect = QRect(QPoint(qRound(centre.x() - size.width() / 2.0), qRound(centre.y() - size.height() / 2.0)), size);
        m_pill->setGeometry(pillRect);
        activateLayouts(m_pill);
    }
    if (m_sideToast) {
        const QSize size = m_sideToast->sizeHint();
        const double dx = screenFitOffset(size.width(), m_model.room());
        // Around the pill's edges; without a pill, around the centre line.
        const int top = m_pill ? pillRect.top() : qRound(centre.y());
        const int bottom = m_pill ? pillRect.bottom() + 1 : qRound(centre.y());
        const int y = m_model.toastBelow() ? bottom + toastSpacing : top - toastSpacing - size.height();
        m_sideToast->setGeometry(qRound(centre.x() + dx - size.width() / 2.0), y, size.width(), size.height());
        activateLayouts(m_sideToast);
    }
    publishHitRects();
    Q_EMIT laidOut();
}

QRegion PillView::glassShape() const
{
    QRegion shape;
    auto addCapsule = [&](const QWidget* widget, int inset) {
        if (!widget || widget->isHidden())
            return;
        const QRectF box = QRectF(QRect(widget->mapTo(this, QPoint(0, 0)), widget->size())).adjusted(inset, inset, -inset, -inset);
        QPainterPath path;
        path.addRoundedRect(box, box.height() / 2, box.height() / 2);
        shape += QRegion(path.toFillPolygon().toPolygon());
    };
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data()))
        addCapsule(listening->glass(), 0);
    else
        addCapsule(m_pill, 0);
    addCapsule(m_sideToast, 0);
    return shape;
}

void PillView::publishHitRects()
{
    QList<PillHitRect> rects;
    auto addToast = [&](ToastView* toast) {
        if (!toast)
            return;
        appendHitRect(rects, this, toast, PillHitRect::Kind::Surface);
        appendHitRect(rects, this, toast->button(), PillHitRect::Kind::Control);
    };
    if (!m_model.toastBelow())
        addToast(m_sideToast);
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data())) {
        appendHitRect(rects, this, listening, PillHitRect::Kind::Surface);
        appendHitRect(rects, this, listening->cancelButton(), PillHitRect::Kind::Control);
        appendHitRect(rects, this, listening->doneButton(), PillHitRect::Kind::Control);
    } else if (auto* toast = qobject_cast<ToastView*>(m_pill.data())) {
        addToast(toast);
    } else if (m_pill) {
        appendHitRect(rects, this, m_pill, PillHitRect::Kind::Surface);
    }
    if (m_model.toastBelow())
        addToast(m_sideToast);
    if (rects != m_model.hitRects())
        m_model.setHitRects(std::move(rects));
}

bool PillView::event(QEvent* event)
{
    // A child grew or shrank (the elapsed time gained a digit, a timer label appeared).
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

}  // namespace corvane
