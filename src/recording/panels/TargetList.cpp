/*
 * Draws and fills the popover from which a recording target is chosen. The list builds a fixed
 * head (title, pick row, separator) once, then rebuilds the part below it whenever the
 * controller's options change. New thumbnails and a new target only update the existing rows,
 * through two lists that share their indexes. Clicks go straight to the controller, and the check
 * mark moves when its targetChanged signal comes back. Each row paints itself, and the same
 * picture size and text width serve its size hint, its text cutting and its painting.
 */
#include "recording/panels/TargetList.h"

#include "recording/RecordingController.h"
#include "recording/panels/BarButtons.h"
#include "recording/panels/PanelText.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

constexpr qreal previewWidth = 96;
constexpr qreal previewHeight = 60;
constexpr qreal iconSide = 22;
constexpr qreal badgeSide = 20;
constexpr qreal sidePadding = 10;
constexpr qreal verticalPadding = 6;
constexpr qreal itemSpacing = 10;
constexpr qreal checkWidth = 11;

QFont titleFont()
{
    return Theme::systemFont(12.5, QFont::Medium);
}

QFont subtitleFont()
{
    return Theme::systemFont(11, QFont::Normal);
}

// A line of the panels' border colour with room above and below.
class Separator final : public QWidget {
public:
    // The height is 7: one pixel of line at y = 3, with 3 above it and 3 below.
    explicit Separator(QWidget* parent) : QWidget(parent) { setFixedHeight(1 + 2 * 3); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 3, width(), 1), BarStyle::border);
    }
};

QLabel* plainLabel(const QString& text, const QFont& font, qreal opacity, QWidget* parent)
{
    // Window titles and the like may contain markup characters; the plain format set below shows
    // them literally where QLabel would otherwise detect rich text.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::white(opacity));
    label->setPalette(palette);
    return label;
}

}  // namespace

TargetRow::TargetRow(Content content, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_content(std::move(content))
{
    // A click leaves the keyboard focus where it was. WA_Hover is what makes Qt send the
    // HoverEnter and HoverLeave events that event() relies on.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Read from m_content, because the content parameter has already been moved from.
    setAccessibleName(PanelText::oneLine(m_content.title));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// A null image is accepted and puts the row back to its icon or symbol. The row's size stays the
// same either way, since it follows hasPreviewSlot and not the image.
void TargetRow::setPreview(const QImage& preview)
{
    m_content.preview = preview;
    update();
}

void TargetRow::setSelected(bool selected)
{
    if (selected == m_content.selected)
        return;
    m_content.selected = selected;
    update();
}

QSizeF TargetRow::pictureSize() const
{
    // The slot counts even while the preview is still null, so rows don't change height or shift
    // their text when thumbnails arrive.
    if (m_content.hasPreviewSlot)
        return {previewWidth, previewHeight};
    return {iconSide, iconSide};
}

QSize TargetRow::sizeHint() const
{
    // Two text lines with a gap of 1. The taller of text and picture decides: with a preview slot
    // and text below 60, the row is 60 + 2 * 6 = 72 high.
    const qreal text = QFontMetricsF(titleFont()).height() + 1 + QFontMetricsF(subtitleFont()).height();
    const qreal content = std::max(pictureSize().height(), text);
    return {listWidth, qCeil(content + 2 * verticalPadding)};
}

qreal TargetRow::textWidth() const
{
    // For a row 428 wide with a preview slot, 10 + 96 + 10 + 10 = 126 is used and 302 is left for
    // text. The check mark takes another 10 + 11, leaving 281, so selecting a row can cut its
    // title shorter.
    const qreal used = sidePadding + pictureSize().width() + itemSpacing + sidePadding
                       + (m_content.selected ? itemSpacing + checkWidth : 0);
    // A row narrower than its fixed parts gets a width of 0, not a negative one.
    return std::max<qreal>(0, width() - used);
}

QString TargetRow::shownTitle() const
{
    return QFontMetricsF(titleFont()).elidedText(PanelText::oneLine(m_content.title), Qt::ElideMiddle, textWidth());
}

QString TargetRow::shownSubtitle() const
{
    return QFontMetricsF(subtitleFont()).elidedText(PanelText::oneLine(m_content.subtitle), Qt::ElideRight,
                                                    textWidth());
}

bool TargetRow::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        // The event still goes on to QAbstractButton below, which needs the other events for
        // pressing and clicking.
        m_hovering = event->type() == QEvent::HoverEnter;
        update();
    }
    return QAbstractButton::event(event);
}

void TargetRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_hovering) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::white(0.10));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QSizeF picture = pictureSize();
    const QRectF frame(sidePadding, (height() - picture.height()) / 2, picture.width(), picture.height());
    if (!m_content.preview.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(frame, 5, 5);
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(frame, Theme::white(0.04));
        // Fits the whole preview inside the slot without cropping. A 1920 x 1080 image becomes 96
        // x 54 and is centred, leaving bands of 3 above and below where the faint fill shows.
        const QSizeF fitted = QSizeF(m_content.preview.size()).scaled(frame.size(), Qt::KeepAspectRatio);
        const QRectF image(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.drawImage(image, m_content.preview);
        painter.restore();
        // Drawn after restore(), so the rounded clip no longer applies. The inset of half a pixel
        // keeps the 1-wide line inside the frame and on whole pixels.
        painter.setPen(QPen(BarStyle::border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        if (!m_content.icon.isNull()) {
            // The badge sticks out 5 beyond the picture's right and bottom edges, which the clip
            // would have cut off.
            const QRectF badge(frame.right() - badgeSide + 5, frame.bottom() - badgeSide + 5, badgeSide, badgeSide);
            painter.drawImage(badge, m_content.icon);
        }
    } else {
        // The icon keeps its 22 x 22 size in either kind of row. In a 96 x 60 slot it sits 37 from
        // the left and 19 from the top.
        const QRectF box(frame.center() - QPointF(iconSide / 2, iconSide / 2), QSizeF(iconSide, iconSide));
        if (!m_content.icon.isNull())
            painter.drawImage(box, m_content.icon);
        else
            Symbols::paint(painter, box, m_content.symbol, 15, QFont::Normal, Theme::white(0.8));
    }

    const qreal textLeft = frame.right() + itemSpacing;
    const QFontMetricsF title(titleFont());
    const QFontMetricsF subtitle(subtitleFont());
    // Centres the two lines as one block, using the same heights and gap as sizeHint().
    const qreal top = (height() - (title.height() + 1 + subtitle.height())) / 2;
    painter.setPen(Qt::white);
    painter.setFont(titleFont());
    painter.drawText(QRectF(textLeft, top, textWidth(), title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownTitle());
    painter.setPen(Theme::white(0.75));
    painter.setFont(subtitleFont());
    painter.drawText(QRectF(textLeft, top + title.height() + 1, textWidth(), subtitle.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shownSubtitle());
    if (m_content.selected) {
        // Takes the full row height so that the mark is centred on it; textWidth() has already
        // kept this strip free of text.
        const QRectF check(width() - sidePadding - checkWidth, 0, checkWidth, height());
        Symbols::paint(painter, check, u"checkmark"_s, 11, QFont::Bold, Qt::white);
    }
}

TargetList::TargetList(RecordingController& controller, RecordingMode mode, QWidget* parent)
    : SmokedGlass(20, SmokedGlass::standardTint, parent), m_controller(controller), m_mode(mode),
      m_column(new QVBoxLayout(this))
{
    setFixedWidth(440);
    // Margins of 6 on both sides of 440 leave 428, which is TargetRow::listWidth.
    m_column->setContentsMargins(6, 6, 6, 6);
    m_column->setSpacing(2);
    // The layout keeps the popover at its own size hint, so it grows or shrinks when rebuild()
    // swaps the contents.
    m_column->setSizeConstraint(QLayout::SetFixedSize);
    // The local label hides the method of the same name even in its own initializer, hence this->.
    QLabel* header = plainLabel(this->header(), Theme::systemFont(11, QFont::DemiBold), 0.75, this);
    header->setContentsMargins(10, 4, 10, 2);
    m_column->addWidget(header);
    // Has no preview slot, so it is lower than the target rows. It is not added to m_rows, so the
    // thumbnail and check updates pass it by.
    m_pick = new TargetRow({u"Pick on screen…"_s, u"Click it with the mouse"_s, {}, u"cursorarrow.rays"_s, {}, false,
                            false},
                           [this] { m_controller.pickOnScreen(); }, this);
    m_column->addWidget(m_pick);
    m_column->addWidget(new Separator(this));
    // Appends to the end of the column, so the header, pick row and separator must already be in
    // it.
    rebuild();
    connect(&m_controller, &RecordingController::optionsChanged, this, &TargetList::rebuild);
    connect(&m_controller, &RecordingController::thumbnailsChanged, this, &TargetList::refreshThumbnails);
    connect(&m_controller, &RecordingController::targetChanged, this, &TargetList::refreshChecks);
}

QString TargetList::header() const
{
    switch (m_mode) {
    case RecordingMode::Screen: return u"Choose a screen"_s;
    case RecordingMode::Window: return u"Choose a window"_s;
    default: return {};
    }
}

QSize TargetList::sizeHint() const
{
    return m_column->sizeHint();
}

void TargetList::rebuild()
{
    // At most one of the two exists. Hiding takes the old widget out of the layout's size at once,
    // while deleteLater() puts off the deletion, so a rebuild reached from a row's own click
    // doesn't destroy that row during its handler.
    for (QWidget* old : {static_cast<QWidget*>(m_scroll), static_cast<QWidget*>(m_empty)}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    m_scroll = nullptr;
    m_empty = nullptr;
    m_rows.clear();
    m_rowIDs.clear();
    const QList<TargetOption>& options = m_controller.options();
    if (options.isEmpty()) {
        m_empty = plainLabel(u"Nothing on screen"_s, Theme::systemFont(12), 0.75, this);
        m_empty->setContentsMargins(10, 10, 10, 10);
        m_column->addWidget(m_empty);
        return;
    }
    m_rowsBox = new QWidget;
    auto* rows = new QVBoxLayout(m_rowsBox);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    const std::optional<RecordingTarget>& target = m_controller.target();
    for (const TargetOption& option : options) {
        TargetRow::Content content{option.title,
                                   option.subtitle,
                                   option.icon,
                                   option.symbol,
                                   m_controller.thumbnails().value(option.id()),
                                   true,
                                   target && target->id == option.id()};
        // The option is captured by value: the reference points into the controller's list, which
        // may have changed by the time of the click.
        auto* row = new TargetRow(std::move(content), [this, option] { m_controller.select(option); }, m_rowsBox);
        rows->addWidget(row);
        m_rows.append(row);
        // Must stay in step with m_rows, since refreshThumbnails() and refreshChecks() look up the
        // id of row i at index i.
        m_rowIDs.append(option.id());
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the box, so the rows are deleted along with it on the
    // next rebuild.
    m_scroll->setWidget(m_rowsBox);
    // The glass shows through: the scroll area paints nothing of its own but a thin indicator.
    m_scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the box's background filling on.
    m_rowsBox->setAutoFillBackground(false);
    m_scroll->setStyleSheet(u"QScrollArea { background: transparent; border: none; }"
                            u"QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px; }"
                            u"QScrollBar::handle:vertical { background: rgba(255,255,255,90); border-radius: 3px;"
                            u" min-height: 24px; }"
                            u"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                            u"QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"_s);
    const int content = rows->sizeHint().height();
    // With rows 72 high and gaps of 2, three rows need 220 and show whole; five need 368, so the
    // area stops at 320 and scrolls.
    m_scroll->setFixedSize(TargetRow::listWidth, std::min(content, scrollCap));
    m_column->addWidget(m_scroll);
}

void TargetList::refreshThumbnails()
{
    // Updates the rows in place, which keeps the scroll position that a rebuild would lose.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setPreview(m_controller.thumbnails().value(m_rowIDs.at(i)));
}

void TargetList::refreshChecks()
{
    const std::optional<RecordingTarget>& target = m_controller.target();
    // Goes through all the rows, so the old mark is cleared as the new one is set; without a
    // target no row stays marked.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setSelected(target && target->id == m_rowIDs.at(i));
}

}  // namespace corvane
