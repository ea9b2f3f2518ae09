/*
 * Shows the app's sections as a column of pill-shaped buttons under a brand row and keeps the
 * highlighted one in step with the router. A click only asks the router for a section; the
 * highlight changes when the router's sectionChanged signal comes back to refresh. Changes of
 * section made elsewhere therefore show here too. refresh derives margins, width, alignment and
 * item states from the collapsed flag and the router's section, so it can be run at any time.
 */
#include "app/Sidebar.h"

#include "app/AppRouter.h"
#include "ui/PillControls.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

SidebarItem::SidebarItem(AppSection section, QWidget* parent) : QAbstractButton(parent), m_section(section)
{
    setText(title(section));
    setAccessibleName(title(section));
    setFont(Theme::Fonts::sidebarItem());
    // Clicking an item leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(rowHeight);
}

void SidebarItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// Collapsed, the item paints its symbol alone, so the tooltip takes over the section's name. The
// size hint and policy change with it, and updateGeometry makes the layout ask for them again.
void SidebarItem::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    setToolTip(collapsed ? title(m_section) : QString());
    setSizePolicy(collapsed ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

// Selection wins over hover, so pointing at the selected item does not dim it from 0.12 to 0.06.
// Transparent tells paintEvent to draw no pill.
QColor SidebarItem::capsuleFill() const
{
    if (m_selected)
        return Theme::white(0.12);
    if (m_hovered)
        return Theme::white(0.06);
    return Qt::transparent;
}

QColor SidebarItem::foreground() const
{
    return Theme::white(m_selected ? 1.0 : 0.72);
}

// Uses the same offsets as paintEvent: padding, symbol, spacing, text, padding. A change to one
// needs the same change in the other, or the text is clipped or sits off balance.
QSize SidebarItem::sizeHint() const
{
    if (m_collapsed)
        return {symbolFrame + 2 * padding, rowHeight};
    const int width = QFontMetrics(font()).horizontalAdvance(text());
    return {padding + symbolFrame + spacing + width + padding, rowHeight};
}

void SidebarItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (const QColor fill = capsuleFill(); fill.alpha() > 0) {
        // Half the height as the radius makes both ends full half-circles.
        const qreal radius = box.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, radius, radius);
    }
    const QColor colour = foreground();
    const QRectF symbolBox(padding, 0, symbolFrame, box.height());
    Symbols::paint(painter, symbolBox, symbol(m_section), 14, QFont::Normal, colour);
    if (m_collapsed)
        return;
    painter.setPen(colour);
    painter.setFont(font());
    // Starts after the symbol and its gap, and gives up that offset plus the right padding in
    // width, so the text stops short of the pill's round end.
    const QRectF textBox(padding + symbolFrame + spacing, 0, box.width() - (2 * padding + symbolFrame + spacing),
                         box.height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

void SidebarItem::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

Sidebar::Sidebar(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(router), m_layout(new QVBoxLayout(this)), m_brand(new QWidget(this)),
      m_logo(new PillLogo(m_brand)), m_brandName(new QLabel(u"Corvane"_s, m_brand))
{
    setObjectName(u"sidebar"_s);
    m_layout->setSpacing(2);
    m_brandName->setTextFormat(Qt::PlainText);
    m_brandName->setFont(Theme::systemFont(15, QFont::DemiBold));
    QPalette palette = m_brandName->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_brandName->setPalette(palette);
    auto* brandRow = new QHBoxLayout(m_brand);
    brandRow->setSpacing(10);
    brandRow->addWidget(m_logo, 0, Qt::AlignVCenter);
    brandRow->addWidget(m_brandName, 0, Qt::AlignVCenter);
    m_layout->addWidget(m_brand);
    // Reads the spacing set above, so setSpacing has to come first: 18 - 2 gives a spacer of 16.
    m_layout->addSpacing(18 - m_layout->spacing());  // the brand's bottom padding, in place of the stack's gap

    const auto addItem = [this](AppSection section) {
        auto* item = new SidebarItem(section, this);
        // Selecting the shown section again changes nothing, so observers hear nothing.
        connect(item, &QAbstractButton::clicked, this, [this, section] { m_router.setSection(section); });
        m_items.append(item);
        m_layout->addWidget(item);
    };
    for (AppSection section : AppSections::primary)
        addItem(section);
    // The stretch takes the spare height, which pushes the footer sections to the bottom.
    m_layout->addStretch(1);
    for (AppSection section : AppSections::footer)
        addItem(section);
    connect(&router, &AppRouter::sectionChanged, this, &Sidebar::refresh);
    refresh();
}

// Null for a section that is in neither the primary nor the footer list, so callers have to check.
SidebarItem* Sidebar::item(AppSection section) const
{
    for (SidebarItem* item : m_items) {
        if (item->section() == section)
            return item;
    }
    return nullptr;
}

void Sidebar::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    refresh();
}

void Sidebar::refresh()
{
    const int horizontal = m_collapsed ? 10 : 12;
    m_layout->setContentsMargins(horizontal, 48, horizontal, 16);
    // Jumps straight to the end width. While RootView animates a collapse, its next applyLayout
    // call puts the in-between width back.
    setFixedWidth(m_collapsed ? collapsedWidth : expandedWidth);
    m_brandName->setVisible(!m_collapsed);
    m_brand->layout()->setContentsMargins(m_collapsed ? 0 : 6, 0, m_collapsed ? 0 : 6, 0);
    // An empty alignment lets an item fill the column's width, so the whole row is its pill and
    // click area; centring keeps the narrow collapsed item at its own size.
    const Qt::Alignment alignment = m_collapsed ? Qt::AlignHCenter : Qt::Alignment();
    m_layout->setAlignment(m_brand, m_collapsed ? Qt::AlignHCenter : Qt::AlignLeft);
    for (SidebarItem* item : std::as_const(m_items)) {
        item->setSelected(item->section() == m_router.section());
        item->setCollapsed(m_collapsed);
        m_layout->setAlignment(item, alignment);
    }
}

}  // namespace corvane
