/*
 * Draws the notes panel's capsule buttons and placeholder card by hand, and styles its thin scroll
 * bars. The shared button base fixes the size policy and the clickable area, while each button
 * adds its label, its size and its painting. Setters store the state and ask for a repaint, and
 * the paint code reads that state back and picks its colours then. The widths in the size hints
 * are repeated as positions in the painting, so the two must be changed together.
 */
#include "notetaker/panels/NotesViewParts.h"

#include "ui/BasicViews.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace corvane {

// Replaces the whole style sheet the bar had, and covers vertical bars only. The handle is 8
// pixels wide, the bar's 10 less the right margin of 2, so a radius of 4 rounds its ends fully.
// Lines of no height remove the arrow buttons.
void styleThinScrollBar(QScrollBar* bar)
{
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 56); border-radius: 4px; min-height: 28px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

CapsuleButton::CapsuleButton(const QString& name, QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, so someone typing notes can go on typing.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Tests against the same capsule the buttons draw. On a button 32 high the radius is 16, and the
// corner at 0, 0 lies about 22.6 from the centre of the rounding at 16, 16, so a press there
// misses.
bool CapsuleButton::hitButton(const QPoint& position) const
{
    const QRectF shape(rect());
    const qreal radius = shape.height() / 2;
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    return path.contains(QPointF(position));
}

HideOpenButton::HideOpenButton(QWidget* parent) : CapsuleButton(u"hideOpen"_s, parent)
{
    // Gives the button its first label, which the size hint measures.
    setExpanded(true);
}

void HideOpenButton::setExpanded(bool expanded)
{
    m_expanded = expanded;
    setText(expanded ? u"Hide"_s : u"Open"_s);
    // "Hide" and "Open" differ in width, so the layout has to ask for the size again; a repaint
    // alone would keep the old one.
    updateGeometry();
    update();
}

QSize HideOpenButton::sizeHint() const
{
    const QFontMetricsF metrics(Theme::systemFont(13, QFont::Medium));
    // Margin 14, chevron 10 and gap 5 make the 29 where the label is drawn, and 14 follows it.
    // Rounded up so the label isn't cut: a label 40.2 wide gives 83.2, so 84.
    return {qCeil(14 + 10 + 5 + metrics.horizontalAdvance(text()) + 14), 32};
}

void HideOpenButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_expanded ? Theme::white(0.14) : Theme::Colors::accent.resolve(this));
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // Set after the capsule is drawn, so a press dims only the chevron and the label.
    if (isDown())
        painter.setOpacity(0.7);
    Symbols::paint(painter, QRectF(14, 0, 10, height()), m_expanded ? u"chevron.down"_s : u"chevron.up"_s, 10,
                   QFont::Bold, Qt::white);
    painter.setFont(Theme::systemFont(13, QFont::Medium));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(29, 0, width() - 29 - 14, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

NoteStartButton::NoteStartButton(QWidget* parent) : CapsuleButton(u"startButton"_s, parent)
{
    setText(u"Start"_s);
}

// Only the colours change, never the width, so a repaint is enough.
void NoteStartButton::setGreen(bool green)
{
    m_green = green;
    update();
}

QSize NoteStartButton::sizeHint() const
{
    const QFontMetricsF metrics(Theme::systemFont(14, QFont::Medium));
    // Margin 16, symbol 12 and gap 8 put the label at 36, where paintEvent draws it; 16 is left
    // after it.
    return {qCeil(16 + 12 + 8 + metrics.horizontalAdvance(text()) + 16), 40};
}

void NoteStartButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the outline, 1 wide and centred on the edge, falls wholly
    // inside the widget. The green capsule has no outline but keeps the same shape.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = shape.height() / 2;
    QColor content;
    if (m_green) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::systemGreen());
        content = Qt::black;
    } else {
        painter.setPen(QPen(Theme::Colors::border.resolve(this), 1));
        painter.setBrush(Theme::Colors::surface.resolve(this));
        content = Theme::Colors::textPrimary.resolve(this);
    }
    painter.drawRoundedRect(shape, radius, radius);
    if (isDown())
        painter.setOpacity(0.7);
    Symbols::paint(painter, QRectF(16, 0, 12, height()), u"waveform"_s, 12, QFont::DemiBold, content);
    painter.setFont(Theme::systemFont(14, QFont::Medium));
    painter.setPen(content);
    painter.drawText(QRectF(36, 0, width() - 36 - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// Both labels start out empty and get their words from setTexts. They're made without a parent and
// come to belong to the card through its layout.
PlaceholderCard::PlaceholderCard(const QString& symbol, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"placeholder"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* headingRow = new QHBoxLayout();
    headingRow->setSpacing(8);
    headingRow->addWidget(new SymbolView(symbol, 11, QFont::DemiBold, Theme::Colors::textSecondary, this));
    QFont caption = Theme::Fonts::caption();
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    m_heading = new ThemedLabel({}, caption, Theme::Colors::textSecondary);
    m_heading->setObjectName(u"placeholderHeading"_s);
    m_heading->setTextFormat(Qt::PlainText);
    headingRow->addWidget(m_heading);
    headingRow->addStretch(1);
    column->addLayout(headingRow);
    m_message = new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textTertiary);
    m_message->setObjectName(u"placeholderMessage"_s);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
}

// The title is stored in capitals, so heading() gives back "NO WORDS" for "No words", not the
// title as it was passed.
void PlaceholderCard::setTexts(const QString& title, const QString& message)
{
    m_heading->setText(title.toUpper());
    m_message->setText(message);
}

QString PlaceholderCard::heading() const
{
    return m_heading->text();
}

QString PlaceholderCard::message() const
{
    return m_message->text();
}

// Paints the background only; the symbol and the labels are child widgets and draw themselves over
// it.
void PlaceholderCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::Colors::surfaceRaised.resolve(this));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace corvane
