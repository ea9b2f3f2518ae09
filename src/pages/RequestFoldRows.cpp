#include "pages/RequestFold.h"

#include "library/MediaLibrary.h"
#include "ui/BasicViews.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// Whether a fold's row was made with the "new" mark.
constexpr const char* madeNew = "requestRowNew";

}  // namespace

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

}  // namespace corvane
