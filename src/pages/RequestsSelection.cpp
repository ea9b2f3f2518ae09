/*
 * Keeps the selection of links or of items and the bar that acts on it. Selecting one kind empties
 * the other, so a delete or a select-all works on a single kind. The actions end in
 * refreshSelections, which hands the new state to the folds that exist and then lets refreshBar
 * show, update, replace or hide the bar.
 */
#include "pages/RequestsView.h"

#include "library/MediaLibrary.h"
#include "pages/PageSupport.h"
#include "pages/RequestLinks.h"
#include "ui/SelectionControls.h"

#include <QVBoxLayout>

#include <vector>

namespace corvane {

void RequestsView::toggleLinkSelection(const QString& slug)
{
    m_itemSelection.clear();
    // remove tells whether the slug was there: with {a, b} selected, toggling b leaves {a}, and
    // toggling it again brings b back.
    if (!m_linkSelection.remove(slug))
        m_linkSelection.insert(slug);
    refreshSelections();
}

void RequestsView::toggleItemSelection(const QString& id)
{
    m_linkSelection.clear();
    if (!m_itemSelection.remove(id))
        m_itemSelection.insert(id);
    refreshSelections();
}

void RequestsView::selectAll()
{
    // Replaces the set instead of adding to it, so selected links that the search now hides drop
    // out. With nothing selected, neither branch runs.
    if (!m_linkSelection.isEmpty()) {
        const QStringList slugs = filteredLinks();
        m_linkSelection = QSet<QString>(slugs.cbegin(), slugs.cend());
    } else if (!m_itemSelection.isEmpty()) {
        const QStringList ids = visibleItems();
        m_itemSelection = QSet<QString>(ids.cbegin(), ids.cend());
    }
    refreshSelections();
}

void RequestsView::clearSelection()
{
    m_linkSelection.clear();
    m_itemSelection.clear();
    refreshSelections();
}

void RequestsView::deleteSelection()
{
    if (!m_linkSelection.isEmpty()) {
        // Filled while the selection is still whole; clearing it first would leave nothing to
        // match.
        std::vector<SyncRequestLink> chosen;
        for (const SyncRequestLink& link : m_links.links()) {
            if (m_linkSelection.contains(link.slug))
                chosen.push_back(link);
        }
        m_linkSelection.clear();
        refreshSelections();
        (void)m_links.remove(std::move(chosen));
        return;
    }
    // A copy, because the selection is emptied before the stores are walked.
    const QSet<QString> ids = m_itemSelection;
    m_itemSelection.clear();
    refreshSelections();
    for (MediaLibrary* store : {&m_links.screenshots(), &m_links.recordings()}) {
        // An id does not tell which library holds it, so each store is searched for its own. The
        // ids are gathered before trash is called, so the loop over records() has ended when the
        // store changes.
        QStringList own;
        for (const MediaRecord& record : store->records()) {
            if (ids.contains(record.id))
                own.append(record.id);
        }
        if (!own.isEmpty())
            store->trash(own);
    }
}

RowSelection RequestsView::linkRowSelection(const QString& slug)
{
    // The callback may outlive the page; self is then null and the click does nothing.
    QPointer self(this);
    return {m_linkSelection.contains(slug), !m_linkSelection.isEmpty(), [self, slug] {
                if (self)
                    self->toggleLinkSelection(slug);
            }};
}

RowSelection RequestsView::itemRowSelection(const QString& id)
{
    QPointer self(this);
    return {m_itemSelection.contains(id), !m_itemSelection.isEmpty(), [self, id] {
                if (self)
                    self->toggleItemSelection(id);
            }};
}

void RequestsView::refreshSelections()
{
    for (const QPointer<RequestFold>& fold : std::as_const(m_folds)) {
        if (!fold)
            continue;
        RequestFoldState state = fold->state();
        state.selection = linkRowSelection(fold->link().slug);
        fold->setState(std::move(state));
        fold->refreshItemSelection();
    }
    refreshBar();
}

void RequestsView::refreshBar()
{
    const bool links = !m_linkSelection.isEmpty();
    const bool items = !links && !m_itemSelection.isEmpty();
    QWidget* slot = m_barSlot->parentWidget();
    if (!links && !items) {
        if (m_bar) {
            page::discard(m_bar);
            m_bar = nullptr;
        }
        slot->hide();
        return;
    }
    const int count = int(links ? m_linkSelection.size() : m_itemSelection.size());
    const int total = int(links ? filteredLinks().size() : visibleItems().size());
    const QString noun = links ? tr("request") : tr("item");
    // The noun tells which kind the bar was made for. Going from 2 links to 1 only changes its
    // counts; going from links to items takes a new bar, as noun and message are given at
    // construction.
    if (m_bar && m_bar->property("noun").toString() == noun) {
        m_bar->setCounts(count, total);
    } else {
        if (m_bar)
            page::discard(m_bar);
        const QString message = links
                                    ? tr("The links stop working, and everything sent through them goes to the Trash.")
                                    : tr("They go to the Trash, so you can still get them back.");
        m_bar = new SelectionBar(count, total, noun, message, tr("Delete"), std::nullopt,
                                 {[this] { selectAll(); }, [this] { clearSelection(); }, [this] { deleteSelection(); }});
        m_bar->setProperty("noun", noun);
        m_barSlot->addWidget(m_bar);
    }
    slot->show();
}

}  // namespace corvane
