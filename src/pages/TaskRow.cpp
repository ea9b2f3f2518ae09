/*
 * Shows a task as a list row and turns what is done to it into calls on the store. The free
 * functions derive from a record what the row needs: label, colour, preview, menu, delete prompt
 * and drag text. The row wraps them in a kit row, watches that row's mouse events to start a drag,
 * and passes a drop to the callback it was given, as a group header does. The row list makes rows
 * in batches, each in a holder widget, and reseatRows later sorts kept and new rows into those
 * holders, leaving rows in place where the order allows.
 */
#include "pages/TaskRow.h"

#include "foundation/Json.h"
#include "pages/PageSupport.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The row's picker and the menu's Move to both go through here, so a status chosen either way
// places the task alike.
void moveToTop(TaskStore& store, const QString& id, TaskStatus status)
{
    store.move({id}, status, std::nullopt, false);
}

// The chevron of a group header: right when closed, down when open.
class GroupChevron final : public QWidget {
public:
    explicit GroupChevron(bool open) : m_open(open) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Theme::Colors::textTertiary.resolve(this), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.translate(width() / 2.0, height() / 2.0);
        // The arrow is drawn pointing right around the origin, so turning it about the centre is
        // enough: its tip at (2.5, 0) goes to (0, 2.5), which is down because y grows downwards.
        if (m_open)
            painter.rotate(90);
        painter.drawPolyline(QPolygonF{QPointF(-2, -4.5), QPointF(2.5, 0), QPointF(-2, 4.5)});
    }

private:
    bool m_open;
};

}  // namespace

QString taskStatusLabel(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Backlog: return u"Backlog"_s;
    case TaskStatus::Doing: return u"Doing"_s;
    case TaskStatus::Done: return u"Done"_s;
    }
    // Reached only by a value outside the three cases, which then gets an empty label.
    return {};
}

QColor taskStatusColour(TaskStatus status, Appearance appearance)
{
    switch (status) {
    case TaskStatus::Backlog: return Theme::Colors::textTertiary.resolve(appearance);
    case TaskStatus::Doing: return Theme::Colors::accent.resolve(appearance);
    // This green is fixed, while the other two colours follow the appearance passed in.
    case TaskStatus::Done: return QColor(48, 209, 88);
    }
    return {};
}

// The caller owns the result until it hands it to a QDrag. On a drop, droppedItems reads the text
// back as a list of one id.
QMimeData* taskDragData(const QString& id)
{
    auto* data = new QMimeData();
    data->setText(json::normalizeIdentifier(id));
    return data;
}

// Null data and data without text give an empty list. Empty lines are skipped, so "A\n\nB\n" gives
// A and B, but a line of spaces is kept.
QStringList droppedItems(const QMimeData* data)
{
    if (!data || !data->hasText())
        return {};
    return data->text().split(u'\n', Qt::SkipEmptyParts);
}

// The title and the warning about audio are settled when this is called, not when the prompt
// appears. The action runs later: it holds the id by value and the store by reference, so the
// store must outlive it.
DeleteAction taskDeleteAction(TaskStore& store, const TaskStore::Record& record, std::function<void()> then)
{
    const QString id = record.id;
    return DeleteAction{u"Delete \u201C"_s + record.title + u"\u201D?"_s,
                        store.hasAudio(record) ? u"The task and its audio are deleted. This can't be undone."_s
                                               : u"This can't be undone."_s,
                        [&store, id, then = std::move(then)] {
                            store.deleteRecords({id});
                            if (then)
                                then();
                        }};
}

// Without `edit` the menu holds Retry transcript alone. The actions run later and hold copies, so
// Copy and Retry work on the record as it was when the menu was filled; the store is held by
// reference and must outlive the menu.
void fillTaskMenu(QMenu& menu, TaskStore& store, const TaskStore::Record& record, const QString& formatter,
                  std::function<void()> edit)
{
    const QString id = record.id;
    const bool audio = store.hasAudio(record);
    if (edit) {
        menu.addAction(u"Copy"_s, &menu, [&store, record] { store.copy(record); });
        menu.addAction(u"Edit"_s, &menu, edit);
        QMenu* moveTo = menu.addMenu(u"Move to"_s);
        for (const TaskStatus status : allTaskStatuses)
            if (status != record.status)
                moveTo->addAction(taskStatusLabel(status), &menu, [&store, id, status] { moveToTop(store, id, status); });
        menu.addSeparator();
        // Label and enabled state are read once, as the menu is filled; the same call stands
        // behind both labels. A task without audio keeps the item, greyed out.
        QAction* play = menu.addAction(store.playing() == id ? u"Stop audio"_s : u"Play audio"_s, &menu,
                                       [&store, id] { store.togglePlay(id); });
        play->setEnabled(audio);
    }
    QAction* retry = menu.addAction(u"Retry transcript"_s, &menu, [&store, record, formatter] {
        // The retry runs on in the store; its task handle is not needed here.
        (void)store.retry(record, formatter);
    });
    // A retry needs the recording, and a task whose retry is still running cannot be retried again
    // from here.
    retry->setEnabled(audio && !store.retrying().contains(id));
}

// A failed transcript wins over the text. Otherwise a text equal to the title gives nothing, so a
// task that is just "Buy milk" does not show it on two lines.
std::optional<QString> taskPreview(const TaskStore::Record& record)
{
    if (record.transcriptFailed)
        return page::transcriptFailedText();
    return record.text == record.title ? std::nullopt : std::optional(record.text);
}

TaskStatusDot::TaskStatusDot(TaskStatus status, int size, QWidget* parent) : QWidget(parent), m_status(status)
{
    setFixedSize(size, size);
}

void TaskStatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(taskStatusColour(m_status, appearanceOf(this)));
    painter.drawEllipse(QRectF(rect()));
}

// MARK: status picker

TaskStatusPicker::TaskStatusPicker(TaskStatus status, std::function<void(TaskStatus)> change, QWidget* parent)
    : QAbstractButton(parent), m_status(status), m_change(std::move(change))
{
    setToolTip(u"Status"_s);
    setCursor(Qt::PointingHandCursor);
    setFont(Theme::systemFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // exec returns only after the menu has closed, and the chosen action runs inside it.
        // `change` is therefore called while this picker's click handler is still on the stack, so
        // a callback that replaces the picker has to put that off.
        QMenu menu(this);
        fill(menu);
        menu.exec(mapToGlobal(QPoint(0, height())));
    });
}

// Choosing a status does not alter m_status: the picker keeps the one it was made with, and its
// owner makes a new picker to show another. Choosing the ticked status calls `change` as well.
void TaskStatusPicker::fill(QMenu& menu) const
{
    for (const TaskStatus status : allTaskStatuses) {
        QAction* item = menu.addAction(taskStatusLabel(status), &menu, [change = m_change, status] {
            if (change)
                change(status);
        });
        if (status == m_status)
            item->setIcon(QIcon(Symbols::pixmap(u"checkmark"_s, 12, QFont::Normal, Theme::Colors::textPrimary.resolve(this))));
    }
}

QSize TaskStatusPicker::sizeHint() const
{
    const int label = QFontMetrics(font()).horizontalAdvance(taskStatusLabel(m_status));
    // From left to right: inset, dot 7, gap 6, label, gap 6, chevron 8, inset. A label 40 wide
    // gives 9 + 7 + 6 + 40 + 6 + 8 + 9 = 85. paintCapsule steps through the same widths, so change
    // both together.
    return {inset + 7 + 6 + label + 6 + 8 + inset, capsuleHeight};
}

namespace {

// What tells one drawn capsule from another. The font is left out because the constructor gives
// each picker the same one; anything else that comes to affect paintCapsule must be added here and
// to qHash, or a picker shows another's picture.
struct CapsuleKey {
    int status;
    int appearance;
    QSize size;
    qreal ratio;
    friend bool operator==(const CapsuleKey&, const CapsuleKey&) = default;
};

size_t qHash(const CapsuleKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.status, key.appearance, key.size.width(), key.size.height(), key.ratio);
}

}  // namespace

void TaskStatusPicker::paintEvent(QPaintEvent*)
{
    // Every row of a list shows one of a few capsules: each is drawn once, then copied.
    const Appearance appearance = appearanceOf(this);
    const qreal ratio = devicePixelRatioF();
    // Shared by all pickers and kept for the life of the program, hence the bound on its size
    // below.
    static QHash<CapsuleKey, QPixmap> drawn;
    const CapsuleKey key{int(m_status), int(appearance), size(), ratio};
    auto kept = drawn.constFind(key);
    if (kept == drawn.cend()) {
        // Clearing invalidates the iterator in `kept`, which is set again by the insert below. The
        // 65th capsule still goes in; the next new one empties the cache first.
        if (drawn.size() > 64)
            drawn.clear();  // sizes of a window resized since
        // Rounded up so that a fractional ratio does not cut the edge: a width of 85 at 1.25 is
        // 106.25, which takes 107 pixels.
        QImage capsule(QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio))),
                       QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter works in widget coordinates, so paintCapsule needs no
        // scaling of its own.
        capsule.setDevicePixelRatio(ratio);
        capsule.fill(Qt::transparent);
        QPainter painter(&capsule);
        paintCapsule(painter, appearance);
        // The painter must let go of the image before it is moved into the pixmap.
        painter.end();
        kept = drawn.insert(key, QPixmap::fromImage(std::move(capsule)));
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, *kept);
}

void TaskStatusPicker::paintCapsule(QPainter& painter, Appearance appearance) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a point in on each side keeps the 1-wide border, which is centred on the path, inside
    // the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::Colors::border.resolve(appearance), 1));
    painter.setBrush(Theme::white(0.07));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    qreal x = inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(taskStatusColour(m_status, appearance));
    painter.drawEllipse(QRectF(x, (capsuleHeight - 7) / 2.0, 7, 7));
    x += 7 + 6;
    const QString text = taskStatusLabel(m_status);
    const int labelWidth = fontMetrics().horizontalAdvance(text);
    painter.setPen(Theme::Colors::textPrimary.resolve(appearance));
    // The painter may be drawing on an image and does not take over the widget's font, so it is
    // set here to match the metrics that gave labelWidth.
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, labelWidth + 1, capsuleHeight), Qt::AlignVCenter | Qt::AlignLeft, text);
    x += labelWidth + 6;
    QPen chevron(Theme::Colors::textTertiary.resolve(appearance), 1.4);
    chevron.setCapStyle(Qt::RoundCap);
    chevron.setJoinStyle(Qt::RoundJoin);
    painter.setPen(chevron);
    painter.setBrush(Qt::NoBrush);
    const qreal mid = capsuleHeight / 2.0;
    // For a label 40 wide, x is now 9 + 13 + 40 + 6 = 68 and the chevron ends at 75, one short of
    // the right inset at 76, which leaves room for the stroke.
    painter.drawPolyline(QPolygonF{QPointF(x, mid - 1.5), QPointF(x + 3.5, mid + 2), QPointF(x + 7, mid - 1.5)});
}

// MARK: drop line

DropLine::DropLine(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(2);
    // Shown only while a drag is over its row: a shown widget lays out all its ancestors, which a
    // page of many rows would otherwise pay once a row.
    hide();
}

void DropLine::setLineVisible(bool visible)
{
    // Compared with the flag and not with isVisible(), which is also false while an ancestor is
    // hidden.
    if (visible == m_visible)
        return;
    m_visible = visible;
    setVisible(visible);
    if (visible)
        raise();
    update();
}

void DropLine::paintEvent(QPaintEvent*)
{
    if (!m_visible)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::Colors::accent.resolve(this));
    painter.drawRoundedRect(QRectF(rect()), 1, 1);
}

// MARK: group header

TaskGroupHeader::TaskGroupHeader(TaskStatus status, int count, bool isOpen, std::function<void()> toggle, TaskDrop drop,
                                 QWidget* parent)
    : ListRow(parent), m_isOpen(isOpen), m_toggle(std::move(toggle)), m_drop(std::move(drop))
{
    // The open state and the chevron are set here and have no setter: a click only calls `toggle`,
    // and showing the other state takes a new header.
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    QHBoxLayout* row = contentLayout();
    row->setSpacing(14);
    row->addWidget(new GroupChevron(isOpen), 0, Qt::AlignVCenter);
    row->addWidget(new TaskStatusDot(status, 8), 0, Qt::AlignVCenter);
    row->addWidget(new ThemedLabel(taskStatusLabel(status), Theme::Fonts::rowTitle(), Theme::Colors::textPrimary), 0,
                   Qt::AlignVCenter);
    m_count = new ThemedLabel(QString::number(count), Theme::Fonts::body(), Theme::Colors::textTertiary);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void TaskGroupHeader::setCount(int count)
{
    m_count->setText(QString::number(count));
}

// The toggle waits for the release and checks where it lands, so dragging off the header before
// letting go cancels the click.
void TaskGroupHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_toggle)
        m_toggle();
}

void TaskGroupHeader::dragEnterEvent(QDragEnterEvent* event)
{
    // Leaving the event unaccepted means Qt sends no drop here for this drag. Any text gets past
    // this test; whether it names a task is for m_drop to decide.
    if (!event->mimeData()->hasText())
        return;
    event->acceptProposedAction();
    setSelected(true);
}

void TaskGroupHeader::dragLeaveEvent(QDragLeaveEvent*)
{
    setSelected(false);
}

void TaskGroupHeader::dropEvent(QDropEvent* event)
{
    // A drop arrives without a leave event, so the highlight has to be cleared here too.
    setSelected(false);
    // A header made without a handler refuses the drop.
    const bool accepted = m_drop && m_drop(droppedItems(event->mimeData()));
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

// MARK: row

TaskRow::TaskRow(const TaskStore::Record& record, TaskStore& store, QString formatter, std::optional<StyledText> hit,
                 RowSelection selection, TaskDrop drop, std::function<void()> open, QWidget* parent)
    : QWidget(parent), m_id(record.id), m_record(record), m_drop(std::move(drop))
{
    setAcceptDrops(true);
    auto* content = new QWidget();
    auto* across = new QHBoxLayout(content);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(12);
    m_text = new RowText(record.title, std::nullopt, taskPreview(record), 1, std::move(hit), QString());
    across->addWidget(m_text, 1);
    if (record.transcriptFailed)
        across->addWidget(page::transcriptFailedMark(), 0, Qt::AlignVCenter);
    const QString id = record.id;
    // The row keeps its own copy of the record, and the callback holds only the id and the store,
    // so it does not depend on the row's members.
    m_picker = new TaskStatusPicker(record.status, [&store, id](TaskStatus status) { moveToTop(store, id, status); });
    across->addWidget(m_picker, 0, Qt::AlignVCenter);

    // A spoken task whose recognition failed keeps its Retry in view.
    QList<QWidget*> quick;
    if (record.transcriptFailed) {
        // The record is looked up at the click, so the retry works on the task as it is then, and
        // a task deleted meanwhile is passed over.
        auto* retry = new RowIconButton(u"arrow.clockwise"_s, u"Retry transcript"_s, [&store, id, formatter] {
            if (const auto current = store.record(id))
                (void)store.retry(*current, formatter);
        });
        retry->setEnabled(!store.retrying().contains(id));
        // The button is the connection's context, so the connection ends when the button is
        // destroyed and the captured pointer is not used after that.
        connect(&store, &VoiceRecordStore::retryingChanged, retry,
                [&store, id, retry] { retry->setEnabled(!store.retrying().contains(id)); });
        quick.append(retry);
    }
    m_row = new ItemRow(std::move(selection), false, taskDeleteAction(store, record), open,
                        page::withRetryNotice(content, store, id), quick,
                        [&store, record, formatter, open](QMenu& menu) { fillTaskMenu(menu, store, record, formatter, open); });
    m_row->setPinsActions(record.transcriptFailed);
    // The kit row lies over this widget and gets the mouse events first; the filter lets
    // eventFilter see them and start a drag.
    m_row->installEventFilter(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_row);
    // Made after the row and kept out of the layout, so it lies over the row and takes no height.
    // resizeEvent gives it its place.
    m_line = new DropLine(this);
}

void TaskRow::setSelection(RowSelection selection)
{
    m_row->setSelection(std::move(selection));
}

void TaskRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_line->setGeometry(0, 0, width(), 2);  // over the top edge; a child cannot draw above its parent
    m_line->raise();
}

// Watches for a left press followed by enough movement and starts a drag. Other events return
// false and reach the row as usual, so clicks still work.
bool TaskRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_row)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        m_pressed = press->button() == Qt::LeftButton;
        m_pressAt = press->position().toPoint();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        m_pressed = false;
    } else if (event->type() == QEvent::MouseMove && m_pressed) {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The distance is the sum of both axes: with a start distance of 10, a press at (20, 8)
        // and a move to (26, 12) give 6 + 4 = 10, which starts the drag.
        if ((move->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before exec, which runs its own event loop, so a further move cannot start a
            // second drag.
            m_pressed = false;
            auto* drag = new QDrag(this);
            drag->setMimeData(taskDragData(m_id));
            drag->setPixmap(page::dragPreview(m_row, 12));
            // The press position is in the coordinates of m_row, the widget the preview is taken
            // from.
            drag->setHotSpot(m_pressAt);
            drag->exec(Qt::MoveAction);
            // The row took no release while the drag ran: end its press without a click.
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-1, -1), QPointF(-1, -1), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            // The point (-1, -1) lies outside the row. The event passes through this filter again,
            // which returns false for a release and lets the row have it.
            QCoreApplication::sendEvent(m_row, &release);
            return true;
        }
    }
    return false;
}

void TaskRow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasText())
        return;
    event->acceptProposedAction();
    m_line->setLineVisible(true);
}

void TaskRow::dragLeaveEvent(QDragLeaveEvent*)
{
    m_line->setLineVisible(false);
}

void TaskRow::dropEvent(QDropEvent* event)
{
    // No leave event follows a drop, so the line is hidden here, before the handler runs.
    m_line->setLineVisible(false);
    const bool accepted = m_drop && m_drop(droppedItems(event->mimeData()));
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

// MARK: row list

TaskRowList::TaskRowList(qsizetype itemCount, RowBuilder row, qsizetype initialRows, QWidget* parent)
    : LazyRows(itemCount, parent), m_row(std::move(row)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Comes last because buildNext needs both m_row and the layout.
    ensureBuilt(initialRows);
}

namespace {

QWidget* newRowHolder()
{
    auto* holder = new QWidget();
    auto* rows = new QVBoxLayout(holder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    return holder;
}

}  // namespace

void TaskRowList::buildNext(qsizetype position)
{
    // A holder already on screen is not added to, even in mid-batch. After setRows with 13 rows,
    // position 13 need not start a batch, but the last holder may be visible, so the new rows get
    // a hidden one of their own.
    if (position % batch == 0 || m_holders.isEmpty() || m_holders.last()->isVisible()) {
        // A batch of rows shares one holder: shown at once, it lays the page out once rather than
        // once a row.
        m_holders.append(newRowHolder());
        m_layout->addWidget(m_holders.last());
    }
    QWidget* built = m_row ? m_row(position) : nullptr;
    // An empty widget stands in when no row comes back, so the places in the layout still match
    // the positions.
    m_holders.last()->layout()->addWidget(built ? built : new QWidget());
}

void TaskRowList::finishBuilding()
{
    // Shown now, the rows count in the layout pass under way instead of one queued after it,
    // which would lay out and paint the page a second time.
    showAdded(m_holders.last());
}

void TaskRowList::setRows(qsizetype itemCount, RowBuilder row, const QList<QWidget*>& rows)
{
    m_row = std::move(row);
    reseatRows(m_holders, m_layout, rows, [this] {
        QWidget* holder = newRowHolder();
        m_layout->insertWidget(0, holder);
        return holder;
    });
    // The rows given count as made, so the total may be larger and m_row supplies the rest.
    setCounts(itemCount, rows.size());
}

// Works in three passes: note which holder each row is in, choose a holder for each wanted row,
// then rebuild only the layouts whose rows changed. There must be no early return, as the held
// layouts are released at the end.
void reseatRows(QList<QWidget*>& holders, QBoxLayout* stack, const QList<QWidget*>& rows,
                const std::function<QWidget*()>& newHolder)
{
    QHash<QWidget*, qsizetype> holderOf;
    for (qsizetype at = 0; at < holders.size(); ++at) {
        const QLayout* layout = holders.at(at)->layout();
        for (int index = 0; index < layout->count(); ++index)
            if (QWidget* held = layout->itemAt(index)->widget())
                holderOf.insert(held, at);
    }
    // A row shown in a shown list lays out every layout above it at once, and the list, resized,
    // would make rows meanwhile: those layouts wait, and lay the list out once, after.
    const QList<QLayout*> held = holdLayouts(stack->parentWidget());
    if (holders.isEmpty() && !rows.isEmpty())
        holders.append(newHolder());
    // Each row in the holder it is in when that keeps the order, else in the one of the row before.
    QList<QList<QWidget*>> wanted(holders.size());
    // The holder being filled. It never goes back, so reading the holders in order gives `rows` in
    // order. With [A, B] and [C, D], the rows A, X, C, D keep their holders and X joins A. The
    // rows C, A, B, D start in the second holder, so A and B move there and the first is left
    // empty.
    qsizetype at = 0;
    for (QWidget* row : rows) {
        const auto found = holderOf.constFind(row);
        if (found != holderOf.cend() && *found >= at)
            at = *found;
        wanted[at].append(row);
        holderOf.remove(row);
    }
    // What is left was made for tasks no longer shown there.
    for (auto gone = holderOf.cbegin(); gone != holderOf.cend(); ++gone) {
        gone.key()->hide();
        gone.key()->deleteLater();
    }
    QList<QWidget*> kept;
    for (qsizetype index = 0; index < holders.size(); ++index) {
        QWidget* holder = holders.at(index);
        auto* layout = static_cast<QBoxLayout*>(holder->layout());
        const QList<QWidget*>& mine = wanted.at(index);
        if (mine.isEmpty()) {
            holder->hide();
            stack->removeWidget(holder);
            // Deletion must be deferred: rows moving to a later holder are still children of this
            // one until addWidget gives them a new parent further on in this loop.
            holder->deleteLater();
            continue;
        }
        kept.append(holder);
        if (holder->isHidden() && stack->parentWidget()->isVisible())
            holder->show();
        // An unchanged holder is left alone, so its rows are not laid out again.
        bool same = layout->count() == mine.size();
        for (qsizetype i = 0; same && i < mine.size(); ++i)
            same = layout->itemAt(int(i))->widget() == mine.at(i);
        if (same)
            continue;
        // The rows stay children of the holder; only their places in its layout are laid anew.
        while (QLayoutItem* item = layout->takeAt(0))
            delete item;
        for (QWidget* row : mine) {
            layout->addWidget(row);
            // A row that is new or came from another holder is hidden after it gets its new
            // parent; shown here, it does not wait for the layout's queued show.
            if (holder->isVisible() && row->isHidden())
                row->show();
        }
    }
    holders = kept;
    // The layouts work again only now, when all rows are in place; invalidating them makes them
    // drop sizes worked out before the change.
    for (QLayout* layout : std::as_const(held)) {
        layout->setEnabled(true);
        layout->invalidate();
    }
}

}  // namespace corvane
