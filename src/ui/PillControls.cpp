/*
 * Builds and paints the pill's widgets: the glass row, logo, divider, round buttons and elapsed
 * time. PillControls makes four buttons, puts them in the caller's row and forwards their clicks
 * to the caller's actions. A click changes no state here: the pause button switches its look only
 * when setPaused is called. PillTimer likewise shows the last seconds and live flag it was given,
 * measuring and painting its text by the same cell widths.
 */
#include "ui/PillControls.h"

#include "ui/ClockText.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace corvane {

namespace {

// Shared by measuring and painting, so that the size hint fits the text drawn.
QFont timerFont()
{
    return Theme::systemFont(13, QFont::Medium);
}

}  // namespace

GlassPill::GlassPill(QWidget* parent) : SmokedGlass(cornerRadius, standardTint, parent), m_row(new QHBoxLayout(this))
{
    // 6 from the glass, which sits one pixel in from the widget's bounds.
    m_row->setContentsMargins(7, 7, 7, 7);
    m_row->setSpacing(8);
    m_row->setAlignment(Qt::AlignVCenter);
    // Fixed both ways: an enclosing layout gives the pill its size hint and neither stretches nor
    // squeezes it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

PillLogo::PillLogo(QWidget* parent) : QWidget(parent)
{
    setFixedSize(32, 32);
}

void PillLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::white(0.10));
    painter.drawEllipse(QRectF(rect()));
    Symbols::paint(painter, rect(), QStringLiteral("bolt.fill"), 14, QFont::DemiBold,
                   Theme::Colors::accent.resolve(this));
}

PillDivider::PillDivider(QWidget* parent) : QWidget(parent)
{
    setFixedSize(1, 20);
}

void PillDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::white(0.16));
}

PillIconButton::PillIconButton(const QString& symbol, const QString& help, std::optional<QColor> tint, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_tint(tint)
{
    setFixedSize(32, 32);
    setToolTip(help.toHtmlEscaped());  // tooltips would otherwise guess at rich text
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PillIconButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

QColor PillIconButton::circleFill() const
{
    // Without a tint the circle is a faint white; of the four standard controls only stop passes
    // one.
    return m_tint.value_or(Theme::white(0.14));
}

void PillIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circleFill());
    painter.drawEllipse(QRectF(rect()));
    Symbols::paint(painter, rect(), m_symbol, 12, QFont::DemiBold, Qt::white);
}

// Narrows the click area from the button's rectangle to its circle: in the 32 by 32 square, (1, 1)
// lies about 21 from the centre (16, 16), beyond the radius of 16, so a press there misses.
bool PillIconButton::hitButton(const QPoint& position) const
{
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    return circle.contains(position);
}

PillControls::PillControls(QWidget* owner, QHBoxLayout* row, bool paused, const QString& noun, Actions actions)
    : QObject(owner), m_paused(paused), m_noun(noun)
{
    m_stop = new PillIconButton(QStringLiteral("stop.fill"), QStringLiteral("End the ") + noun, Theme::destructiveRed(),
                                owner);
    // Made blank, since its symbol and help depend on the paused state; applyPaused below fills
    // them in. setPaused could not, as it returns early when the state is unchanged.
    m_pause = new PillIconButton(QString(), QString(), std::nullopt, owner);
    m_restart = new PillIconButton(QStringLiteral("arrow.counterclockwise"),
                                   QStringLiteral("Restart: discard this ") + noun + QStringLiteral(" and start again"),
                                   std::nullopt, owner);
    m_delete = new PillIconButton(QStringLiteral("trash"), QStringLiteral("Delete the ") + noun, std::nullopt, owner);
    applyPaused();
    // An action left empty makes its button do nothing, as calling an empty std::function would
    // throw. The button is the connection's context, so the stored action goes with it.
    const auto wire = [](PillIconButton* button, std::function<void()> action) {
        QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
            if (action)
                action();
        });
    };
    wire(m_stop, std::move(actions.stop));
    wire(m_pause, std::move(actions.togglePause));
    wire(m_restart, std::move(actions.restart));
    wire(m_delete, std::move(actions.remove));
    for (PillIconButton* button : buttons())
        row->addWidget(button, 0, Qt::AlignVCenter);
}

void PillControls::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    applyPaused();
}

void PillControls::applyPaused()
{
    m_pause->setSymbol(m_paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    const QString help = (m_paused ? QStringLiteral("Resume the ") : QStringLiteral("Pause the ")) + m_noun;
    // setSymbol changes only the picture, so the help is set again here, escaped as in the
    // button's constructor.
    m_pause->setToolTip(help.toHtmlEscaped());
    m_pause->setAccessibleName(help);
}

PillTimer::PillTimer(double seconds, bool live, QWidget* parent) : QWidget(parent), m_seconds(seconds), m_live(live)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

QString PillTimer::format(double seconds)
{
    return ClockText::format(seconds);
}

void PillTimer::setSeconds(double seconds)
{
    // Compared before m_seconds changes, because text() reads it. Digits share one width, so only
    // a new length alters the layout: "9:59" to "10:00" does, "10:00" to "10:01" needs just a
    // repaint.
    const bool widthChanges = format(seconds).size() != text().size();
    m_seconds = seconds;
    if (widthChanges)
        updateGeometry();
    update();
}

void PillTimer::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    update();
}

QColor PillTimer::textColour() const
{
    return Theme::white(m_live ? 1.0 : 0.7);
}

// Digits sit in cells as wide as the widest digit, so the label does not jitter as they change
// (Qt 6.4 cannot ask the font for tabular figures).
qreal PillTimer::digitCell() const
{
    const QFontMetricsF metrics(timerFont());
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

qreal PillTimer::textWidth(const QString& text) const
{
    const QFontMetricsF metrics(timerFont());
    const qreal cell = digitCell();
    qreal width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return width;
}

QSize PillTimer::sizeHint() const
{
    const QFontMetricsF metrics(timerFont());
    // At least 40 wide for short times, plus the 2 on each side that paintEvent's starting x
    // leaves.
    const qreal width = std::max(40.0, textWidth(text())) + 4;
    return {qCeil(width), qCeil(metrics.height())};
}

void PillTimer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = timerFont();
    painter.setFont(font);
    painter.setPen(textColour());
    const QFontMetricsF metrics(font);
    const qreal cell = digitCell();
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    qreal x = 2;
    for (const QChar c : text()) {
        const qreal advance = c.isDigit() ? cell : metrics.horizontalAdvance(c);
        const qreal glyph = metrics.horizontalAdvance(c);
        // Centres a digit in its cell: a glyph 7 wide in a cell of 9 starts 1 further in. For a
        // colon both widths are equal, so it is not shifted.
        painter.drawText(QPointF(x + (advance - glyph) / 2, baseline), QString(c));
        x += advance;
    }
}

}  // namespace corvane
