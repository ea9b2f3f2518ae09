#include "pages/RequestsView.h"

#include "library/MediaLibrary.h"
#include "pages/EditMediaSheet.h"
#include "pages/MediaPageCoordinator.h"
#include "pages/PageSupport.h"
#include "pages/RequestLinks.h"
#include "ui/BasicViews.h"
#include "ui/ListPage.h"

#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {

RequestFoldCalls RequestsView::foldCalls(const SyncRequestLink& link)
{
    QPointer self(this);
    QPointer<RequestLinks> model(&m_links);
    const QString slug = link.slug;
    RequestFoldCalls calls;
    calls.toggleOpen = [self, slug] {
        if (self)
            self->toggleOpen(slug);
    };
    calls.rename = [model, slug](const QString& title) {
        if (model)
            (void)model->rename(slug, title);
    };
    calls.remove = [model, link] {
        if (model)
            (void)model->remove({link});
    };
    calls.itemSelection = [self](const QString& id) {
        return self ? self->itemRowSelection(id) : RowSelection{};
    };
    MediaPageCoordinator* coordinator = &m_coordinator;
    calls.downloadFolder = [coordinator](const MediaLibrary& store) {
        return store.kind() == MediaKind::Recording ? coordinator->recordingFolder() : coordinator->screenshotFolder();
    };
    calls.uploadVersion = [coordinator](const MediaRecord& record, const MediaLibrary& store) {
        if (store.kind() == MediaKind::Recording)
            coordinator->uploadVersion(record.id);
        else
            coordinator->uploadScreenshotVersion(record.id);
    };
    calls.newVersion = [coordinator](const MediaRecord& record, const MediaLibrary& store) {
        if (store.kind() == MediaKind::Recording)
            coordinator->recordVersion(record.id);
        else
            coordinator->captureVersion(record.id);
    };
    calls.rowServices = [self, coordinator](MediaLibrary& store) {
        const SyncKind kind = store.syncKind();
        MediaLibrary* library = &store;
        return MediaRowServices{
            self->m_clock,
            [coordinator, kind](const QString& id) { return coordinator->isTooLarge(kind, id); },
            [self, library](const QString& id) {
                if (!self)
                    return;
                EditMediaPresenter* editor = library == &self->m_links.recordings() ? self->m_editRecordings
                                                                                    : self->m_editScreenshots;
                editor->present(id);
            },
        };
    };
    return calls;
}

void RequestsView::rebuildFolds()
{
    m_folds.clear();
    if (m_foldColumn) {
        m_foldLayout->removeWidget(m_foldColumn);
        page::discard(m_foldColumn);
    }
    m_listed.clear();
    for (const QString& slug : filteredLinks())
        m_listed.insert(slug);
    m_firstRows = firstScreenRows;
    m_lastRows = nullptr;
    // The folds are made as the list scrolls to them; made while the column is hidden, the first
    // are shown and laid out at once rather than one by one.
    const std::vector<SyncRequestLink> links = m_links.links();
    m_foldColumn = new LazyColumn(qsizetype(links.size()), firstScreenFolds, [this, links](qsizetype position) {
        return makeFold(links.at(size_t(position)));
    }, foldSpacing);
    m_foldColumn->hide();
    m_foldLayout->addWidget(m_foldColumn);
    // The folds just made have their state already; only the rest of the page follows.
    refreshPage();
    m_foldColumn->show();
}

RequestFold* RequestsView::makeFold(const SyncRequestLink& link)
{
    QUrl url = m_shareBase;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"r/"_s + link.slug);
    auto* fold = new RequestFold(link, url, m_clock, foldCalls(link));
    m_folds.insert(link.slug, fold);
    updateFold(*fold);
    return fold;
}

void RequestsView::updateFold(RequestFold& fold)
{
    const QString& slug = fold.link().slug;
    const bool shown = m_listed.contains(slug);
    if (shown) {
        RequestFoldState state;
        state.items = received().of(slug);
        state.fresh = received().fresh(slug, m_seen);
        state.seen = m_seen;
        state.isOpen = m_open.contains(slug);
        state.selection = linkRowSelection(slug);
        state.firstRows = m_firstRows;
        if (state.isOpen)
            m_firstRows = std::max<qsizetype>(0, m_firstRows - state.items.size());
        const bool open = state.isOpen;
        fold.setState(std::move(state));
        // Each open fold's rows wait for all of the rows of the open one above. A fold closing keeps its
        // rows while it folds up, and then out of sight, never complete: nothing below waits for them.
        if (LazyRows* rows = open ? fold.itemRows() : nullptr) {
            rows->setRowsAbove(m_lastRows);
            m_lastRows = rows;
        }
    }
    // A fold not yet in the list would become a window of its own if shown. Shown only when
    // hidden: showing lays it out again, at whatever size it has.
    if (fold.parentWidget()) {
        if (fold.isHidden() == shown)
            fold.setVisible(shown);
    }
    else if (!shown)
        fold.hide();
}

void RequestsView::refresh()
{
    const QStringList filtered = filteredLinks();
    m_listed = QSet<QString>(filtered.cbegin(), filtered.cend());
    // Many folds may open at once: only the first screen of their rows is made now, the rest as
    // the list scrolls.
    m_firstRows = firstScreenRows;
    m_lastRows = nullptr;
    for (const SyncRequestLink& link : m_links.links()) {
        if (RequestFold* fold = m_folds.value(link.slug))
            updateFold(*fold);
    }
    refreshPage();
}

void RequestsView::refreshPage()
{
    m_list->setEmpty(m_links.links().empty());
    refreshBar();
    refreshPlaceholder();
}

void RequestsView::refreshPlaceholder()
{
    if (m_placeholder) {
        page::discard(m_placeholder);
        m_placeholder = nullptr;
    }
    if (m_links.links().empty()) {
        m_placeholder = m_links.loadError()
                            ? new EmptyState(u"tray.and.arrow.down"_s, tr("Couldn't load your links"),
                                             tr("Check your connection and try again."))
                            : new EmptyState(u"tray.and.arrow.down"_s, tr("No requests yet"),
                                             tr("Create a link with New request and send it to someone."));
    } else if (filteredLinks().isEmpty()) {
        m_placeholder = new NoMatches(tr("requests"), m_search);
    }
    if (m_placeholder)
        m_list->addSection(m_placeholder);
}

}  // namespace corvane
