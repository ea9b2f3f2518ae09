/*
 * A button that shows the current choice from a list and opens a menu to change it. The items and
 * the value are held separately and matched by comparison whenever text, colour or check marks are
 * needed, so either may be set first. Choosing an entry only emits activated with its value; the
 * button keeps showing the old choice until setValue is called. New items rebuild the menu, while
 * a new value only moves the check mark. The menu's colours are worked out from the picker's own
 * appearance each time it opens.
 */
#include "ui/MenuPicker.h"

#include "ui/Appearance.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QActionGroup>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace corvane {

MenuPicker::MenuPicker(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), m_menu(new QMenu(this))
{
    setAccessibleName(accessibleName);
    setFont(Theme::Fonts::body());
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a mouse click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &MenuPicker::open);
    // However it is opened, the menu takes the appearance the picker has at that moment.
    connect(m_menu, &QMenu::aboutToShow, this, &MenuPicker::applyAppearanceToMenu);
}

void MenuPicker::setItems(QList<Item> items)
{
    // The value is kept: if the new items lack it the placeholder shows, and it is the current
    // choice again once a later list has it.
    m_items = std::move(items);
    rebuildMenu();
    updateGeometry();
    update();
}

void MenuPicker::setValue(const QVariant& value)
{
    // An invalid value never returns early, so clearing the choice always refreshes the check
    // marks and the text.
    if (value == m_value && m_value.isValid())
        return;
    m_value = value;
    checkCurrent();
    updateGeometry();
    update();
}

void MenuPicker::setPlaceholder(const QString& placeholder)
{
    m_placeholder = placeholder;
    updateGeometry();
    update();
}

// Index of the first item holding the value, with separators counted in the numbering; empty when
// no value is set or no item has it.
std::optional<qsizetype> MenuPicker::currentIndex() const
{
    if (!m_value.isValid())
        return std::nullopt;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (!m_items[i].isSeparator() && m_items[i].value == m_value)
            return i;
    }
    return std::nullopt;
}

QString MenuPicker::currentText() const
{
    const std::optional<qsizetype> index = currentIndex();
    return index ? m_items[*index].title : m_placeholder;
}

void MenuPicker::rebuildMenu()
{
    m_menu->clear();
    auto* group = new QActionGroup(m_menu);
    group->setExclusive(true);
    for (const Item& item : std::as_const(m_items)) {
        if (item.isSeparator()) {
            m_menu->addSeparator();
            continue;
        }
        // An ampersand in a device's name is text, not a mnemonic.
        QAction* action = m_menu->addAction(QString(item.title).replace(u'&', u"&&"_s));
        action->setCheckable(true);
        action->setEnabled(item.enabled);
        action->setData(item.value);
        group->addAction(action);
        // The value is captured by copy, so the action does not depend on m_items. Only triggered
        // is connected, which setChecked does not emit, so moving the check mark from code never
        // reports a choice.
        connect(action, &QAction::triggered, this, [this, value = item.value] { Q_EMIT activated(value); });
    }
    checkCurrent();
}

void MenuPicker::checkCurrent()
{
    const std::optional<qsizetype> index = currentIndex();
    const QVariant current = index ? m_items[*index].value : QVariant();
    for (QAction* action : m_menu->actions()) {
        if (action->isSeparator())
            continue;
        // An exclusive group keeps one action checked: none is checked only by leaving the group.
        QActionGroup* group = action->actionGroup();
        if (group)
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        // Without the validity test, an item with no value would equal the empty current one and
        // be checked.
        action->setChecked(current.isValid() && action->data() == current);
        if (group)
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
}

void MenuPicker::applyAppearanceToMenu()
{
    const Appearance appearance = appearanceOf(this);
    QPalette palette = m_menu->palette();
    // A popup has nothing behind it to show through: the raised surface is laid over an opaque one.
    const QColor raised = Theme::Colors::surfaceRaised.resolve(appearance);
    QColor background = Theme::Colors::surface.resolve(appearance);
    background.setAlphaF(1.0);
    // Blends each channel by the raised colour's alpha: 0.2 under 1.0 at alpha 0.1 gives 0.2 + 0.8
    // * 0.1 = 0.28.
    background = QColor::fromRgbF(background.redF() + (raised.redF() - background.redF()) * raised.alphaF(),
                                  background.greenF() + (raised.greenF() - background.greenF()) * raised.alphaF(),
                                  background.blueF() + (raised.blueF() - background.blueF()) * raised.alphaF());
    const QColor text = Theme::Colors::textPrimary.resolve(appearance);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, background);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    // Set after the loops above, since setColor without a group writes the disabled colours too.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Theme::Colors::textTertiary.resolve(appearance));
    palette.setColor(QPalette::Disabled, QPalette::Text, Theme::Colors::textTertiary.resolve(appearance));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::Colors::textTertiary.resolve(appearance));
    palette.setColor(QPalette::Highlight, Theme::Colors::accent.resolve(appearance));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Separators and the frame are drawn from these.
    const QColor border = appearance == Appearance::Dark ? background.lighter(160) : background.darker(118);
    palette.setColor(QPalette::Mid, border);
    palette.setColor(QPalette::Dark, border);
    palette.setColor(QPalette::Light, background);
    m_menu->setPalette(palette);
}

void MenuPicker::open()
{
    // Clicking an entry checks it in the menu even if the value was not changed afterwards, so the
    // mark is put back to the real value first.
    checkCurrent();
    QAction* current = nullptr;
    for (QAction* action : m_menu->actions()) {
        if (action->isChecked())
            current = action;
    }
    // Given an action, popup puts that entry at the button's lower left corner; with null the
    // menu's top goes there. It returns at once, and the choice arrives through triggered.
    m_menu->popup(mapToGlobal(QPoint(0, height)), current);
}

QSize MenuPicker::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal widest = metrics.horizontalAdvance(m_placeholder);
    // As wide as its longest choice, so the button keeps its size as the choice changes.
    for (const Item& item : m_items)
        widest = std::max(widest, metrics.horizontalAdvance(item.title));
    // Rounded up so that a fractional text width is not cut: the space paintEvent leaves for the
    // text is then at least the widest title.
    return {qCeil(horizontalPadding + widest + chevronSpacing + chevronSize + horizontalPadding), height};
}

bool MenuPicker::event(QEvent* event)
{
    // Recolours a menu that is already open as well; the event still goes on to the base class.
    if (isAppearanceChange(event)) {
        applyAppearanceToMenu();
        update();
    }
    return QAbstractButton::event(event);
}

void MenuPicker::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuPicker::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MenuPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled wins over pressed.
    painter.setOpacity(isEnabled() ? (isDown() ? 0.75 : 1.0) : 0.45);
    const Appearance appearance = appearanceOf(this);
    const bool dark = appearance == Appearance::Dark;
    // Inset by half the pen's width so the outline fills whole pixels: at width 100 it runs from
    // 0.5 to 99.5 and covers pixels 0 and 99.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(body, cornerRadius, cornerRadius);
    const bool hot = m_hovering && isEnabled();
    painter.fillPath(shape, dark ? Theme::white(hot ? 0.16 : 0.10) : Theme::black(hot ? 0.07 : 0.04));
    painter.setPen(QPen(Theme::Colors::border.resolve(appearance), 1));
    painter.drawPath(shape);

    // True also for a value that no item holds, matching what currentText returns.
    const bool placeholder = !currentIndex().has_value();
    painter.setPen((placeholder ? Theme::Colors::textSecondary : Theme::Colors::textPrimary).resolve(appearance));
    painter.setFont(font());
    const QRectF text(horizontalPadding, 0, width() - 2 * horizontalPadding - chevronSpacing - chevronSize, height);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(currentText(), Qt::ElideRight, text.width()));
    const QRectF chevron(width() - horizontalPadding - chevronSize, 0, chevronSize, height);
    const QColor tone = Theme::Colors::textSecondary.resolve(appearance);
    // Both chevrons use the same box, moved 3.5 up and 3.5 down, so their centres are 7 apart
    // around the button's middle.
    Symbols::paint(painter, chevron.adjusted(0, -3.5, 0, -3.5), u"chevron.up"_s, chevronSize - 2, QFont::DemiBold, tone);
    Symbols::paint(painter, chevron.adjusted(0, 3.5, 0, 3.5), u"chevron.down"_s, chevronSize - 2, QFont::DemiBold, tone);
}

}  // namespace corvane
