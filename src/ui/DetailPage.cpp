/*
 * Lays out the page of one record as a column: a toolbar of fixed height, a row with title and
 * subtitle, and the content, which takes the remaining height. The constructor builds and wires it
 * all from callbacks the caller hands in; later calls only replace the title or subtitle text. At
 * most one of m_titleField and m_titleLabel is set, depending on the kind of title. Deleting runs
 * from the menu entry through requestDelete to confirmsDelete.
 */
#include "ui/DetailPage.h"

#include "ui/Appearance.h"

#include "ui/BasicViews.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// A frameless title field whose text colour follows the appearance.
class TitleField final : public QLineEdit {
public:
    TitleField()
    {
        setFrame(false);
        setFont(Theme::Fonts::documentTitle());
        setTextMargins(0, 0, 0, 0);
        setAttribute(Qt::WA_MacShowFocusRect, false);
        // A line edit cuts its text at 32,767 characters by default, shown or typed; a record's title is
        // kept whole.
        setMaxLength(std::numeric_limits<int>::max());
        applyColours();
    }

protected:
    bool event(QEvent* event) override
    {
        // The constructor runs before the field has a parent, so the colours are resolved again
        // once a layout gives it one, and at each show.
        if (isAppearanceChange(event) || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
            applyColours();
        return QLineEdit::event(event);
    }

private:
    void applyColours()
    {
        QPalette colours = palette();
        colours.setColor(QPalette::Text, Theme::Colors::textPrimary.resolve(this));
        colours.setColor(QPalette::PlaceholderText, Theme::Colors::textTertiary.resolve(this));
        colours.setColor(QPalette::Base, Qt::transparent);
        setPalette(colours);
    }
};

}  // namespace

ToolbarIconButton::ToolbarIconButton(const QString& symbol, const QString& help, std::function<void()> action,
                                     QWidget* parent)
    : CorvaneButton(QString(), {CorvaneButtonStyle::Kind::Ghost, CorvaneButtonStyle::Size::Icon}, parent)
{
    setSymbol(symbol);
    setToolTip(help);
    // The callback may be empty, and calling an empty std::function throws, so a click without one
    // does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

// QToolButton's own painting is not called, so no native frame or menu arrow appears, only the
// hover disc and the symbol.
void ToolbarMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // White on a dark window; on a light one white would not show, so the same shades of black.
    const bool dark = appearanceOf(this) == Appearance::Dark;
    const auto shade = [dark](qreal opacity) { return dark ? Theme::white(opacity) : Theme::black(opacity); };
    if (m_hovering) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade(0.10));
        painter.drawEllipse(QRectF(rect()));
    }
    Symbols::paint(painter, rect(), u"ellipsis"_s, 13, QFont::Medium, shade(0.85));
}

void ToolbarMenu::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    m_hovering = true;
    update();
}

void ToolbarMenu::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    m_hovering = false;
    update();
}

// Only the disc reacts, not the corners of the square around it. In a button 32 wide and high, the
// corner (0, 0) lies about 22.6 from the centre, beyond the radius of 16, and misses.
bool ToolbarMenu::hitButton(const QPoint& position) const
{
    const QPointF offset = QPointF(position) - QRectF(rect()).center();
    return std::hypot(offset.x(), offset.y()) <= width() / 2.0;
}

// A null content is replaced by an empty widget, so m_content can be used without a check. The
// layouts make the page the parent of the content and the quick buttons, which are then deleted
// with it.
DetailPage::DetailPage(const QString& backHelp, DetailTitle title, const QString& subtitle,
                       std::optional<DeleteAction> remove, Navigation navigation, const QList<QWidget*>& quick,
                       MenuEntries menu, QWidget* content, QWidget* parent)
    : QWidget(parent), m_delete(std::move(remove)), m_content(content ? content : new QWidget())
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    applyPagePadding(column);

    auto* toolbar = new QWidget();
    toolbar->setFixedHeight(toolbarHeight);
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(toolbarSpacing);
    m_back = new ToolbarIconButton(u"chevron.left"_s, backHelp, navigation.back);
    tools->addWidget(m_back);
    tools->addStretch(1);
    for (QWidget* button : quick)
        tools->addWidget(button, 0, Qt::AlignVCenter);
    // Read from m_delete because remove has already been moved from.
    const bool hasDelete = m_delete.has_value();
    // The caller's entries come first; the separator and Delete follow only if the page was given
    // a delete action.
    m_menu = new ToolbarMenu([this, menu = std::move(menu), hasDelete](QMenu& entries) {
        if (menu)
            menu(entries);
        if (!hasDelete)
            return;
        entries.addSeparator();
        QAction* remove = entries.addAction(tr("Delete"));
        connect(remove, &QAction::triggered, this, &DetailPage::requestDelete);
    });
    tools->addWidget(m_menu, 0, Qt::AlignVCenter);
    m_previous = new ToolbarIconButton(u"chevron.up"_s, tr("Previous"), navigation.previous);
    // An empty callback leaves the button visible but disabled, so the toolbar keeps its
    // arrangement.
    m_previous->setEnabled(bool(navigation.previous));
    m_next = new ToolbarIconButton(u"chevron.down"_s, tr("Next"), navigation.next);
    m_next->setEnabled(bool(navigation.next));
    tools->addWidget(m_previous);
    tools->addWidget(m_next);
    column->addWidget(toolbar);
    column->addSpacing(belowToolbar);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(titleSpacing);
    m_subtitle = new ThemedLabel(subtitle, Theme::Fonts::body(), Theme::Colors::textSecondary);
    m_subtitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // never cut or wrapped
    QFontMetricsF titleMetrics(Theme::Fonts::documentTitle());
    // Both texts sit on one baseline: the subtitle is lowered by the difference of the ascents.
    const int baselineOffset = qRound(titleMetrics.ascent() - QFontMetricsF(Theme::Fonts::body()).ascent());
    switch (title.kind) {
    case DetailTitle::Kind::Editable: {
        auto* field = new TitleField();
        field->setText(title.text);
        field->setPlaceholderText(title.placeholder);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        field->setMinimumWidth(0);
        // Unlike textChanged, textEdited is not sent for setText, so titleEdited reports the
        // user's edits only.
        connect(field, &QLineEdit::textEdited, this, &DetailPage::titleEdited);
        m_titleField = field;
        titleRow->addWidget(field, 1, Qt::AlignTop);
        // The field centres its text in its height, so the subtitle must drop by that gap too.
        // With a field 36 high, a text height of 30 and a baseline offset of 13, the gap is 3 and
        // the top margin 16.
        const int fieldTop = (field->sizeHint().height() - qRound(titleMetrics.height())) / 2;
        m_subtitle->setContentsMargins(0, qMax(0, baselineOffset + fieldTop), 0, 0);
        break;
    }
    case DetailTitle::Kind::Fixed: {
        auto* label = new ThemedLabel(title.text, Theme::Fonts::documentTitle(), Theme::Colors::textPrimary);
        // The width the text asks for is ignored, so a long title gives way instead of widening
        // the page or squeezing the subtitle.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(0);
        m_titleLabel = label;
        titleRow->addWidget(label, 1, Qt::AlignTop);
        m_subtitle->setContentsMargins(0, qMax(0, baselineOffset), 0, 0);
        break;
    }
    case DetailTitle::Kind::None:
        // The stretch takes the title's place and keeps the subtitle at the right edge.
        titleRow->addStretch(1);
        break;
    }
    titleRow->addWidget(m_subtitle, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_content, 1);
}

// Without a title this does nothing. An equal text is not set on the field again, because setText
// moves the cursor to the end and would disturb someone typing when their own edit comes back.
void DetailPage::setTitleText(const QString& text)
{
    if (m_titleField && m_titleField->text() != text) {
        // Keeps the field's signals quiet, so a change made by the program is not taken for one by
        // the user.
        const QSignalBlocker quiet(m_titleField);
        m_titleField->setText(text);
    } else if (m_titleLabel) {
        m_titleLabel->setText(text);
    }
}

void DetailPage::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
}

// The menu offers this only when m_delete holds a value; the optional is passed on as it is.
void DetailPage::requestDelete()
{
    confirmsDelete(this, m_delete);
}

}  // namespace corvane
