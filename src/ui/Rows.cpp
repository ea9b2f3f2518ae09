/*
 * Builds the rows of a record list: text wrapped and cut to a number of lines, a badge, icon and
 * menu buttons, and a frame that handles selection, opening and a confirmed delete. Text is first
 * broken into lines for a width and then shaped line by line for painting; both results are also
 * kept in tables shared between widgets. The frame derives what is visible from its selection,
 * hover and pin state, and runs that step again when one of them changes. Rows can take new texts
 * in place, but a false result means the caller must build a new row.
 */
#include "ui/Rows.h"

#include "ui/Confirmation.h"
#include "ui/SelectionControls.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace corvane {

void confirmsDelete(QWidget* anchor, const std::optional<DeleteAction>& action)
{
    // Without an action the question is still asked, with empty texts, and confirming it does
    // nothing. The callback holds its own copy of perform, so giving the row another delete action
    // meanwhile does not change what is being confirmed.
    const DeleteAction shown = action.value_or(DeleteAction{});
    Confirmation::ask(anchor, shown.title, shown.message, QObject::tr("Delete"), [perform = shown.perform] {
        if (perform)
            perform();
    });
}

// The line limit is raised to at least 1, which the layout and size code relies on: a limit of 0
// would never match the last-line test in layoutLines and would give qBound in sizeHint an upper
// bound below its lower one.
ClampedText::ClampedText(StyledText text, const QFont& font, const AdaptiveColor& colour, int maximumLines,
                         qreal lineSpacing, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_colour(colour), m_maximumLines(qMax(1, maximumLines)),
      m_lineSpacing(lineSpacing)
{
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(StyledText text)
{
    if (text == m_text)
        return;
    // Has to be compared before the move below replaces the old text.
    const bool sameWords = text.text == m_text.text;
    m_text = std::move(text);
    m_painted.clear();
    // No widget has a width of -1, so the next paint always rebuilds the shaped lines.
    m_paintedWidth = -1;
    update();
    if (sameWords)
        return;  // only the highlighted stretches moved: the lines and their height stand
    m_linesByWidth.clear();
    m_naturalWidth = -1;
    // The new words may need another width or number of lines, so the parent layout is told to ask
    // for the sizes again.
    updateGeometry();
}

namespace {

// The lines of a text as broken at a width, shared by every clamped text: a list remade for a
// search, a drop or a new visit shows mostly texts laid out before, and shaping them is the costly
// part of making its rows. Main thread only, like the widgets that ask.
struct LineKey {
    QString text;
    QFont font;
    int width;
    int maximumLines;
    friend bool operator==(const LineKey&, const LineKey&) = default;
};

size_t qHash(const LineKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.width, key.maximumLines);
}

// Applies to the table of broken lines and to the table of natural widths in sizeHint separately.
// A full table is emptied as a whole before the next insert, so no order of use has to be tracked.
constexpr qsizetype sharedLineLimit = 4096;

}  // namespace

// Looks in the widget's own table first, then in the shared one, and breaks the text only when
// both miss. The reference returned points into m_linesByWidth, so it holds only until a later
// call inserts or clears there; callers use it at once.
const QList<ClampedText::Line>& ClampedText::layoutLines(int width) const
{
    if (auto it = m_linesByWidth.constFind(width); it != m_linesByWidth.constEnd())
        return *it;
    // At most nine widths are kept; the next new one empties the table first. That bounds the
    // memory while a window is being resized through many widths.
    if (m_linesByWidth.size() > 8)
        m_linesByWidth.clear();
    static QHash<LineKey, QList<Line>> shared;
    LineKey key{m_text.text, font(), width, m_maximumLines};
    // A shared result is copied into the widget's own table, so the reference returned stays good
    // when another widget causes the shared table to be cleared.
    if (auto it = shared.constFind(key); it != shared.constEnd())
        return *m_linesByWidth.insert(width, *it);
    QString text = m_text.text;
    // QTextLayout breaks a line at the Unicode line separator but not at a plain newline.
    text.replace(u'\n', QChar::LineSeparator);  // same length, so highlight offsets still fit
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<Line> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax(1, width));
        // With a limit of 3, the first two lines are stored as broken and the third, reached when
        // two are stored, takes everything left. With a limit of 1 this already happens on the
        // first line.
        if (lines.size() == m_maximumLines - 1) {
            // The last line allowed takes the rest of the text, cut at the width.
            const qsizetype start = line.textStart();
            QString rest = text.mid(start);
            // The elided line is drawn as a single line, so breaks left in the rest of the text
            // become spaces. The length stays the same, and offsets before the cut still fit.
            rest.replace(QChar::LineSeparator, u' ');
            const QString shown = QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, qMax(1, width));
            lines.append({shown, start});
            break;
        }
        // A line that ends at a forced break may still carry its separator here; lines() and
        // paintEvent remove it before showing the text.
        lines.append({text.mid(line.textStart(), line.textLength()), line.textStart()});
    }
    layout.endLayout();
    // Keeps the result at one line or more, so an empty text still has the height of one line and
    // the gap count in heightForWidth cannot become negative.
    if (lines.isEmpty())
        lines.append({QString(), 0});
    // Dropped whole now and then: the texts of one page fit many times over.
    if (shared.size() >= sharedLineLimit)
        shared.clear();
    shared.insert(std::move(key), lines);
    return *m_linesByWidth.insert(width, std::move(lines));
}

void ClampedText::changeEvent(QEvent* event)
{
    // Broken lines, shaped lines and the natural width were all measured with the old font. The
    // base handler called afterwards schedules the repaint and the new geometry.
    if (event->type() == QEvent::FontChange) {
        m_linesByWidth.clear();
        m_paintedWidth = -1;
        m_naturalWidth = -1;
    }
    QWidget::changeEvent(event);
}

QStringList ClampedText::lines(int width) const
{
    QStringList result;
    for (const Line& line : layoutLines(width))
        result.append(QString(line.text).remove(QChar::LineSeparator));
    return result;
}

int ClampedText::heightForWidth(int width) const
{
    const qsizetype count = layoutLines(width).size();
    // Spacing lies only between lines: three lines of height 15 with a spacing of 2 need 3 * 15 +
    // 2 * 2 = 49. paintEvent advances by the same amounts, so the two must be changed together.
    return qCeil(count * QFontMetricsF(font()).height() + (count - 1) * m_lineSpacing);
}

QSize ClampedText::sizeHint() const
{
    if (m_naturalWidth < 0) {
        // Shared like the lines: a row made again for a search measures the text it showed before.
        static QHash<LineKey, int> shared;
        // The natural width depends on neither a width nor a line limit, so both fields hold fixed
        // values and widgets with different limits share one entry.
        LineKey key{m_text.text, font(), -1, 0};
        if (auto it = shared.constFind(key); it != shared.constEnd()) {
            m_naturalWidth = *it;
        } else {
            // Only the part before the first newline is measured. Rounding up and adding 1 leaves
            // a little room, so the line does not wrap or elide at its own natural width.
            m_naturalWidth = qCeil(QFontMetricsF(font()).horizontalAdvance(m_text.text.section(u'\n', 0, 0))) + 1;
            if (shared.size() >= sharedLineLimit)
                shared.clear();
            shared.insert(std::move(key), m_naturalWidth);
        }
    }
    const int width = qMin(m_naturalWidth, 480);
    // An estimate that needs no text layout; the layout asks heightForWidth for the real height.
    const int lines = qBound(1, (m_naturalWidth + 479) / 480, m_maximumLines);
    return {width, qCeil(lines * QFontMetricsF(font()).height() + (lines - 1) * m_lineSpacing)};
}

QSize ClampedText::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout squeeze the text as far as it needs, while the height
    // never falls below one line.
    return {0, qCeil(QFontMetricsF(font()).height())};
}

namespace {

// A line as painted: its words, font and highlighted stretches in their resolved colours.
struct PaintedKey {
    QString text;
    QFont font;
    // Must hold whatever makes two lines look different; a format property left out of it would
    // let one line be drawn with another's formatting. The widget's base colour is absent because
    // paintEvent sets it on the painter.
    QList<qint64> spans;  // start, length, and role with colour, for each stretch
    friend bool operator==(const PaintedKey&, const PaintedKey&) = default;
};

size_t qHash(const PaintedKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.spans);
}

constexpr qsizetype sharedPaintedLimit = 512;

// The shaped lines shared by every clamped text: rows remade for each keystroke of a search paint the
// texts shown a moment before, and shaping them again is most of painting them. Laid out with their
// glyphs kept, so drawing them does not shape them once more. Main thread only.
std::shared_ptr<const QTextLayout> paintedLine(const QString& text, const QFont& font,
                                               const QList<QTextLayout::FormatRange>& formats)
{
    static QHash<PaintedKey, std::shared_ptr<const QTextLayout>> shared;
    PaintedKey key{text, font, {}};
    key.spans.reserve(formats.size() * 3);
    for (const QTextLayout::FormatRange& range : formats) {
        key.spans.append(range.start);
        key.spans.append(range.length);
        const QTextCharFormat& format = range.format;
        // Weight goes in the upper 32 bits and the colour with its alpha in the lower 32. The
        // colour value is unsigned, so widening it cannot spill into the weight.
        key.spans.append((qint64(format.fontWeight()) << 32) | qint64(format.foreground().color().rgba()));
    }
    if (auto it = shared.constFind(key); it != shared.constEnd())
        return *it;
    auto layout = std::make_shared<QTextLayout>(text, font);
    layout->setCacheEnabled(true);
    layout->setFormats(formats);
    layout->beginLayout();
    QTextLine drawn = layout->createLine();
    // The text was already broken to fit, so a width far beyond any row keeps this single line
    // from wrapping again.
    if (drawn.isValid())
        drawn.setLineWidth(1e6);
    layout->endLayout();
    // Dropped whole now and then; the rows showing them keep theirs.
    if (shared.size() >= sharedPaintedLimit)
        shared.clear();
    shared.insert(std::move(key), layout);
    return layout;
}

}  // namespace

void ClampedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Set on every paint and not stored in the shaped lines: stretches without a colour of their
    // own take the painter's pen.
    painter.setPen(m_colour.resolve(this));
    const Appearance appearance = appearanceOf(this);
    // Highlight colours are resolved for one appearance, so a switch between light and dark
    // rebuilds the lines just as a new width does.
    if (m_paintedWidth != width() || m_paintedAppearance != appearance) {
        m_painted.clear();
        m_paintedWidth = width();
        m_paintedAppearance = appearance;
        const QList<QTextLayout::FormatRange> formats = m_text.formats(appearance);
        for (const Line& line : layoutLines(width())) {
            QList<QTextLayout::FormatRange> shifted;
            for (QTextLayout::FormatRange range : formats) {
                // Cuts each highlight to this line and makes it relative to the line's start. A
                // range from 10 to 18 on a line that starts at 12 and has 20 characters becomes
                // start 0, end 6; a range wholly outside gives an end not above the start and is
                // skipped.
                const qsizetype start = qMax<qsizetype>(range.start, line.start) - line.start;
                const qsizetype end =
                    qMin<qsizetype>(range.start + range.length, line.start + line.text.size()) - line.start;
                if (end <= start)
                    continue;
                range.start = int(start);
                range.length = int(end - start);
                shifted.append(range);
            }
            m_painted.push_back(paintedLine(QString(line.text).remove(QChar::LineSeparator), font(), shifted));
        }
    }
    const qreal lineHeight = QFontMetricsF(font()).height();
    qreal y = 0;
    for (const auto& layout : m_painted) {
        layout->draw(&painter, QPointF(0, y));
        y += lineHeight + m_lineSpacing;
    }
}

Badge::Badge(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setFont(Theme::systemFont(11, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);  // drawn, not a label: screen readers read it from here
}

QSize Badge::sizeHint() const
{
    // A text 30 wide gives 30 + 2 * 8 = 46 by 20. The radius of half the height used in paintEvent
    // then rounds both ends fully.
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(m_text)) + 2 * padding, height};
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::Colors::accent.resolve(this));
    const QRectF box = QRectF(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

RowText::RowText(std::optional<QString> title, std::optional<QString> badge, std::optional<QString> preview,
                 int previewLines, std::optional<StyledText> hit, const QString& meta, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    if (title) {
        auto* titleRow = new QHBoxLayout();
        titleRow->setSpacing(8);
        auto* label = new ThemedLabel(*title, Theme::Fonts::rowTitle(), Theme::Colors::textPrimary);
        label->setMinimumWidth(1);  // one line that yields to the row's width instead of widening it
        label->setElideMode(Qt::ElideRight);
        m_title = label;
        titleRow->addWidget(label, 0);
        if (badge)
            titleRow->addWidget(new Badge(*badge), 0, Qt::AlignVCenter);
        // Kept because setTexts cannot alter a badge in place and compares against this value.
        // Without a title no badge is made or remembered.
        m_badge = badge;
        // Takes the spare width, so the badge stays right beside the title.
        titleRow->addStretch(1);
        column->addLayout(titleRow);
    }
    if (preview && !preview->isEmpty())
        m_preview = preview;
    std::optional<StyledText> second = hit;
    // A search hit takes precedence over the preview, which stays in m_preview so that setHit can
    // bring it back.
    if (!second && m_preview)
        second = StyledText{*preview, {}};
    // Has to be set before makeSecond, which reads it as the line limit.
    m_previewLines = previewLines;
    if (second) {
        m_second = makeSecond(std::move(*second), title.has_value());
        column->addWidget(m_second);
    }
    if (!meta.isEmpty()) {
        m_meta = new ThemedLabel(meta, Theme::Fonts::caption(), Theme::Colors::textTertiary);
        column->addWidget(m_meta);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Without a title this text leads the row, so it gets the title font at normal weight, the primary
// colour and wider line spacing. The widget has no parent until the caller adds it to the layout.
ClampedText* RowText::makeSecond(StyledText text, bool titled) const
{
    QFont font = titled ? Theme::Fonts::body() : Theme::Fonts::rowTitle();
    if (!titled)
        font.setWeight(QFont::Normal);
    return new ClampedText(std::move(text), font, titled ? Theme::Colors::textSecondary : Theme::Colors::textPrimary,
                           m_previewLines, titled ? 0 : untitledLineSpacing);
}

bool RowText::setHit(std::optional<StyledText> hit)
{
    std::optional<StyledText> second = std::move(hit);
    if (!second && m_preview)
        second = StyledText{*m_preview, {}};
    // This method neither creates nor removes the second line. It succeeds with nothing to do when
    // there is no text and no widget, and returns false when only one of the two exists.
    if (!second || !m_second)
        return !second && !m_second;
    m_second->setText(std::move(*second));
    return true;
}

bool RowText::setTexts(std::optional<QString> title, std::optional<QString> badge, std::optional<QString> preview,
                       std::optional<StyledText> hit, const QString& meta)
{
    if (preview && preview->isEmpty())
        preview.reset();
    std::optional<StyledText> second = std::move(hit);
    if (!second && preview)
        second = StyledText{*preview, {}};
    // Checked before any member or label changes, so a false result leaves the row as it was. A
    // badge given without a title is ignored, as in the constructor.
    if (title.has_value() != (m_title != nullptr) || (title && badge != m_badge)
        || meta.isEmpty() != (m_meta == nullptr))
        return false;
    m_preview = std::move(preview);
    if (m_title && m_title->text() != *title)
        m_title->setText(*title);
    if (m_second && second) {
        m_second->setText(std::move(*second));
    } else if (m_second) {
        // Deleting a widget also takes it out of its layout.
        delete m_second;
        m_second = nullptr;
    } else if (second) {
        m_second = makeSecond(std::move(*second), m_title != nullptr);
        // The title row is item 0 when there is one, so the second line goes to index 1, or to 0
        // without a title; either way it stays above the meta line.
        static_cast<QVBoxLayout*>(layout())->insertWidget(m_title ? 1 : 0, m_second);
        // A new child of a widget already on screen is not visible yet, so it is shown here at
        // once.
        if (isVisible())
            m_second->show();
    }
    if (m_meta && m_meta->text() != meta)
        m_meta->setText(meta);
    return true;
}

RowIconButton::RowIconButton(const QString& symbol, const QString& help, std::function<void()> action,
                             QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setFixedSize(26, 26);
    setToolTip(help);
    setAccessibleName(help);  // a symbol alone names nothing for assistive technology
    // Clicking the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void RowIconButton::setSymbol(const QString& symbol)
{
    // Only the picture changes; the tooltip and accessible name keep the help text from the
    // constructor.
    m_symbol = symbol;
    update();
}

void RowIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Symbols::paint(painter, rect(), m_symbol, 12, QFont::Normal, Theme::Colors::textSecondary.resolve(this));
}

LazyMenuButton::LazyMenuButton(MenuEntries items, int size, QWidget* parent)
    : QToolButton(parent), m_items(std::move(items))
{
    setFixedSize(size, size);
    setToolTip(tr("More"));
    setFocusPolicy(Qt::NoFocus);
    setPopupMode(QToolButton::InstantPopup);
}

void LazyMenuButton::mousePressEvent(QMouseEvent* event)
{
    // The menu must be in place before the base handler runs, because with InstantPopup that
    // handler opens it on this same press. Later presses reuse the menu, and each opening clears
    // and refills it so the entries match the current state.
    if (!menu()) {
        auto* popup = new QMenu(this);
        setMenu(popup);
        connect(popup, &QMenu::aboutToShow, this, [this, popup] {
            popup->clear();
            fill(*popup);
        });
    }
    QToolButton::mousePressEvent(event);
}

void LazyMenuButton::fill(QMenu& menu) const
{
    if (m_items)
        m_items(menu);
}

void RowMenu::paintEvent(QPaintEvent*)
{
    // The base paintEvent is not called, so neither the tool button's frame nor its menu arrow is
    // drawn.
    QPainter painter(this);
    Symbols::paint(painter, rect(), u"ellipsis"_s, 12, QFont::DemiBold, Theme::Colors::textSecondary.resolve(this));
}

ItemRow::ItemRow(std::optional<RowSelection> selection, bool pinsActions, std::optional<DeleteAction> remove,
                 std::function<void()> open, QWidget* content, const QList<QWidget*>& quick, MenuEntries menu,
                 QWidget* parent)
    : ListRow(parent), m_selection(std::move(selection)), m_pinsActions(pinsActions), m_delete(std::move(remove)),
      m_open(std::move(open)), m_content(content ? content : new QWidget())
{
    contentLayout()->setSpacing(spacing);
    // The stretch of 1 gives the content all spare width and keeps the cluster at the right edge.
    // A null content was replaced by an empty widget, so this holds there too.
    contentLayout()->addWidget(m_content, 1, Qt::AlignVCenter);
    m_cluster = new QWidget();
    auto* cluster = new QHBoxLayout(m_cluster);
    cluster->setContentsMargins(0, 0, 0, 0);
    cluster->setSpacing(clusterSpacing);
    for (QWidget* button : quick)
        cluster->addWidget(button, 0, Qt::AlignVCenter);
    // Runs at each opening and reads m_delete then, so an action set later through setDeleteAction
    // is the one used, and a row without one gets no separator or "Delete" entry.
    m_menu = new RowMenu([this, menu = std::move(menu)](QMenu& entries) {
        if (menu)
            menu(entries);
        if (!m_delete)
            return;
        entries.addSeparator();
        QAction* remove = entries.addAction(tr("Delete"));
        connect(remove, &QAction::triggered, this, &ItemRow::requestDelete);
    });
    cluster->addWidget(m_menu, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(m_cluster, 0, Qt::AlignVCenter);
    // Hidden parts keep their place, so the content never shifts.
    QSizePolicy keep = m_cluster->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_cluster->setSizePolicy(keep);
    // Comes last because apply uses m_cluster.
    apply();
}

void ItemRow::setSelection(std::optional<RowSelection> selection)
{
    m_selection = std::move(selection);
    apply();
}

void ItemRow::setDeleteAction(std::optional<DeleteAction> remove)
{
    // Needs no apply, since nothing visible depends on it: the menu and requestDelete read it when
    // used.
    m_delete = std::move(remove);
}

void ItemRow::setPinsActions(bool pins)
{
    m_pinsActions = pins;
    apply();
}

// Either 0 or 1: the box shows while the page is selecting or the row is hovered, and never
// without a selection.
qreal ItemRow::boxOpacity() const
{
    if (!m_selection)
        return 0;
    return m_selection->selecting || isHovering() ? 1 : 0;
}

qreal ItemRow::clusterOpacity() const
{
    // Tested first, so selecting hides the actions even on a hovered or pinned row.
    if (m_selection && m_selection->selecting)
        return 0;
    return isHovering() || m_pinsActions ? 1 : 0;
}

// Brings the widgets in line with the current state and can be run repeatedly: the box is made or
// deleted only when a selection has appeared or gone, and the rest is simply set again.
void ItemRow::apply()
{
    if (m_selection && !m_box) {
        // The callback looks up m_selection when clicked, so it uses the toggle of the latest
        // selection and not the one present when the box was made.
        m_box = new SelectionBox(m_selection->selected, [this] {
            if (m_selection && m_selection->toggle)
                m_selection->toggle();
        });
        QSizePolicy keep = m_box->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        m_box->setSizePolicy(keep);
        contentLayout()->insertWidget(0, m_box, 0, Qt::AlignVCenter);
    } else if (!m_selection && m_box) {
        delete m_box;
        m_box = nullptr;
    }
    if (m_box) {
        m_box->setSelected(m_selection->selected);
        m_box->setVisible(boxOpacity() > 0);
    }
    m_cluster->setVisible(clusterOpacity() > 0);
    setSelected(m_selection && m_selection->selected);
}

void ItemRow::requestDelete()
{
    confirmsDelete(this, m_delete);
}

void ItemRow::hoveringChanged(bool)
{
    apply();
}

void ItemRow::mousePressEvent(QMouseEvent* event)
{
    // A press with another button clears the flag, so its release cannot count as a click.
    // Accepting the event keeps it from reaching the parent widget.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ItemRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs a left press and a left release, both on the row; dragging off before
    // releasing cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (!click)
        return;
    // The box's 4-point margin counts as the box.
    if (m_box && m_box->isVisible() && m_box->hitArea().contains(event->position().toPoint())) {
        m_box->click();
        return;
    }
    // While the page is selecting, a click anywhere on the row toggles it instead of opening the
    // record.
    if (m_selection && m_selection->selecting) {
        if (m_selection->toggle)
            m_selection->toggle();
    } else if (m_open) {
        m_open();
    }
}

}  // namespace corvane
