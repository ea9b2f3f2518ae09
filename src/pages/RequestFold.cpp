#include "pages/RequestFold.h"

#include "backend/LinkCopy.h"
#include "foundation/ShownText.h"
#include "library/MediaLibrary.h"
#include "pages/PageSupport.h"
#include "pages/RequestSheet.h"
#include "ui/BasicViews.h"
#include "ui/ModalCenter.h"
#include "ui/Motion.h"
#include "ui/SelectionControls.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// A fold's link is made already: its "making" answers at once.
LinkCopy::Making knownLink(QUrl url)
{
    co_return url;
}

}  // namespace

namespace {

// Whether a fold's row was made with the "new" mark.
constexpr const char* madeNew = "requestRowNew";

}  // namespace

StackThumb::StackThumb(const MediaRecord& record, MediaLibrary& store, int width, QWidget* parent)
    : QWidget(parent), m_record(record), m_id(record.id), m_store(&store)
{
    const int outer = qCeil(backing);
    setFixedSize(width + 2 * outer, height + 2 * outer);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&store, &MediaLibrary::thumbnailChanged, this, [this](const QString& id) {
        if (id != m_id)
            return;
        m_asked = false;  // a picture dropped, or one worth asking for again
        update();
    });
}

bool StackThumb::hasPicture() const
{
    return m_store && !m_store->thumbnails().value(m_id).isNull();
}

void StackThumb::paintEvent(QPaintEvent*)
{
    // Asked when first drawn, so only the folds scrolled into view read pictures.
    if (!m_asked && m_store && !hasPicture()) {
        m_asked = true;
        // The record as it is now: the one this was made with may have changed since.
        const std::optional<MediaRecord> now = m_store->record(m_id);
        m_store->loadThumbnail(now ? *now : m_record);
    }
    const QImage picture = m_store ? m_store->thumbnails().value(m_id) : QImage();
    // Drawn once per picture: the page redraws every fold's stack whenever anything on it changes,
    // and the placeholder, the same for all, is drawn once for all of them.
    static QImage placeholder;
    QImage& drawn = picture.isNull() ? placeholder : m_drawn;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (drawn.size() != pixels || drawn.devicePixelRatio() != ratio ||
        (!picture.isNull() && m_drawnPicture != picture.cacheKey())) {
        m_drawnPicture = picture.cacheKey();
        drawn = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        draw(painter, picture);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), drawn);
    if (picture.isNull())
        m_drawn = QImage();
}

void StackThumb::draw(QPainter& painter, const QImage& picture) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal outer = qCeil(backing);
    const QRectF frame = QRectF(rect()).adjusted(outer, outer, -outer, -outer);
    QPainterPath back;
    back.addRoundedRect(frame.adjusted(-backing, -backing, backing, backing), cornerRadius + 1, cornerRadius + 1);
    painter.fillPath(back, QColor(0, 0, 0, qRound(255 * 0.6)));

    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    if (picture.isNull()) {
        painter.fillPath(shape, QColor(255, 255, 255, qRound(255 * 0.08)));
    } else {
        painter.save();
        painter.setClipPath(shape);
        // Fill the frame, cropping what is over.
        const QSizeF scaled = QSizeF(picture.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(frame.center().x() - scaled.width() / 2, frame.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
        painter.restore();
    }
    paintInnerEdge(painter, frame, cornerRadius, QColor(255, 255, 255, qRound(255 * 0.14)));
}

FoldChevron::FoldChevron(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FoldChevron::setTurn(qreal turn)
{
    m_turn = turn;
    update();
}

void FoldChevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(90 * m_turn);
    const QRectF box(-width() / 2.0, -height() / 2.0, width(), height());
    Symbols::paint(painter, box, u"chevron.right"_s, 11, QFont::DemiBold, Theme::Colors::textTertiary.resolve(this));
}

LazyColumn::LazyColumn(qsizetype itemCount, qsizetype firstCount, RowBuilder make, int spacing, QWidget* parent)
    : LazyRows(itemCount, parent), m_make(std::move(make)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    ensureBuilt(firstCount);
    // Folds made once shown are placed before the page paints: left to the queued layouts, the
    // first paint shows them squeezed and the whole page is painted again.
    m_placesNow = true;
}

void LazyColumn::buildNext(qsizetype position)
{
    QWidget* built = m_make(position);
    m_layout->addWidget(built);
    showAdded(built);
}

QList<QWidget*> LazyColumn::built() const
{
    QList<QWidget*> widgets;
    widgets.reserve(m_layout->count());
    for (int at = 0; at < m_layout->count(); ++at) {
        if (QWidget* widget = m_layout->itemAt(at)->widget())
            widgets.append(widget);
    }
    return widgets;
}

void LazyColumn::replaceItems(qsizetype itemCount, qsizetype count, const RowBuilder& place)
{
    // Taken out of the layout only: a kept widget stays a shown child and is placed again, not
    // hidden and shown with all of its own children.
    while (QLayoutItem* item = m_layout->takeAt(0))
        delete item;
    const qsizetype made = std::min(count, itemCount);
    for (qsizetype position = 0; position < made; ++position) {
        QWidget* widget = place(position);
        m_layout->addWidget(widget);
        showAdded(widget);
    }
    setCounts(itemCount, made);
}

void RequestFoldHeader::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void RequestFoldHeader::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        Q_EMIT clicked();
}

RequestFold::RequestFold(SyncRequestLink link, QUrl url, Clock& clock, RequestFoldCalls calls, QWidget* parent)
    : QWidget(parent), m_link(std::move(link)), m_url(std::move(url)),
      m_copyLink(new CopyLinkControl(clock, u"request link"_s, this)), m_calls(std::move(calls))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_header = new RequestFoldHeader(this);
    QHBoxLayout* row = m_header->contentLayout();
    row->setSpacing(headerSpacing);
    // Each part is made on the widget its layout places it in: moved there after, it would take in
    // its new parent's font and palette again.
    QWidget* const rowWidget = row->parentWidget();
    m_box = new SelectionBox(false, [this] {
        if (m_state.selection.toggle)
            m_state.selection.toggle();
    }, rowWidget);
    QSizePolicy keep = m_box->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_box->setSizePolicy(keep);
    row->addWidget(m_box, 0, Qt::AlignVCenter);
    m_chevron = new FoldChevron(rowWidget);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_stack = new QWidget(rowWidget);
    m_stack->setFixedSize(stackWidth, StackThumb::height + 2 * qCeil(StackThumb::backing));
    m_stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_stack, 0, Qt::AlignVCenter);
    row->addSpacing(stackGap - headerSpacing);
    m_textSlot = new QWidget(rowWidget);
    auto* textLayout = new QVBoxLayout(m_textSlot);
    textLayout->setContentsMargins(0, 0, 0, 0);
    m_textSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_textSlot, 1);

    m_actions = new QWidget(rowWidget);
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    if (m_link.active) {
        m_copy = new RowIconButton(u"link"_s, tr("Copy link"), [this] { copy(); }, m_actions);
        actions->addWidget(m_copy);
    }
    m_menu = new RowMenu([this](QMenu& menu) { fillMenu(menu); }, m_actions);
    actions->addWidget(m_menu);
    keep = m_actions->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_actions->setSizePolicy(keep);
    row->addWidget(m_actions, 0, Qt::AlignVCenter);
    m_layout->addWidget(m_header);

    connect(m_header, &RequestFoldHeader::hoverChanged, this, [this](bool hovering) {
        m_hovering = hovering;
        applyVisibility();
    });
    connect(m_header, &RequestFoldHeader::clicked, this, &RequestFold::headerClicked);

    if (m_copy) {
        // Its link is known: copied at once, the checkmark for its time, and nothing over a later copy.
        m_copyLink->attach({[this](const QString& symbol) { m_copy->setSymbol(symbol); }, m_copy, tr("Copy link"), {},
                            [this](bool) { applyVisibility(); }});
    }
    // The text is made with the first state: made here, it would be made again at once.
    applyVisibility();
}

QString RequestFold::subtitle(const SyncRequestLink& link, qsizetype count)
{
    QStringList parts;
    if (link.kind == u"screenshot"_s)
        parts.append(tr("Screenshot"));
    else if (link.kind == u"recording"_s)
        parts.append(tr("Recording"));
    else
        parts.append(tr("Screenshot or recording"));
    parts.append(count == 1 ? tr("1 received") : tr("%1 received").arg(count));
    if (!link.active)
        parts.append(tr("off"));
    return parts.join(u" · "_s);
}

std::optional<QString> RequestFold::badge(int fresh)
{
    if (fresh < 1)
        return std::nullopt;
    return tr("%1 new").arg(fresh);
}

QString RequestFold::title() const
{
    return m_link.message ? ShownText::line(*m_link.message) : tr("Untitled request");
}

DeleteAction RequestFold::deleteAction() const
{
    const QString name = m_link.message ? ShownText::line(*m_link.message) : tr("this request");
    const qsizetype count = m_state.items.size();
    const QString message =
        count > 0 ? tr("The link stops working, and everything sent through it (%1) goes to the Trash.").arg(count)
                  : tr("The link stops working.");
    QPointer<const RequestFold> fold(this);
    return {tr("Delete “%1”?").arg(name), message, [fold] {
                if (fold && fold->m_calls.remove)
                    fold->m_calls.remove();
            }};
}

void RequestFold::setState(RequestFoldState state)
{
    // A link's items unchanged since the last state are mostly the very same list.
    const auto sameItems = [](const QList<ReceivedItem>& before, const QList<ReceivedItem>& after) {
        if (before.size() != after.size())
            return false;
        if (before.constData() == after.constData())
            return true;
        return std::equal(before.cbegin(), before.cend(), after.cbegin(),
                          [](const ReceivedItem& left, const ReceivedItem& right) { return left.id == right.id; });
    };
    const bool first = !m_stateSet;
    m_stateSet = true;
    const bool itemsChanged = first || !sameItems(m_state.items, state.items);
    // The text shows only the count and how many are new.
    const bool textChanged = m_state.items.size() != state.items.size() || m_state.fresh != state.fresh;
    const bool openChanged = m_state.isOpen != state.isOpen;
    // Rows mark only their own items as new, so only those ids' membership is compared: the seen
    // set holds every id ever seen, and each fold is handed it on every refresh.
    bool seenChanged = false;
    if (m_state.isOpen && !openChanged && !itemsChanged && m_content)
        seenChanged = std::any_of(state.items.cbegin(), state.items.cend(), [&](const ReceivedItem& item) {
            return m_state.seen.contains(item.id) != state.seen.contains(item.id);
        });
    m_state = std::move(state);

    if (itemsChanged)
        rebuildStack();
    if (first || textChanged)
        rebuildText();
    m_box->setSelected(m_state.selection.selected);
    m_header->setSelected(m_state.selection.selected);
    if (openChanged) {
        animateOpen(m_state.isOpen);
    } else if (m_state.isOpen && (itemsChanged || seenChanged || !m_content)) {
        if (!updateRows())
            rebuildContent();
    } else if (m_state.isOpen) {
        refreshItemSelection();
    }
    applyVisibility();
}

void RequestFold::rebuildStack()
{
    // A thumbnail still shown is moved rather than made again, so it does not ask for its picture twice.
    QHash<QString, StackThumb*> before;
    for (StackThumb* thumb : m_stack->findChildren<StackThumb*>(Qt::FindDirectChildrenOnly))
        before.insert(thumb->recordID(), thumb);
    const qsizetype shown = qMin<qsizetype>(3, m_state.items.size());
    // Newest last: rightmost and on top, each covering half of the one before.
    for (qsizetype position = 0; position < shown; ++position) {
        const ReceivedItem& item = m_state.items.at(shown - 1 - position);
        StackThumb* thumb = before.take(item.id);
        if (!thumb)
            thumb = new StackThumb(item.record(), *item.store, thumbWidth, m_stack);
        thumb->move(int(position * (thumbWidth / 2)), 0);
        thumb->raise();
        thumb->show();
    }
    qDeleteAll(before);
}

QList<StackThumb*> RequestFold::thumbs() const
{
    QList<StackThumb*> shown = m_stack->findChildren<StackThumb*>(Qt::FindDirectChildrenOnly);
    std::sort(shown.begin(), shown.end(), [](StackThumb* left, StackThumb* right) { return left->x() < right->x(); });
    return shown;
}

void RequestFold::rebuildText()
{
    delete m_text;
    m_text = new RowText(title(), badge(m_state.fresh), std::nullopt, 2, std::nullopt,
                         subtitle(m_link, m_state.items.size()), m_textSlot);
    m_textSlot->layout()->addWidget(m_text);
}

void RequestFold::rebuildContent()
{
    if (!m_state.isOpen && m_content && m_rows) {
        // Closed, the rows are kept out of sight: opening the fold again shows them for the items
        // as they are then, instead of making every row anew.
        delete m_keptContent;
        m_content->setGraphicsEffect(nullptr);
        m_content->hide();
        m_keptContent = std::exchange(m_content, nullptr);
        m_keptRows = std::exchange(m_rows, nullptr);
        m_contentOpacity = nullptr;
        return;
    }
    if (m_state.isOpen && !m_content && m_keptContent && !m_state.items.isEmpty()) {
        reopenContent();
        return;
    }
    delete std::exchange(m_keptContent, nullptr);
    m_keptRows = nullptr;
    // Rows made before stay made, so a rebuild keeps what the user scrolled to. A row whose item
    // and "new" mark are unchanged moves to the new list: making one costs far more than moving it.
    const qsizetype made = m_rows ? m_rows->builtRows() : 0;
    if (m_state.isOpen) {
        for (MediaRow* row : rows()) {
            row->setParent(nullptr);
            m_spareRows.insert(row->record().id, row);
        }
    }
    if (m_content) {
        m_layout->removeWidget(m_content);
        delete m_content;
        m_content = nullptr;
        m_rows = nullptr;
        m_contentOpacity = nullptr;
    }
    if (!m_state.isOpen)
        return;
    m_content = new QWidget();
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(openIndent, 0, 0, 0);
    layout->setSpacing(0);
    if (m_state.items.isEmpty()) {
        auto* empty = new ThemedLabel(tr("Nothing yet. Send the link to someone."), Theme::Fonts::body(),
                                      Theme::Colors::textTertiary);
        empty->setContentsMargins(12, 12, 12, 12);
        layout->addWidget(empty);
    } else {
        m_rows = new LazyColumn(m_state.items.size(), std::max(made, m_state.firstRows),
                                [this](qsizetype position) { return makeRow(m_state.items.at(position)); }, 0);
        layout->addWidget(m_rows);
    }
    qDeleteAll(m_spareRows);
    m_spareRows.clear();
    m_layout->addWidget(m_content);
    // Shown and placed now: left to the queued show, the page first paints the fold closed and
    // the folds below where they were, then everything again once the content is placed.
    if (isVisible()) {
        m_content->show();
        (void)ListPage::placeInItsPage(m_content);
        // Each shown widget queues a repaint of itself, behind the page's pending one: taken in
        // now, they join that paint instead of painting the content a second time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    }
}

void RequestFold::reopenContent()
{
    m_content = std::exchange(m_keptContent, nullptr);
    m_rows = std::exchange(m_keptRows, nullptr);
    // As many rows as a fold opened afresh makes, each kept one shown again as a row made for its
    // item now would be.
    for (MediaRow* row : rows())
        m_spareRows.insert(row->record().id, row);
    m_rebinding = true;
    m_rows->replaceItems(m_state.items.size(), m_state.firstRows,
                         [this](qsizetype position) { return makeRow(m_state.items.at(position)); });
    m_rebinding = false;
    qDeleteAll(m_spareRows);
    m_spareRows.clear();
    m_content->show();
    // Placed now, as a content made anew is.
    if (isVisible()) {
        (void)ListPage::placeInItsPage(m_content);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    }
}

bool RequestFold::updateRows()
{
    if (!m_content || !m_rows || m_state.items.isEmpty() || m_animation)
        return false;
    // A row whose item and "new" mark are unchanged stays where it is made: making one costs far
    // more than placing it again.
    const qsizetype made = m_rows->builtRows();
    for (MediaRow* row : rows())
        m_spareRows.insert(row->record().id, row);
    m_rows->replaceItems(m_state.items.size(), std::max(made, m_state.firstRows),
                         [this](qsizetype position) { return makeRow(m_state.items.at(position)); });
    qDeleteAll(m_spareRows);
    m_spareRows.clear();
    return true;
}

MediaRow* RequestFold::makeRow(const ReceivedItem& item)
{
    const MediaRecord& record = item.record();
    const bool isNew = !m_state.seen.contains(record.id);
    MediaRow* spare = m_spareRows.take(record.id);
    if (spare && !m_rebinding && spare->record() == record && spare->property(madeNew).toBool() == isNew) {
        if (m_calls.itemSelection)
            spare->setSelection(m_calls.itemSelection(record.id));
        return spare;
    }
    MediaLibrary& store = *item.store;
    MediaRowSetup setup;
    setup.downloadFolder = m_calls.downloadFolder ? m_calls.downloadFolder(store) : QString();
    QPointer<MediaLibrary> library(&store);
    const QString id = record.id;
    auto withRecord = [library, id](const std::function<void(const MediaRecord&, const MediaLibrary&)>& call) {
        return [library, id, call] {
            if (!library || !call)
                return;
            if (const std::optional<MediaRecord> found = library->record(id))
                call(*found, *library);
        };
    };
    setup.uploadVersion = withRecord(m_calls.uploadVersion);
    setup.newVersion = withRecord(m_calls.newVersion);
    if (m_calls.itemSelection)
        setup.selection = m_calls.itemSelection(id);
    setup.showsDay = true;
    setup.isNew = isNew;
    if (spare && m_rebinding && spare->bind(record, setup)) {
        spare->setProperty(madeNew, isNew);
        return spare;
    }
    delete spare;
    auto* made = new MediaRow(record, store, m_calls.rowServices(store), std::move(setup));
    made->setProperty(madeNew, isNew);
    return made;
}

QList<MediaRow*> RequestFold::rows() const
{
    QList<MediaRow*> made;
    if (!m_rows)
        return made;
    for (QWidget* widget : m_rows->built()) {
        if (auto* row = qobject_cast<MediaRow*>(widget))
            made.append(row);
    }
    return made;
}

MediaRow* RequestFold::row(const QString& id) const
{
    for (MediaRow* shown : rows()) {
        if (shown->record().id == id)
            return shown;
    }
    return nullptr;
}

void RequestFold::refreshItemSelection()
{
    if (!m_calls.itemSelection)
        return;
    for (MediaRow* shown : rows())
        shown->setSelection(m_calls.itemSelection(shown->record().id));
}

void RequestFold::animateOpen(bool open)
{
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    if (open)
        rebuildContent();
    if (!Motion::isEnabled() || !isVisible()) {
        m_chevron->setTurn(open ? 1 : 0);
        if (!open)
            rebuildContent();
        return;
    }
    if (open && m_content) {
        m_contentOpacity = new QGraphicsOpacityEffect(m_content);
        m_contentOpacity->setOpacity(0);
        m_content->setGraphicsEffect(m_contentOpacity);
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(int(toggleDuration.count()));
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    m_animation->setStartValue(m_chevron->turn());
    m_animation->setEndValue(open ? 1.0 : 0.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this, open](const QVariant& value) {
        const qreal turn = value.toReal();
        m_chevron->setTurn(turn);
        if (m_contentOpacity)
            m_contentOpacity->setOpacity(open ? turn : turn);
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this, open] {
        m_animation->deleteLater();
        m_animation = nullptr;
        if (!open) {
            rebuildContent();  // closed: the rows go
        } else if (m_content) {
            m_content->setGraphicsEffect(nullptr);
            m_contentOpacity = nullptr;
        }
    });
    m_animation->start();
}

void RequestFold::applyVisibility()
{
    const bool selecting = m_state.selection.selecting;
    m_box->setVisible(selecting || m_hovering);
    m_actions->setVisible(!selecting && (m_hovering || copied()));
}

void RequestFold::headerClicked()
{
    if (m_state.selection.selecting) {
        if (m_state.selection.toggle)
            m_state.selection.toggle();
    } else if (m_calls.toggleOpen) {
        m_calls.toggleOpen();
    }
}

void RequestFold::fillMenu(QMenu& menu)
{
    if (m_link.active)
        menu.addAction(tr("Copy link"), this, [this] { copy(); });
    menu.addAction(tr("Edit"), this, [this] { requestRename(); });
    menu.addSeparator();
    QAction* remove = menu.addAction(tr("Delete"), this, [this] { requestDelete(); });
    remove->setProperty("destructive", true);
}

void RequestFold::copy()
{
    (void)m_copyLink->copy([url = m_url] { return knownLink(url); });
}

void RequestFold::requestRename()
{
    // Made on first use: a page holds many folds, and few are ever renamed.
    if (!m_rename) {
        m_rename = new ModalPresenter(this, renameWidth, [this](const DismissModal& dismiss) -> QWidget* {
            QPointer<RequestFold> fold(this);
            return new RenameRequestSheet(
                m_link.message.value_or(QString()),
                [fold](const QString& title) {
                    if (fold && fold->m_calls.rename)
                        fold->m_calls.rename(title);
                },
                dismiss);
        });
    }
    m_rename->setPresented(false);
    m_rename->setPresented(true);
}

bool RequestFold::isRenaming() const
{
    return m_rename && m_rename->isPresented();
}

void RequestFold::requestDelete()
{
    confirmsDelete(this, deleteAction());
}

}  // namespace corvane
