/*
 * Selecting rows and confirming what is done to them, with callbacks handed in by the owner. A
 * click runs a callback and changes neither the tick nor the counts; the owner answers by calling
 * setSelected or setCounts, which redraw. The bar's destructive button goes through confirm, so
 * the remove handler is handed to the confirmation dialog instead of being run by the click.
 * ConfirmationCard likewise reports the choice through its two callbacks and leaves closing to its
 * owner. Empty callbacks are skipped throughout.
 */
#include "ui/SelectionControls.h"

#include "ui/BasicViews.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneButton.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

using Kind = CorvaneButtonStyle::Kind;
using Size = CorvaneButtonStyle::Size;

SelectionBox::SelectionBox(bool selected, std::function<void()> toggle, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected)
{
    setFixedSize(side, side);
    setCursor(Qt::ArrowCursor);
    // Clicking a box leaves keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(selected ? tr("Deselect") : tr("Select"));
    // The button is not checkable, so a click leaves m_selected as it is. The tick changes when
    // the owner calls setSelected.
    connect(this, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] {
        if (toggle)
            toggle();
    });
}

void SelectionBox::setSelected(bool selected)
{
    // Owners may call this for every row on each selection change; a box whose state stays the
    // same is not repainted.
    if (selected == m_selected)
        return;
    m_selected = selected;
    setToolTip(selected ? tr("Deselect") : tr("Select"));
    update();
}

QString SelectionBox::symbol() const
{
    return m_selected ? u"checkmark.square.fill"_s : u"square"_s;
}

void SelectionBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AdaptiveColor& colour = m_selected ? Theme::Colors::accent : Theme::Colors::textTertiary;
    Symbols::paint(painter, rect(), symbol(), symbolSize, QFont::Normal, colour.resolve(this));
}

void attachMenu(CorvaneButton* button, const ActionMenu& menu)
{
    // The button owns the menu, so both go together and one menu serves every click.
    auto* popup = new QMenu(button);
    for (const ActionMenu::Item& item : menu.items) {
        // A single ampersand in a menu title marks the next letter as a mnemonic and is not shown.
        // Doubling it keeps it visible: "Q&A" is passed as "Q&&A" and reads "Q&A".
        QAction* entry = popup->addAction(QString(item.title).replace(u'&', u"&&"_s));
        // The callback is copied, so the ActionMenu may be gone by the time an entry is chosen.
        QObject::connect(entry, &QAction::triggered, button, [run = item.run] {
            if (run)
                run();
        });
    }
    // The point (0, height) is the button's lower left corner, mapped anew at each click because
    // the window may have moved. popup() returns at once, unlike exec().
    QObject::connect(button, &QAbstractButton::clicked, popup,
                     [button, popup] { popup->popup(button->mapToGlobal(QPoint(0, button->height()))); });
}

SelectionBar::SelectionBar(int count, int total, const QString& noun, const QString& message, const QString& action,
                           std::optional<ActionMenu> extra, Handlers handlers, QWidget* parent)
    : QWidget(parent), m_count(count), m_total(total), m_noun(noun), m_message(message), m_actionTitle(action),
      m_handlers(std::move(handlers))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    m_countLabel = new ThemedLabel(countText(), Theme::systemFont(13, QFont::Medium), Theme::Colors::textPrimary);
    row->addWidget(m_countLabel, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_selectAll = new CorvaneButton(tr("Select all"), {Kind::Ghost, Size::Small});
    m_cancel = new CorvaneButton(tr("Cancel"), {Kind::Outline, Size::Small});
    row->addWidget(m_selectAll, 0, Qt::AlignVCenter);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    // Without a menu m_extra stays null, so callers of extraButton must check it.
    if (extra) {
        m_extra = new CorvaneButton(extra->title, {Kind::Outline, Size::Small});
        attachMenu(m_extra, *extra);
        row->addWidget(m_extra, 0, Qt::AlignVCenter);
    }
    m_action = new CorvaneButton(action, {Kind::Destructive, Size::Small});
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    connect(m_selectAll, &QAbstractButton::clicked, this, [this] {
        if (m_handlers.selectAll)
            m_handlers.selectAll();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_handlers.clear)
            m_handlers.clear();
    });
    connect(m_action, &QAbstractButton::clicked, this, &SelectionBar::confirm);
    // This comes after the button has joined the row, which made it a child of the bar. Showing a
    // button that has no parent would open it as a window of its own.
    m_selectAll->setVisible(count < total);
}

QString SelectionBar::countText() const
{
    return QString::number(m_count) + u" selected"_s;
}

void SelectionBar::setCounts(int count, int total)
{
    m_count = count;
    m_total = total;
    m_countLabel->setText(countText());
    m_selectAll->setVisible(count < total);
}

QString SelectionBar::confirmationTitle(const QString& action, int count, const QString& noun)
{
    // The noun is given in the singular and its plural is formed by adding "s": 1 gives "Delete 1
    // idea?", while 0 and 3 give "ideas".
    return action + u' ' + QString::number(count) + u' ' + (count == 1 ? noun : noun + u's') + u'?';
}

void SelectionBar::confirm()
{
    // The title is built at the click, so it carries the count from the latest setCounts.
    Confirmation::ask(this, confirmationTitle(m_actionTitle, m_count, m_noun), m_message, m_actionTitle, [this] {
        if (m_handlers.remove)
            m_handlers.remove();
    });
}

ConfirmationCard::ConfirmationCard(const QString& title, const QString& message, const QString& action,
                                   bool destructive, std::function<void()> cancel, std::function<void()> confirm,
                                   QWidget* parent)
    : SmokedGlass(18, SmokedGlass::standardTint, parent)
{
    setAppearance(this, Appearance::Dark);
    setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);
    column->addWidget(new ThemedLabel(title, Theme::systemFont(14, QFont::DemiBold), Theme::Colors::textPrimary));
    m_message = new ThemedLabel(message, Theme::systemFont(12), Theme::Colors::textSecondary);
    // The card's width is fixed, so a long message has to wrap within 320 - 2 * 16 = 288 pixels
    // and makes the card taller.
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new CorvaneButton(tr("Cancel"), {Kind::Outline, Size::Small});
    m_confirm = new CorvaneButton(action, {destructive ? Kind::Destructive : Kind::Primary, Size::Small});
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    connect(m_cancel, &QAbstractButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel)
            cancel();
    });
    connect(m_confirm, &QAbstractButton::clicked, this, [confirm = std::move(confirm)] {
        if (confirm)
            confirm();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcuts click the buttons instead of calling the callbacks, so keyboard and mouse take
    // one path and a disabled button ignores its key too.
    connect(escape, &QShortcut::activated, m_cancel, &QAbstractButton::click);
    // Qt reports the main Return key and the keypad's Enter as two different keys, so each needs
    // its own shortcut.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, m_confirm, &QAbstractButton::click);
    }
}

QString ConfirmationCard::message() const
{
    return m_message->text();
}

}  // namespace corvane
