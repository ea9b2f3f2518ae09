/*
 * Draws the buttons and the divider of the recording bars by hand. BarButton supplies the fixed
 * size, the click action and the hover flag; the classes built on it derive their colours from
 * hover and their own state each time they paint. Changing that state therefore only needs a call
 * to update(), and the next paint picks it up.
 */
#include "recording/panels/BarButtons.h"

#include "recording/panels/PanelText.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The rounded backing of a mode button or a toggle, when it has one.
void paintBacking(QPainter& painter, const QRect& rect, const std::optional<QColor>& fill)
{
    if (!fill)
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(*fill);
    painter.drawRoundedRect(QRectF(rect), 9, 9);
}

}  // namespace

BarButton::BarButton(QSize size, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_size(size)
{
    // ConfirmButton passes an invalid size because its width depends on the title, and sets the
    // size itself afterwards.
    if (size.isValid())
        setFixedSize(size);
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt send the hover events that event() turns into m_hovering; without it the fills
    // would not react to the pointer.
    setAttribute(Qt::WA_Hover);
    // Calling an empty std::function throws, so nothing is connected without an action. BarChevron
    // relies on this and listens to the press instead.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void BarButton::setHelp(const QString& help)
{
    setToolTip(PanelText::tooltip(help));
    setAccessibleName(PanelText::oneLine(help));
}

bool BarButton::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        m_hovering = event->type() == QEvent::HoverEnter;
        update();
    }
    // Hover events are passed on too, so the base class still does its own handling.
    return QAbstractButton::event(event);
}

BarIconButton::BarIconButton(const QString& symbol, const QString& help, std::function<void()> action, QWidget* parent)
    : BarButton({28, 28}, std::move(action), parent), m_symbol(symbol)
{
    setHelp(help);
}

QColor BarIconButton::fill() const
{
    return Theme::white(isHovering() ? 0.16 : 0.08);
}

void BarIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawEllipse(QRectF(rect()));
    Symbols::paint(painter, rect(), m_symbol, 12, QFont::DemiBold, Theme::white(0.8));
}

BarModeButton::BarModeButton(RecordingMode mode, std::function<void()> action, QWidget* parent)
    : BarButton({54, 44}, std::move(action), parent), m_mode(mode)
{
    setHelp(PanelText::modeTooltip(mode));
    // Must come after setHelp, which also sets the accessible name; the other way round the
    // tooltip's text would replace the short label.
    setAccessibleName(PanelText::modeLabel(mode));
}

void BarModeButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

std::optional<QColor> BarModeButton::fill() const
{
    // Selection is tested first, so hovering over the selected mode doesn't dim its backing from
    // 0.16 to 0.08.
    if (m_selected)
        return Theme::white(0.16);
    if (isHovering())
        return Theme::white(0.08);
    return std::nullopt;
}

QColor BarModeButton::contentColour() const
{
    return Theme::white(m_selected ? 1.0 : 0.6);
}

void BarModeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBacking(painter, rect(), fill());
    // A 15-high symbol, 3 apart from a 10-high label line (about 13 with its leading), centred.
    const QFont font = Theme::systemFont(10, QFont::Medium);
    const qreal labelHeight = QFontMetricsF(font).height();
    // With a height of 44 and a label 13 high, the content takes 31 and starts at 6.5. The label
    // then starts 18 lower, at 24.5, and ends at 37.5, leaving 6.5 below.
    const qreal top = (height() - (15 + 3 + labelHeight)) / 2;
    Symbols::paint(painter, QRectF(0, top, width(), 15), PanelText::modeSymbol(m_mode), 15, QFont::Normal,
                   contentColour());
    painter.setFont(font);
    painter.setPen(contentColour());
    painter.drawText(QRectF(0, top + 18, width(), labelHeight), Qt::AlignCenter, PanelText::modeLabel(m_mode));
}

BarToggle::BarToggle(std::function<void()> action, QWidget* parent) : BarButton({34, 44}, std::move(action), parent) {}

void BarToggle::setState(const QString& symbol, bool on, const QString& help)
{
    m_symbol = symbol;
    m_on = on;
    // The help changes with the state, and with it the tooltip and the accessible name.
    setHelp(help);
    update();
}

// The backing shows hover only; whether the toggle is on is seen from the brightness of its
// symbol.
std::optional<QColor> BarToggle::fill() const
{
    if (isHovering())
        return Theme::white(0.08);
    return std::nullopt;
}

QColor BarToggle::contentColour() const
{
    return Theme::white(m_on ? 1.0 : 0.6);
}

void BarToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBacking(painter, rect(), fill());
    Symbols::paint(painter, rect(), m_symbol, 14, QFont::Normal, contentColour());
}

BarChevron::BarChevron(std::function<void()> open, QWidget* parent) : BarButton({14, 44}, {}, parent)
{
    // Opens on the press, as a menu button does.
    connect(this, &QAbstractButton::pressed, this, [this, open = std::move(open)] {
        // The button is let go before open runs, because a menu shown there can take the mouse
        // release and leave the button held down.
        setDown(false);
        open();
    });
}

void BarChevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, rect(), u"chevron.down"_s, 9, QFont::Bold, Theme::white(0.85));
}

ConfirmButton::ConfirmButton(const QString& title, bool destructive, std::function<void()> action, QWidget* parent)
    : BarButton({}, std::move(action), parent), m_destructive(destructive)
{
    setText(title);
    setAccessibleName(title);
    const QFontMetricsF metrics(Theme::systemFont(11.5, QFont::DemiBold));
    // Rounded up so the title isn't cut: a text 41.3 wide gives 42 + 20 = 62, about 10 free on
    // either side. The font measured here must stay the same as the one in paintEvent.
    m_size = QSize(qCeil(metrics.horizontalAdvance(title)) + 20, 26);
    setFixedSize(m_size);
}

QColor ConfirmButton::fill() const
{
    if (m_destructive) {
        // A copy, so that changing the opacity leaves the shared colour alone.
        QColor colour = BarStyle::recording;
        colour.setAlphaF(isHovering() ? 1.0 : 0.85);
        return colour;
    }
    return Theme::white(isHovering() ? 0.20 : 0.12);
}

void ConfirmButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    // A radius of half the height gives fully round ends, 13 for a height of 26.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setFont(Theme::systemFont(11.5, QFont::DemiBold));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

BarDivider::BarDivider(QWidget* parent) : QWidget(parent)
{
    setFixedSize(5, 20);
}

void BarDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // One point wide at x = 2, which leaves 2 on either side of the fixed width of 5; the 20
    // repeats the fixed height.
    painter.fillRect(QRect(2, 0, 1, 20), Theme::white(0.16));
}

}  // namespace corvane
