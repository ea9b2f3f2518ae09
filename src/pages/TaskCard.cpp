#include "pages/TaskCard.h"

#include "pages/PageSupport.h"
#include "ui/CorvaneButton.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

bool deliver(const TaskDrop& drop, QDropEvent* event)
{
    const bool accepted = drop && drop(droppedItems(event->mimeData()));
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
    return accepted;
}

// The blank foot of a column: dropped tasks go to the bottom.
class FootArea final : public QWidget {
public:
    explicit FootArea(TaskDrop drop) : m_drop(std::move(drop))
    {
        setAcceptDrops(true);
        setMinimumHeight(60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasText())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override { deliver(m_drop, event); }

private:
    TaskDrop m_drop;
};

// A rounded box with a 1-pixel border inside its edge, as two fills: the raster engine fills an
// outline far faster than it strokes one.
void fillFramedPath(QPainter& painter, const QRectF& box, qreal cornerRadius, const QColor& fill, const QColor& border)
{
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(box, cornerRadius + 0.5, cornerRadius + 0.5);
    ring.addRoundedRect(inner, cornerRadius - 0.5, cornerRadius - 0.5);
    QPainterPath inside;
    inside.addRoundedRect(inner, cornerRadius - 0.5, cornerRadius - 0.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(inside, fill);
    painter.fillPath(ring, border);
}

// A board paints hundreds of these boxes, and a translucent fill over more than a few dozen lines
// is handed to worker threads that the main thread wakes and waits for. So a box is drawn from
// images of its top, a stretch of its middle and its bottom, kept by width and colours: an
// unscaled image of a few lines is blended on the main thread alone.
constexpr int stripLines = 48;

struct StripKey {
    int width;
    int lines;
    int offset;
    qreal cornerRadius;
    QRgb fill;
    QRgb border;
    qreal ratio;
    friend bool operator==(const StripKey&, const StripKey&) = default;
};

size_t qHash(const StripKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.width, key.lines, key.offset, key.cornerRadius, key.fill, key.border, key.ratio);
}

struct Strip {
    QPixmap picture;
    // Every line is one border pixel, the fill, one border pixel, as a stretch of middle is: such a
    // strip is filled as three plain rectangles, which give the same pixels for less work.
    bool plain = false;
};

bool isPlainMiddle(const QImage& strip)
{
    if (strip.width() < 3 || strip.height() < 1)
        return false;
    const auto* first = reinterpret_cast<const QRgb*>(strip.constScanLine(0));
    const QRgb border = first[0];
    const QRgb fill = first[1];
    if (first[strip.width() - 1] != border)
        return false;
    for (int x = 1; x < strip.width() - 1; ++x)
        if (first[x] != fill)
            return false;
    for (int y = 1; y < strip.height(); ++y)
        if (std::memcmp(strip.constScanLine(y), first, std::size_t(strip.width()) * sizeof(QRgb)) != 0)
            return false;
    return true;
}

const Strip& framedStrip(const StripKey& key)
{
    // The widths of the columns and cards shown, a few colours each: the strips are few. Boxes of
    // widths gone since (a window resized) are let go now and then.
    static QHash<StripKey, Strip> strips;
    if (auto kept = strips.constFind(key); kept != strips.cend())
        return *kept;
    if (strips.size() > 512)
        strips.clear();
    QImage strip(QSize(int(std::ceil(key.width * key.ratio)), int(std::ceil(key.lines * key.ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(key.ratio);
    strip.fill(Qt::transparent);
    {
        // The strip shows `lines` lines, from `offset` down, of a box tall enough for both corners
        // and a stretch of middle.
        QPainter painter(&strip);
        painter.translate(0, -key.offset);
        const int cap = int(std::ceil(key.cornerRadius)) + 2;
        fillFramedPath(painter, QRectF(0, 0, key.width, 2 * (stripLines + cap)), key.cornerRadius, QColor::fromRgba(key.fill),
                       QColor::fromRgba(key.border));
    }
    const bool plain = key.ratio == 1 && isPlainMiddle(strip);
    return *strips.insert(key, Strip{QPixmap::fromImage(std::move(strip)), plain});
}

// Plain fills blend as the strip's image would only on a 32-bit target at full opacity.
bool fillsLikeStrips(QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter.opacity() != 1
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.deviceTransform().type() > QTransform::TxTranslate)
        return false;
    const QPaintDevice* target = engine->paintDevice();
    if (!target || target->devType() != QInternal::Image)
        return false;
    const QImage::Format format = static_cast<const QImage*>(target)->format();
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

void paintFramedBox(QPainter& painter, const QRect& box, const QRect& exposed, qreal cornerRadius, const QColor& fill,
                    const QColor& border)
{
    const int cap = int(std::ceil(cornerRadius)) + 2;
    const qreal ratio = painter.device()->devicePixelRatioF();
    // At a fractional scale the strips would not meet on whole device pixels.
    if (box.height() < 2 * cap || box.width() <= 0 || ratio != std::round(ratio)) {
        fillFramedPath(painter, box, cornerRadius, fill, border);
        return;
    }
    const int boxHeight = 2 * (stripLines + cap);
    const bool plainFills = fillsLikeStrips(painter);
    const auto draw = [&](int top, int lines, int offset) {
        if (lines <= 0 || top > exposed.bottom() || top + lines <= exposed.top())
            return;
        const StripKey key{box.width(), lines, offset, cornerRadius, fill.rgba(), border.rgba(), ratio};
        const Strip& strip = framedStrip(key);
        if (plainFills && strip.plain) {
            // No more lines at once than a strip: a taller translucent fill is split across threads.
            const QColor borderColor = QColor::fromRgba(key.border);
            painter.fillRect(QRect(box.left(), top, 1, lines), borderColor);
            painter.fillRect(QRect(box.left() + 1, top, box.width() - 2, lines), QColor::fromRgba(key.fill));
            painter.fillRect(QRect(box.right(), top, 1, lines), borderColor);
        } else {
            painter.drawPixmap(QPoint(box.left(), top), strip.picture);
        }
    };
    draw(box.top(), cap, 0);
    const int middleEnd = box.bottom() + 1 - cap;
    for (int top = box.top() + cap; top < middleEnd; top += stripLines)
        draw(top, std::min(stripLines, middleEnd - top), cap);
    draw(middleEnd, cap, boxHeight - cap);
}

// MARK: column header

TaskColumnHeader::TaskColumnHeader(TaskStatus status, int count, TaskDrop drop, QWidget* parent)
    : QWidget(parent), m_drop(std::move(drop))
{
    setAcceptDrops(true);
    setFixedHeight(height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new TaskStatusDot(status, 8), 0, Qt::AlignVCenter);
    row->addWidget(new ThemedLabel(taskStatusLabel(status), Theme::Fonts::rowTitle(), Theme::Colors::textPrimary), 0,
                   Qt::AlignVCenter);
    m_count = new ThemedLabel(QString::number(count), Theme::Fonts::body(), Theme::Colors::textTertiary);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void TaskColumnHeader::setCount(int count)
{
    m_count->setText(QString::number(count));
}

void TaskColumnHeader::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void TaskColumnHeader::dropEvent(QDropEvent* event)
{
    deliver(m_drop, event);
}

// MARK: card

TaskCard::TaskCard(const TaskStore::Record& record, TaskStore& store, QString formatter, std::optional<StyledText> hit,
                   RowSelection selection, TaskDrop drop, std::function<void()> open, QWidget* parent)
    : QWidget(parent), m_id(record.id), m_record(record), m_selection(std::move(selection)), m_drop(std::move(drop)), m_open(std::move(open)),
      m_hover(std::make_unique<PointerHover>(this, [this](bool) { apply(); }))
{
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(8);
    m_box = new SelectionBox(m_selection.selected, m_selection.toggle);
    row->addWidget(m_box, 0, Qt::AlignTop);
    m_text = new RowText(record.title, std::nullopt, taskPreview(record), 2, std::move(hit), QString());
    row->addWidget(page::withRetryNotice(m_text, store, record.id), 1, Qt::AlignTop);
    const DeleteAction remove = taskDeleteAction(store, record);
    m_menu = new RowMenu([&store, record, formatter, openTask = m_open, remove, this](QMenu& menu) {
        fillTaskMenu(menu, store, record, formatter, openTask);
        menu.addSeparator();
        menu.addAction(u"Delete"_s, &menu, [this, remove] { confirmsDelete(this, remove); });
    });
    row->addWidget(m_menu, 0, Qt::AlignTop);
    m_line = new DropLine();
    apply();
}

TaskCard::~TaskCard()
{
    delete m_line.data();
}

QColor TaskCard::fill(Appearance appearance) const
{
    if (m_selection.selected) {
        QColor tint = Theme::Colors::accent.resolve(appearance);
        tint.setAlphaF(0.14f);
        return tint;
    }
    return Theme::white(isHovering() ? 0.09 : 0.06);
}

void TaskCard::setSelection(RowSelection selection)
{
    m_selection = std::move(selection);
    m_box->setSelected(m_selection.selected);
    apply();
}

void TaskCard::apply()
{
    // The box shows while selecting or hovering; the menu keeps its place but shows only on hover.
    m_box->setVisible(m_selection.selecting || isHovering());
    QSizePolicy keep = m_menu->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_menu->setSizePolicy(keep);
    m_menu->setVisible(isHovering() && !m_selection.selecting);
    update();
}

void TaskCard::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const Appearance appearance = appearanceOf(this);
    paintFramedBox(painter, rect(), event->rect(), cornerRadius, fill(appearance), Theme::Colors::border.resolve(appearance));
}

void TaskCard::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    m_pressAt = event->position().toPoint();
    event->accept();
}

void TaskCard::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    m_pressed = false;
    auto* drag = new QDrag(this);
    drag->setMimeData(taskDragData(m_id));
    drag->setPixmap(page::dragPreview(this, cornerRadius));
    drag->setHotSpot(m_pressAt);
    drag->exec(Qt::MoveAction);
}

void TaskCard::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (!click)
        return;
    if (m_selection.selecting) {
        if (m_selection.toggle)
            m_selection.toggle();
    } else if (m_open) {
        m_open();
    }
}

void TaskCard::placeLine()
{
    // Over the card's top edge, 4 points up: the middle of the gap above the card, drawn by the
    // column, since the card may sit in a holder of a few cards that would clip it.
    if (!m_line || !parentWidget())
        return;
    QWidget* over = parentWidget();
    for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
        if (qobject_cast<TaskBoardColumn*>(at)) {
            over = at;
            break;
        }
    }
    if (m_line->parentWidget() != over) {
        m_line->setParent(over);
        m_line->setVisible(m_line->isLineVisible());
    }
    const QPoint top = mapTo(over, QPoint(0, 0));
    m_line->setGeometry(top.x(), top.y() - 4 - 1, width(), 2);
    m_line->raise();
}

void TaskCard::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placeLine();
}

void TaskCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLine();
}

void TaskCard::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasText())
        return;
    event->acceptProposedAction();
    placeLine();
    m_line->setLineVisible(true);
}

void TaskCard::dragLeaveEvent(QDragLeaveEvent*)
{
    m_line->setLineVisible(false);
}

void TaskCard::dropEvent(QDropEvent* event)
{
    m_line->setLineVisible(false);
    deliver(m_drop, event);
}

// MARK: column

TaskBoardColumn::TaskBoardColumn(TaskStatus status, int count, qsizetype cardCount, RowBuilder card,
                                 std::optional<std::pair<int, std::function<void()>>> showAll, TaskDrop headerDrop,
                                 TaskDrop footDrop, QWidget* parent)
    : LazyRows(cardCount, parent), m_card(std::move(card)), m_stack(new QVBoxLayout(this))
{
    QVBoxLayout* stack = m_stack;
    stack->setContentsMargins(inset, inset, inset, inset);
    stack->setSpacing(spacing);
    m_header = new TaskColumnHeader(status, count, std::move(headerDrop));
    stack->addWidget(m_header);
    if (showAll) {
        m_showAll = new CorvaneButton(u"Show all (%1)"_s.arg(showAll->first),
                                      CorvaneButtonStyle{CorvaneButtonStyle::Kind::Ghost, CorvaneButtonStyle::Size::Small});
        connect(m_showAll, &QAbstractButton::clicked, this, showAll->second);
        stack->addWidget(m_showAll, 0, Qt::AlignLeft);
    }
    m_foot = new FootArea(std::move(footDrop));
    stack->addWidget(m_foot, 1);
    ensureBuilt(batch);
}

QWidget* TaskBoardColumn::newHolder(int at)
{
    auto* holder = new QWidget();
    auto* cards = new QVBoxLayout(holder);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(spacing);
    // After the header and the holders before it.
    m_stack->insertWidget(1 + at, holder);
    return holder;
}

void TaskBoardColumn::buildNext(qsizetype position)
{
    if (position % batch == 0 || m_holders.isEmpty() || m_holders.last()->isVisible()) {
        // A batch of cards shares one holder: shown at once, it lays the page out once rather
        // than once a card.
        m_holders.append(newHolder(int(m_holders.size())));
    }
    QWidget* built = m_card ? m_card(position) : nullptr;
    m_holders.last()->layout()->addWidget(built ? built : new QWidget());
}

void TaskBoardColumn::finishBuilding()
{
    // Shown now, the cards count in the layout pass under way instead of one queued after it.
    showAdded(m_holders.last());
}

void TaskBoardColumn::setCards(int count, qsizetype cardCount, RowBuilder card, const QList<QWidget*>& cards,
                               std::optional<int> showAllCount)
{
    m_header->setCount(count);
    if (m_showAll && showAllCount)
        m_showAll->setText(u"Show all (%1)"_s.arg(*showAllCount));
    m_card = std::move(card);
    reseatRows(m_holders, m_stack, cards, [this] { return newHolder(0); });
    setCounts(cardCount, cards.size());
}

void TaskBoardColumn::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    paintFramedBox(painter, rect(), event->rect(), cornerRadius, Theme::white(0.03), Theme::white(0.06));
}

}  // namespace corvane
