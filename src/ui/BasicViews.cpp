/*
 * Provides the small building blocks of pages: coloured labels, symbols, cards, empty-page
 * placeholders, a search field and list rows. Theme colours are resolved against a widget, so the
 * result depends on where that widget sits in the tree. SymbolView, Card and ListRow resolve
 * theirs while painting; ThemedLabel and SearchField keep colours in a palette, so they refresh it
 * on construction, on appearance, parent and show events, and again before painting. ListRow
 * combines its own selected flag with the hover state held by PointerHover, and listRowFill turns
 * the two into a background.
 */
#include "ui/BasicViews.h"

#include "ui/Symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace corvane {

ThemedLabel::ThemedLabel(const QString& text, const QFont& font, const AdaptiveColor& colour, QWidget* parent)
    : QLabel(parent), m_colour(colour)
{
    // Set before the text, so QLabel's default format detection never gets to treat it as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    // Events sent while the base class is being built do not reach this class's event(), so the
    // first colour has to be set here.
    applyColour();
}

bool ThemedLabel::event(QEvent* event)
{
    // A new parent can bring another inherited appearance without any appearance event being sent.
    if (isAppearanceChange(event) || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        applyColour();
    return QLabel::event(event);
}

// An ancestor's appearance can change hands without telling its grandchildren (a row built before
// it joins its page), so the colour is checked again before each paint; setting an equal palette
// is skipped, so this costs nothing once settled.
void ThemedLabel::paintEvent(QPaintEvent* event)
{
    applyColour();
    const QString shown = shownText();
    // Text that fits, wraps or has no elide mode goes through QLabel's own painting; only a
    // shortened text is drawn by hand, because QLabel cannot elide.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

void ThemedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    update();
}

QString ThemedLabel::shownText() const
{
    // Wrapped and rich text cannot be cut to a single line by font metrics, so both come back
    // whole.
    if (m_elide == Qt::ElideNone || wordWrap() || textFormat() == Qt::RichText)
        return text();
    const QFontMetricsF metrics(font());
    const int room = contentsRect().width();
    if (metrics.horizontalAdvance(text()) <= room)
        return text();
    return metrics.elidedText(text(), m_elide, room);
}

void ThemedLabel::applyColour()
{
    // The two roles below are set together, so comparing WindowText is enough to tell whether the
    // palette is current. Returning early keeps the call from paintEvent from changing the palette
    // on each paint.
    const QColor colour = m_colour.resolve(this);
    if (palette().color(QPalette::WindowText) == colour)
        return;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    setPalette(colours);
}

SymbolView::SymbolView(const QString& symbol, qreal pointSize, QFont::Weight weight, const AdaptiveColor& colour,
                       QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_pointSize(pointSize), m_weight(weight), m_colour(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    // A repaint is enough: the size hint depends on the point size, not on the symbol, so the
    // layout is unaffected.
    update();
}

QSize SymbolView::sizeHint() const
{
    // Rounded up so a fractional size still fits: 10.5 gives a box of 11 by 11.
    const int side = qCeil(m_pointSize);
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Symbols::paint(painter, rect(), m_symbol, m_pointSize, m_weight, m_colour.resolve(this));
}

Card::Card(QWidget* parent) : QFrame(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void paintInnerEdge(QPainter& painter, const QRectF& box, qreal cornerRadius, const QColor& colour)
{
    QPainterPath ring;
    // With odd-even filling, the area inside both outlines counts twice and stays empty, which
    // leaves just the ring between them.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(box, cornerRadius, cornerRadius);
    // The inner radius shrinks with the inset so the line keeps its thickness round the corners:
    // 16 outside gives 15 inside. The clamp covers boxes with a radius below 1.
    const qreal inner = std::max(cornerRadius - 1, 0.0);
    ring.addRoundedRect(box.adjusted(1, 1, -1, -1), inner, inner);
    painter.fillPath(ring, colour);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, Theme::Colors::surfaceRaised.resolve(this));
    // Painted after the fill, which would otherwise cover the line.
    paintInnerEdge(painter, rect(), cornerRadius, Theme::Colors::border.resolve(this));
}

PageTitle::PageTitle(const QString& text, QWidget* parent)
    : ThemedLabel(text, Theme::Fonts::pageTitle(), Theme::Colors::textPrimary, parent)
{
}

namespace {
QFont kerned(QFont font, qreal spacing)
{
    // Absolute spacing adds pixels between letters rather than scaling by a percentage. The font
    // is a copy, so the caller's font is unchanged.
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}
}  // namespace

// Capitals are applied once, to the text given here: text() returns the capitalised form, and a
// later setText() shows its text as given.
SectionLabel::SectionLabel(const QString& text, QWidget* parent)
    : ThemedLabel(text.toUpper(), kerned(Theme::Fonts::caption(), 0.8), Theme::Colors::textSecondary, parent)
{
}

FieldLabel::FieldLabel(const QString& text, QWidget* parent)
    : ThemedLabel(text, Theme::Fonts::caption(), Theme::Colors::textSecondary, parent)
{
}

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->setContentsMargins(0, 0, 0, 0);
    // This stretch and the equal one at the end share the spare height, which centres the group
    // vertically.
    stack->addStretch(1);
    auto* icon = new SymbolView(symbol, 22, QFont::Normal, Theme::Colors::textTertiary, this);
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = new ThemedLabel(title, Theme::systemFont(14, QFont::Medium), Theme::Colors::textPrimary, this);
    heading->setAlignment(Qt::AlignHCenter);
    stack->addWidget(heading, 0, Qt::AlignHCenter);
    auto* body = new ThemedLabel(message, Theme::Fonts::body(), Theme::Colors::textSecondary, this);
    body->setAlignment(Qt::AlignHCenter);
    body->setWordWrap(true);
    // A fixed width lets the wrapped label report its true height; short messages stay one line.
    const int natural = qCeil(QFontMetricsF(body->font()).horizontalAdvance(message)) + 1;
    // A message 150.4 wide gets 152 and stays on one line; one 900 wide gets 320 and wraps. The
    // width must be fixed before the height is asked for below, since that height is computed from
    // it.
    body->setFixedWidth(std::min(natural, messageMaximumWidth));
    // An aligned item is sized from its hint, which guesses another width: keep every wrapped line.
    body->setMinimumHeight(body->heightForWidth(body->width()));
    stack->addWidget(body, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    // The name means the class constant of 200, which hides QWidget::minimumHeight() here.
    setMinimumHeight(minimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

SearchField::SearchField(const QString& prompt, QWidget* parent) : QWidget(parent), m_edit(new QLineEdit(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 11, QFont::Normal, Theme::Colors::textTertiary,
                                  this),
                   0, Qt::AlignVCenter);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(prompt);
    m_edit->setFont(Theme::Fonts::body());
    m_edit->setFixedWidth(fieldWidth);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(m_edit, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Forwards the line edit's signal, so typing and a setText() that changes the text both reach
    // listeners of this widget.
    connect(m_edit, &QLineEdit::textChanged, this, &SearchField::textChanged);
    applyColours();
}

QString SearchField::text() const
{
    return m_edit->text();
}

void SearchField::setText(const QString& text)
{
    m_edit->setText(text);
}

bool SearchField::event(QEvent* event)
{
    if (isAppearanceChange(event) || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        applyColours();
    return QWidget::event(event);
}

void SearchField::paintEvent(QPaintEvent*)
{
    applyColours();  // before the line edit, a child, paints
}

// Starts from the line edit's current palette so that roles not named here keep their values.
// Colours are resolved against this widget, not the line edit, and the palette is set only when it
// differs, because paintEvent calls this each time.
void SearchField::applyColours()
{
    QPalette colours = m_edit->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Theme::Colors::textPrimary.resolve(this));
    colours.setColor(QPalette::PlaceholderText, Theme::Colors::textTertiary.resolve(this));
    colours.setColor(QPalette::Highlight, Theme::Colors::accent.resolve(this));
    if (colours != m_edit->palette())
        m_edit->setPalette(colours);
}

BlurBackground::BlurBackground(QWidget* parent) : QWidget(parent)
{
    // Mouse events pass to whatever lies beneath, so this background never takes a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor BlurBackground::fill()
{
    return Theme::hudDark();
}

void BlurBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), fill());
}

void applyPagePadding(QLayout* content)
{
    content->setContentsMargins(40, 12, 40, 36);
}

// Selection wins over hovering when both hold. Only the selection tint depends on the appearance.
// With neither, the result has zero alpha, which ListRow::paintEvent takes as nothing to paint.
QColor listRowFill(bool selected, bool hovering, Appearance appearance)
{
    if (selected) {
        QColor tint = Theme::Colors::accent.resolve(appearance);
        tint.setAlphaF(0.14f);
        return tint;
    }
    return hovering ? Theme::white(0.06) : QColor(Qt::transparent);
}

// The callback requests the repaint before calling hoveringChanged(), so an override need not ask
// for the background itself. It captures the row, which owns the PointerHover through m_hover.
ListRow::ListRow(QWidget* parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)), m_hover(std::make_unique<PointerHover>(this, [this](bool hovering) {
          update();
          hoveringChanged(hovering);
      }))
{
    m_layout->setContentsMargins(padding, padding, padding, padding);
}

ListRow::~ListRow() = default;

void ListRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void ListRow::setHovering(bool hovering)
{
    // The hover state lives in PointerHover alone, so a hover set by code and one from the pointer
    // share a single value.
    m_hover->setHovering(hovering);
}

bool ListRow::isHovering() const
{
    return m_hover->isHovering();
}

void ListRow::paintEvent(QPaintEvent*)
{
    const QColor fill = listRowFill(m_selected, isHovering(), appearanceOf(this));
    // Leaves the parent's background visible and skips creating a painter for plain rows.
    if (fill.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, fill);
}

}  // namespace corvane
