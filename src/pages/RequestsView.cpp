#include "pages/RequestsView.h"

#include "backend/LinkCopy.h"
#include "foundation/Defaults.h"
#include "foundation/ShownText.h"
#include "library/MediaLibrary.h"
#include "pages/EditMediaSheet.h"
#include "pages/MediaPageCoordinator.h"
#include "pages/MediaSearch.h"
#include "pages/PageSupport.h"
#include "pages/RequestLinks.h"
#include "pages/RequestSheet.h"
#include "pages/RequestsSeen.h"
#include "ui/BasicViews.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/ModalCenter.h"
#include "ui/Motion.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QShowEvent>
#include <QVBoxLayout>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The intro's wrapped message keeps its heights for the last few widths: every relayout of the
// page (a fold opening, an arrival) asks for them again, at its width and at its narrowest, and
// QLabel lays the whole text out anew each time.
class IntroMessage final : public ThemedLabel {
public:
    using ThemedLabel::ThemedLabel;

    [[nodiscard]] int heightForWidth(int width) const override
    {
        for (const auto& [kept, height] : m_heights) {
            if (kept == width)
                return height;
        }
        const int height = ThemedLabel::heightForWidth(width);
        m_heights[m_next] = {width, height};
        m_next = (m_next + 1) % m_heights.size();
        return height;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::ContentsRectChange)
            m_heights.fill({-1, 0});
        return ThemedLabel::event(event);
    }

private:
    mutable std::array<std::pair<int, int>, 3> m_heights{{{-1, 0}, {-1, 0}, {-1, 0}}};
    mutable size_t m_next = 0;
};

}  // namespace

RequestsView::RequestsView(RequestLinks& links, MediaPageCoordinator& coordinator, Clock& clock, QUrl shareBase,
                           QWidget* parent)
    : QWidget(parent), m_links(links), m_coordinator(coordinator), m_clock(clock), m_shareBase(std::move(shareBase)),
      m_seen(RequestsSeen::load(links.defaults()))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new ListPage(links.links().empty());
    layout->addWidget(m_list);

    m_newRequest = new PrimaryAction(tr("New request"), u"tray.and.arrow.down"_s, false,
                                     [this] { presentRequestSheet(); });
    m_header = new PageHeader(tr("Requests"), tr("Search requests"), m_newRequest);
    connect(m_header, &PageHeader::searchChanged, this, &RequestsView::setSearch);
    m_list->addSection(m_header);

    auto* message = new IntroMessage(tr("Send a link to anyone. They take a screenshot or record their screen from "
                                       "the browser, and it shows up here."),
                                    Theme::Fonts::body(), Theme::Colors::textSecondary);
    message->setWordWrap(true);
    m_list->addSection(new IntroCard(tr("Ask anyone for a screenshot or recording"), new RequestDemo(), message));

    auto* barSlot = new QWidget();
    m_barSlot = new QVBoxLayout(barSlot);
    m_barSlot->setContentsMargins(0, 0, 0, 0);
    barSlot->hide();
    m_list->addSection(barSlot);

    auto* foldList = new QWidget();
    m_foldLayout = new QVBoxLayout(foldList);
    m_foldLayout->setContentsMargins(0, 0, 0, 0);
    m_list->addSection(foldList);

    m_sheet = new ModalPresenter(this, RequestSheet::width, [this](const DismissModal& dismiss) -> QWidget* {
        QPointer<RequestLinks> model(&m_links);
        // One link per presentation: every try of this form makes the link of this slug.
        const QString slug = m_links.newSlug();
        auto* sheet = new RequestSheet(
            [model, slug](QString title) -> QCoro::Task<LinkCopy::Copy> {
                if (!model)
                    co_return LinkCopy::Copy{LinkCopy::Outcome::Failed, std::nullopt, u"requests closed"_s};
                co_return co_await model->create(slug, std::move(title));
            },
            {},  // the model copies the link and reloads the list itself
            dismiss);
        sheet->setRename([model, slug](const QString& title) {
            if (model)
                (void)model->rename(slug, title);
        });
        connect(&m_links, &RequestLinks::madeLate, sheet, [sheet, slug](const QString& made, const QUrl& link) {
            if (made == slug && !slug.isEmpty())
                sheet->adopt(link);
        });
        return sheet;
    });
    m_editScreenshots = new EditMediaPresenter(this, links.screenshots());
    m_editRecordings = new EditMediaPresenter(this, links.recordings());

    connect(&links, &RequestLinks::linksChanged, this, &RequestsView::linksChanged);
    connect(&links, &RequestLinks::loadErrorChanged, this, &RequestsView::refreshPlaceholder);
    connect(&links, &RequestLinks::seenInitialised, this, [this](const QSet<QString>& seen) {
        m_seen.unite(seen);
        refresh();
    });
    connect(&links, &RequestLinks::linkDeleted, this, [this](const QString& slug) {
        m_open.remove(slug);
        refresh();
    });
    for (MediaLibrary* store : {&links.screenshots(), &links.recordings()}) {
        connect(store, &MediaLibrary::recordsChanged, this, &RequestsView::receivedChanged);
        // A row painted before its picture came shows it only when told: nothing else repaints it.
        connect(store, &MediaLibrary::thumbnailChanged, this, [this](const QString& id) {
            for (const QPointer<RequestFold>& fold : std::as_const(m_folds)) {
                if (MediaRow* shown = fold ? fold->row(id) : nullptr; shown && shown->thumbnail())
                    shown->thumbnail()->pictureChanged();
            }
        });
    }
    // A row's status line (Transcribing…, a failure, too large) follows its store's work: nothing else
    // redraws a fold's rows while the page stays open.
    const auto refreshStatuses = [this] {
        for (const QPointer<RequestFold>& fold : std::as_const(m_folds)) {
            if (fold) {
                for (MediaRow* row : fold->rows())
                    row->refreshStatus();
            }
        }
    };
    for (MediaLibrary* store : {&links.screenshots(), &links.recordings()}) {
        for (auto changed : {&MediaLibrary::processingChanged, &MediaLibrary::transcribingChanged,
                             &MediaLibrary::summarizingChanged, &MediaLibrary::transcriptFailedChanged,
                             &MediaLibrary::summaryFailedChanged})
            connect(store, changed, this, refreshStatuses);
    }
    connect(&coordinator, &MediaPageCoordinator::tooLargeChanged, this, refreshStatuses);
    rebuildFolds();
}

RequestsView::~RequestsView()
{
    leave();
}

bool RequestsView::isCreating() const
{
    return m_sheet->isPresented();
}

void RequestsView::presentRequestSheet()
{
    m_sheet->setPresented(true);
}

void RequestsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() || m_shown)
        return;
    m_shown = true;
    m_left = false;
    if (window())
        window()->installEventFilter(this);
    (void)appear();
}

void RequestsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    leave();
    m_shown = false;
}

bool RequestsView::eventFilter(QObject* watched, QEvent* event)
{
    // The window coming back to the front counts as the page appearing again.
    if (watched == window() && m_shown) {
        if (event->type() == QEvent::WindowDeactivate)
            m_windowLeft = true;
        else if (event->type() == QEvent::WindowActivate && std::exchange(m_windowLeft, false))
            (void)appear();
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> RequestsView::appear()
{
    QPointer self(this);
    co_await m_links.load();
    if (!self)
        co_return;
    for (const SyncRequestLink& link : m_links.links()) {
        if (received().hasFresh(link.slug, m_seen))
            m_open.insert(link.slug);
    }
    refresh();
}

void RequestsView::leave()
{
    if (m_left)
        return;
    m_left = true;
    QStringList slugs;
    for (const SyncRequestLink& link : m_links.links()) {
        if (m_open.contains(link.slug))
            slugs.append(link.slug);
    }
    markSeen(slugs);
}

void RequestsView::markSeen(const QStringList& slugs)
{
    QStringList ids;
    for (const QString& slug : slugs)
        ids.append(received().idsOf(slug));
    if (ids.isEmpty())
        return;
    // Only ids not yet in the set: an insert parts the set from the copies the folds hold.
    for (const QString& id : std::as_const(ids)) {
        if (!m_seen.contains(id))
            m_seen.insert(id);
    }
    RequestsSeen::save(m_links.defaults(), m_seen);
}

void RequestsView::toggleOpen(const QString& slug)
{
    if (m_open.remove(slug))
        markSeen({slug});
    else
        m_open.insert(slug);
    refresh();
}

void RequestsView::toggleLinkSelection(const QString& slug)
{
    m_itemSelection.clear();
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
    const QSet<QString> ids = m_itemSelection;
    m_itemSelection.clear();
    refreshSelections();
    for (MediaLibrary* store : {&m_links.screenshots(), &m_links.recordings()}) {
        QStringList own;
        for (const MediaRecord& record : store->records()) {
            if (ids.contains(record.id))
                own.append(record.id);
        }
        if (!own.isEmpty())
            store->trash(own);
    }
}

void RequestsView::setSearch(const QString& search)
{
    if (search == m_search)
        return;
    m_search = search;
    m_header->setSearch(search);
    refresh();
}

void RequestsView::buildSearchKeys() const
{
    if (m_keysValid)
        return;
    m_itemKeys.clear();
    const RequestReceived& items = received();
    for (const QString& slug : items.slugs()) {
        std::vector<SearchKey>& keys = m_itemKeys[slug];
        for (const ReceivedItem& item : items.of(slug)) {
            for (const SearchHit::Candidate& candidate : searchCandidates(item.record())) {
                if (candidate.text)
                    keys.emplace_back(*candidate.text);
            }
        }
    }
    m_keysValid = true;
}

bool RequestsView::matches(const SyncRequestLink& link, const SearchQuery& query) const
{
    if (link.message && query.matches(ShownText::line(*link.message)))
        return true;
    buildSearchKeys();
    const SearchMatcher matcher(query);
    for (const SearchKey& key : m_itemKeys.value(link.slug)) {
        if (matcher.matches(key))
            return true;
    }
    return false;
}

QStringList RequestsView::filteredLinks() const
{
    const SearchQuery query{page::trimmedQuery(m_search)};
    QStringList slugs;
    for (const SyncRequestLink& link : m_links.links()) {
        if (query.text.isEmpty() || matches(link, query))
            slugs.append(link.slug);
    }
    return slugs;
}

QStringList RequestsView::visibleItems() const
{
    QStringList ids;
    for (const QString& slug : filteredLinks()) {
        if (m_open.contains(slug))
            ids.append(received().idsOf(slug));
    }
    return ids;
}

const RequestReceived& RequestsView::received() const
{
    return m_links.received();
}

void RequestsView::receivedChanged()
{
    m_keysValid = false;
    if (std::exchange(m_updatePending, true))
        return;
    // Behind what else is queued: a library puts a new record in its place by date in a queued call
    // of its own, and that second change then joins this update instead of making another.
    QCoreApplication::postEvent(this, new QEvent(receivedEvent()), Qt::LowEventPriority);
}

QEvent::Type RequestsView::receivedEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool RequestsView::event(QEvent* event)
{
    if (event->type() == receivedEvent()) {
        applyReceived();
        return true;
    }
    return QWidget::event(event);
}

void RequestsView::applyReceived()
{
    m_updatePending = false;
    if (!m_itemSelection.isEmpty())
        m_itemSelection.intersect(received().allIds());
    refresh();
}

void RequestsView::linksChanged()
{
    QSet<QString> slugs;
    for (const SyncRequestLink& link : m_links.links())
        slugs.insert(link.slug);
    m_linkSelection.intersect(slugs);
    rebuildFolds();
}

RowSelection RequestsView::linkRowSelection(const QString& slug)
{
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
        fold.setState(std::move(state));
        // Each open fold's rows wait for all of the rows of the one above.
        if (LazyRows* rows = fold.itemRows()) {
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
