/*
 * Builds the requests page and ties it to the request links, both libraries and the window.
 * Library changes are gathered into one posted event that ends in applyReceived, while link
 * changes rebuild the folds at once. Showing the page, or its window coming back to the front,
 * runs appear, which loads and opens the folds holding unseen items. Closing a fold, or hiding or
 * destroying the page, passes through markSeen, which stores the seen ids. The flags m_shown,
 * m_left and m_windowLeft keep one visit from being counted twice.
 */
#include "pages/RequestsView.h"

#include "backend/LinkCopy.h"
#include "foundation/Defaults.h"
#include "library/MediaLibrary.h"
#include "pages/EditMediaSheet.h"
#include "pages/MediaPageCoordinator.h"
#include "pages/RequestLinks.h"
#include "pages/RequestSheet.h"
#include "pages/RequestsSeen.h"
#include "ui/BasicViews.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/ModalCenter.h"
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

    // Looks the width up among three kept pairs and measures only on a miss, overwriting the
    // oldest pair. After 300, 200 and 400 fill the slots, 250 takes the place of 300, which is
    // measured anew when next asked for.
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
        // The kept heights hold only for the font, style and contents margins they were measured
        // with, so a change of these empties all slots.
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
    // The sections come first, because the signals joined below lead to refreshes that use their
    // widgets, such as the bar's slot. The folds are then built by hand, since links already
    // loaded send no signal for it.
    buildSections();
    m_sheet = makeRequestSheet();
    m_editScreenshots = new EditMediaPresenter(this, links.screenshots());
    m_editRecordings = new EditMediaPresenter(this, links.recordings());
    followLinks();
    followLibraries();
    rebuildFolds();
}

void RequestsView::buildSections()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new ListPage(m_links.links().empty());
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

    // Stays hidden until something is selected. refreshBar reaches this widget as the parent of
    // m_barSlot.
    auto* barSlot = new QWidget();
    m_barSlot = new QVBoxLayout(barSlot);
    m_barSlot->setContentsMargins(0, 0, 0, 0);
    barSlot->hide();
    m_list->addSection(barSlot);

    auto* foldList = new QWidget();
    m_foldLayout = new QVBoxLayout(foldList);
    m_foldLayout->setContentsMargins(0, 0, 0, 0);
    m_list->addSection(foldList);
}

ModalPresenter* RequestsView::makeRequestSheet()
{
    return new ModalPresenter(this, RequestSheet::width, [this](const DismissModal& dismiss) -> QWidget* {
        QPointer<RequestLinks> model(&m_links);
        // One link per presentation: every try of this form makes the link of this slug.
        const QString slug = m_links.newSlug();
        auto* sheet = new RequestSheet(
            [model, slug](QString title) -> QCoro::Task<LinkCopy::Copy> {
                // The sheet can call this after the request links are gone, and then gets a failed
                // result instead of a call through a null pointer.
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
        // With the sheet as context the connection ends when the sheet does. The signal may be
        // about another link, so only this sheet's slug is adopted; an empty slug adopts nothing.
        connect(&m_links, &RequestLinks::madeLate, sheet, [sheet, slug](const QString& made, const QUrl& link) {
            if (made == slug && !slug.isEmpty())
                sheet->adopt(link);
        });
        return sheet;
    });
}

void RequestsView::followLinks()
{
    connect(&m_links, &RequestLinks::linksChanged, this, &RequestsView::linksChanged);
    connect(&m_links, &RequestLinks::loadErrorChanged, this, &RequestsView::refreshPlaceholder);
    connect(&m_links, &RequestLinks::seenInitialised, this, [this](const QSet<QString>& seen) {
        // United rather than replaced, so ids marked seen on this page meanwhile are kept.
        m_seen.unite(seen);
        refresh();
    });
    connect(&m_links, &RequestLinks::linkDeleted, this, [this](const QString& slug) {
        m_open.remove(slug);
        refresh();
    });
}

void RequestsView::followLibraries()
{
    for (MediaLibrary* store : {&m_links.screenshots(), &m_links.recordings()}) {
        connect(store, &MediaLibrary::recordsChanged, this, &RequestsView::receivedChanged);
        // A row painted before its picture came shows it only when told: nothing else repaints it.
        connect(store, &MediaLibrary::thumbnailChanged, this, [this](const QString& id) {
            // The signal carries only an id, so each fold that exists is asked for it; row gives
            // null where the fold has no such row.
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
    for (MediaLibrary* store : {&m_links.screenshots(), &m_links.recordings()}) {
        // The braced list compiles only because these signals share one signature. A signal with
        // other arguments needs a connect of its own.
        for (auto changed : {&MediaLibrary::processingChanged, &MediaLibrary::transcribingChanged,
                             &MediaLibrary::summarizingChanged, &MediaLibrary::transcriptFailedChanged,
                             &MediaLibrary::summaryFailedChanged})
            connect(store, changed, this, refreshStatuses);
    }
    connect(&m_coordinator, &MediaPageCoordinator::tooLargeChanged, this, refreshStatuses);
}

RequestsView::~RequestsView()
{
    // For a page destroyed while still open. If hideEvent has already run leave, m_left makes this
    // call do nothing. The members are still alive here, so the seen ids can be saved.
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
    // Spontaneous events come from the window system, as when a minimised window is restored, and
    // do not count as the page appearing.
    if (event->spontaneous() || m_shown)
        return;
    m_shown = true;
    m_left = false;
    // Activation events go to the window, not to this page. Qt keeps a filter only once per
    // object, so installing it again on a later show does not double the calls.
    if (window())
        window()->installEventFilter(this);
    (void)appear();
}

void RequestsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising the window does not count as leaving, so nothing becomes seen by it.
    if (event->spontaneous())
        return;
    leave();
    m_shown = false;
}

bool RequestsView::eventFilter(QObject* watched, QEvent* event)
{
    // The window coming back to the front counts as the page appearing again.
    if (watched == window() && m_shown) {
        // An activation counts only after a deactivation, and exchange clears the mark. The
        // activation that comes with first opening the window therefore does not load a second
        // time.
        if (event->type() == QEvent::WindowDeactivate)
            m_windowLeft = true;
        else if (event->type() == QEvent::WindowActivate && std::exchange(m_windowLeft, false))
            (void)appear();
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> RequestsView::appear()
{
    // The page can be destroyed while the load is awaited; without this check the code after it
    // would touch freed members.
    QPointer self(this);
    co_await m_links.load();
    if (!self)
        co_return;
    // Runs after the load so that links and items it brought are included. Folds are only opened
    // here; those the user has open stay so.
    for (const SyncRequestLink& link : m_links.links()) {
        if (received().hasFresh(link.slug, m_seen))
            m_open.insert(link.slug);
    }
    refresh();
}

void RequestsView::leave()
{
    // Runs once per showing: showEvent resets m_left, and both hideEvent and the destructor may
    // call this.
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
    // Closing a fold marks its items seen; opening it does not, so they still count as unseen
    // while the user looks at them.
    if (m_open.remove(slug))
        markSeen({slug});
    else
        m_open.insert(slug);
    refresh();
}

void RequestsView::receivedChanged()
{
    // Dropped at once, not in the queued update, so a search made in between does not match
    // against old texts.
    m_keysValid = false;
    // Only the first change posts an event. Three changes before it is handled give one update,
    // and applyReceived clears the flag for the next.
    if (std::exchange(m_updatePending, true))
        return;
    // Behind what else is queued: a library puts a new record in its place by date in a queued call
    // of its own, and that second change then joins this update instead of making another.
    QCoreApplication::postEvent(this, new QEvent(receivedEvent()), Qt::LowEventPriority);
}

QEvent::Type RequestsView::receivedEvent()
{
    // Static, because registerEventType gives a new number on each call, and the posted event
    // would then not match the one event() compares with.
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
    // Cleared before the work, so a change arriving during the refresh posts another update
    // instead of being lost.
    m_updatePending = false;
    // Items that have left the libraries drop out of the selection, or the bar would go on
    // counting them. The test spares collecting all ids when nothing is selected.
    if (!m_itemSelection.isEmpty())
        m_itemSelection.intersect(received().allIds());
    refresh();
}

void RequestsView::linksChanged()
{
    QSet<QString> slugs;
    for (const SyncRequestLink& link : m_links.links())
        slugs.insert(link.slug);
    // Links no longer in the list leave the selection before the folds are rebuilt.
    m_linkSelection.intersect(slugs);
    rebuildFolds();
}

}  // namespace corvane
