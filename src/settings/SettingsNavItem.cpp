/*
 * Draws one entry of the settings navigation and runs its action on a click. Selection, attention
 * and hover are plain flags: whatever changes one asks for a repaint, and paintEvent() works out
 * fill, icon, dot and text from them afresh. Colours are resolved while painting and none is kept,
 * so a change of appearance needs a repaint and nothing more.
 */
#include "settings/SettingsNavItem.h"

#include "settings/MCPLogo.h"
#include "ui/Appearance.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

SettingsNavItem::SettingsNavItem(SettingsPage page, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_page(page)
{
    // The title is kept as the button's text, which sizeHint() measures and paintEvent() draws.
    setText(title(page));
    setAccessibleName(title(page));
    setFont(Theme::Fonts::sidebarItem());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An empty action is allowed: the click then does nothing, where calling an empty
    // std::function would throw.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void SettingsNavItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void SettingsNavItem::setNeedsAttention(bool needsAttention)
{
    if (needsAttention == m_needsAttention)
        return;
    m_needsAttention = needsAttention;
    setAccessibleDescription(needsAttention ? QStringLiteral("Needs attention") : QString());
    update();
}

QColor SettingsNavItem::fill() const
{
    // Selection wins over hover. Hover halves the alpha the selection colour already has, so a
    // colour at 0.8 is drawn at 0.4.
    QColor colour = Theme::Colors::sidebarSelection.resolve(this);
    if (m_selected)
        return colour;
    if (m_hovered) {
        colour.setAlphaF(colour.alphaF() * 0.5f);
        return colour;
    }
    return Qt::transparent;
}

QSize SettingsNavItem::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The taller of text and icon box sets the height: with a font 16 high, 18 counts and the item
    // is 7 + 18 + 7 = 32 high.
    const int content = std::max(metrics.height(), iconWidth);
    const int width = horizontalInset + iconWidth + spacing + metrics.horizontalAdvance(text()) + horizontalInset;
    return {width, verticalInset + content + verticalInset};
}

void SettingsNavItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const QColor colour = fill(); colour.alpha() > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(shape, colour);
    }
    const QColor foreground = Theme::Colors::textPrimary.resolve(this);
    const QRectF icon(horizontalInset, 0, iconWidth, height());
    if (m_page == SettingsPage::Mcp) {
        // Centred in the icon's box: in an item 32 high the centre is (19, 16), so the logo starts
        // at (12, 9).
        const QRectF logo(icon.center() - QPointF(logoSize / 2, logoSize / 2), QSizeF(logoSize, logoSize));
        MCPIcon::paint(painter, logo, logoSize, foreground);
    } else {
        Symbols::paint(painter, icon, symbol(m_page), symbolSize, QFont::Normal, foreground);
    }
    const qreal textLeft = icon.right() + spacing;
    qreal textRight = width() - horizontalInset;
    if (m_needsAttention) {
        // The dot takes its room from the text's end. At a width of 200 it spans 183 to 190, and
        // the text must end at 173 instead of 190.
        const QRectF dot(textRight - badgeSize, (height() - badgeSize) / 2.0, badgeSize, badgeSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badgeColour());
        painter.drawEllipse(dot);
        textRight = dot.left() - spacing;
    }
    painter.setPen(foreground);
    painter.setFont(font());
    // In a very narrow item the right edge can fall left of the text's start; the width is then
    // held at 0 rather than negative.
    painter.drawText(QRectF(textLeft, 0, std::max<qreal>(0, textRight - textLeft), height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void SettingsNavItem::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SettingsNavItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool SettingsNavItem::event(QEvent* event)
{
    if (isAppearanceChange(event))
        update();
    return QAbstractButton::event(event);
}

}  // namespace corvane
