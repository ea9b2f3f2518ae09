/*
 * Shows a list of records grouped by day, or the detail of one, and switches between them.
 * Subclasses supply records by position and make the widgets; this class owns search, selection
 * and the choice of what is on screen. A change in the source or the search first recomputes the
 * filtered positions, then present or rebuildContent brings the widgets in line. Search keys are
 * folded on a separate thread ahead of the first search, which waits for them if they aren't
 * ready. Widgets and page state belong to the GUI thread; the thread's run shares only a KeysWork
 * with it.
 */
#include "pages/RecordListPage.h"

#include "foundation/OnOwnThread.h"
#include "pages/PageSupport.h"
#include "ui/ListFormat.h"
#include "ui/ListPage.h"
#include "ui/SelectionControls.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>

namespace corvane {

// Only the empty layout is made here. The rest calls virtual methods, which don't reach a subclass
// from this constructor, so start has to be called once the subclass is built.
RecordListPage::RecordListPage(RecordSource source, Texts texts, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_texts(std::move(texts))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
}

// State shared by the page and one background run, kept alive by whichever lets go last. The page
// fills the reader and the known keys before the run starts and leaves them to it from then on.
// The mutex guards the result and the finished flag; dropped is atomic, as the run polls it
// without the lock.
struct RecordListPage::KeysWork {
    TextsReader reader;
    QHash<QString, SearchKeys> known;  // shared with the page's keys as they were; let go by the run when done
    std::atomic<bool> dropped = false;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QHash<QString, SearchKeys> keys;  // the known ones and those of every other record
};

RecordListPage::~RecordListPage()
{
    dropKeysWork();
}

// The ids and the filtered positions have to be there before anything is presented. Following the
// source comes last, so a change is handled only once the page is complete.
void RecordListPage::start()
{
    reloadRecords();
    m_allIds = m_source.ids();
    foldKeysLater();
    refreshFiltered();
    present();
    m_source.follow(this, [this] { recordsChanged(); });
}

void RecordListPage::setSearch(const QString& search)
{
    if (m_header)
        m_header->setSearch(search);  // comes back through searchChanged
    // When the header has already echoed the new text, the nested call did the work and this one
    // ends here.
    if (search == m_search)
        return;
    m_search = search;
    refreshFiltered();
    // Under an open detail only the filtered ids change; the list is built from them when the
    // detail closes.
    if (!m_detail) {
        if (!refreshHits())
            rebuildContent();
        refreshBar();
    }
}

// Only records the wish; present checks that the record is stored and falls back to the list if it
// isn't.
void RecordListPage::open(const QString& id)
{
    m_openID = id;
    present();
}

void RecordListPage::close()
{
    m_openID.reset();
    present();
}

void RecordListPage::recordsChanged()
{
    ++m_generation;  // positions held by rows not yet made are stale now
    m_localDates.clear();
    // What is known of the records by position goes back to their ids, which outlast the change.
    if (!m_matchedQuery.isEmpty())
        for (qsizetype index = 0; index < m_matchedAt.size(); ++index)
            if (m_matchedAt.at(index) >= 0)
                m_matched.insert(m_idsAt.at(index), m_matchedAt.at(index) > 0);
    m_idsAt.clear();
    m_keysAt.clear();
    m_matchedAt.clear();
    m_earlierAnswers.clear();
    m_keepKeys = false;
    dropKeysWork();  // its keys were read from records as they were before this change
    reloadRecords();
    // The flag was lowered before reloadRecords and stands only if keepSearchTextsExcept was
    // called during it. Otherwise any record may have changed, so all keys and answers go.
    if (!std::exchange(m_keepKeys, false)) {
        m_keys.clear();
        m_matched.clear();
    }
    const QStringList ids = m_source.ids();
    if (ids != m_allIds) {
        m_allIds = ids;
        if (!m_keys.isEmpty()) {
            const QSet<QString> present(ids.cbegin(), ids.cend());
            // Ids no longer in the source lose their keys, so the map doesn't grow with deleted
            // records.
            m_keys.removeIf([&present](const auto& entry) { return !present.contains(entry.key()); });
            m_matched.removeIf([&present](const auto& entry) { return !present.contains(entry.key()); });
        }
        m_selection = page::keptSelection(m_selection, ids);
    }
    foldKeysLater();
    refreshFiltered();
    // A detail that took the change in place is left alone. Otherwise present decides anew, which
    // returns to the list if the record is gone.
    if (m_detail && refreshDetail())
        return;
    present();
}

// Brings the screen in line with m_openID. The same record keeps its detail widget and is only
// refreshed; another record gets a new one; no record, or one no longer stored, leads to the list.
// A list already on screen keeps its header and has just its content and bar rebuilt.
void RecordListPage::present()
{
    const std::optional<QString> id = m_openID ? storedID(*m_openID) : std::nullopt;
    if (!id) {
        m_openID.reset();  // a record gone while open closes its detail for good
        if (m_detail || !m_list)
            showList();
        else {
            rebuildContent();
            refreshBar();
        }
        return;
    }
    if (m_detail && m_detailID == *id) {
        refreshDetail();
        return;
    }
    // Made before the old widgets are taken down, so a null result can still fall back to the
    // list.
    QWidget* detail = makeDetail(*id);
    if (!detail) {
        m_openID.reset();
        if (m_detail || !m_list)
            showList();
        return;
    }
    // The header, bar and content belong to the list and go with it, so each pointer to them is
    // cleared too; later calls test these pointers to tell whether the list is there.
    page::discard(m_list);
    m_list = nullptr;
    m_header = nullptr;
    m_mainButton = nullptr;
    m_bar = nullptr;
    m_content = nullptr;
    m_rows.clear();
    dropDetail();
    m_detail = detail;
    m_detailID = *id;
    m_layout->addWidget(m_detail);
}

void RecordListPage::dropDetail()
{
    if (!m_detail)
        return;
    // Called while m_detail is still set, so a subclass can still reach the detail it is leaving.
    leaveDetail();
    page::discard(m_detail);
    m_detail = nullptr;
    m_detailID.clear();
}

void RecordListPage::showList()
{
    dropDetail();
    page::discard(m_list);
    m_rows.clear();
    // These belonged to the old list. Left set, rebuildContent and refreshBar would work on
    // widgets about to be deleted.
    m_bar = nullptr;
    m_content = nullptr;
    m_list = new ListPage(recordCount() == 0);
    m_mainButton = makeMainButton();
    m_header = new PageHeader(m_texts.title, m_texts.searchPrompt, m_mainButton);
    // Set before the signal is connected, so restoring the text doesn't run a new search.
    m_header->setSearch(m_search);
    connect(m_header, &PageHeader::searchChanged, this, &RecordListPage::setSearch);
    m_list->addSection(m_header);
    m_list->addSection(makeIntro());
    m_layout->addWidget(m_list);
    listShown();
    rebuildContent();
    refreshBar();
}

QStringList RecordListPage::recordIDs() const
{
    const qsizetype count = recordCount();
    QStringList ids;
    ids.reserve(count);
    for (qsizetype index = 0; index < count; ++index)
        ids.append(recordID(index));
    return ids;
}

// Fills the filtered ids and positions, two parallel lists in record order. An empty query takes
// every record and needs no keys. The answers of the last query stay in m_matchedAt meanwhile, so
// clearing the field and typing the same query again costs no matching.
void RecordListPage::refreshFiltered()
{
    const SearchQuery query{page::trimmedQuery(m_search)};
    const qsizetype count = recordCount();
    m_filteredIds.clear();
    m_filtered.clear();
    if (query.text.isEmpty()) {
        m_filteredIds = recordIDs();
        m_filtered.resize(count);
        std::iota(m_filtered.begin(), m_filtered.end(), qsizetype(0));
        return;
    }
    indexRecords();
    const SearchMatcher matcher(query);
    // Typing on or back: for records whose texts are joined whole, the earlier query's answer is
    // often this one's too, and only the rest are looked at again.
    SearchMatcher::Since since = SearchMatcher::Since::Unrelated;
    QList<qint8> earlier;
    if (query.text != m_matchedQuery) {
        QList<qint8> known;
        // An answer found here becomes the current one, so it leaves the list; it is put back when
        // the query moves on.
        for (auto it = m_earlierAnswers.begin(); it != m_earlierAnswers.end(); ++it)
            if (it->first == query.text) {
                known = std::move(it->second);
                m_earlierAnswers.erase(it);
                break;
            }
        // Only a complete answer is worth keeping. The newest goes to the front and, at the limit,
        // the oldest falls out.
        if (!m_matchedQuery.isEmpty() && m_matchedAt.size() == count && !m_matchedAt.contains(qint8(-1))) {
            if (m_earlierAnswers.size() >= earlierAnswerLimit)
                m_earlierAnswers.removeLast();
            m_earlierAnswers.prepend({m_matchedQuery, m_matchedAt});
        }
        if (known.size() == count) {
            m_matchedAt = std::move(known);
        } else {
            since = matcher.since(SearchMatcher(SearchQuery{m_matchedQuery}));
            earlier = std::exchange(m_matchedAt, QList<qint8>(count, qint8(-1)));
        }
        m_matchedQuery = query.text;
    }
    const bool fromEarlier = earlier.size() == count && since != SearchMatcher::Since::Unrelated;
    for (qsizetype index = 0; index < count; ++index) {
        qint8& matched = m_matchedAt[index];
        // Kept while the query stands, so a change of one record looks at that record alone.
        if (matched < 0) {
            const SearchKeys& keys = m_keysAt.at(index);
            const qint8 before = fromEarlier ? earlier.at(index) : qint8(-1);
            // If the new query is narrower, a record that failed the earlier one fails again, but
            // one that matched must be looked at. If it is wider, it is the other way round: a
            // match stands and a failure is looked at again.
            if (before >= 0 && keys.joinedWhole()
                && (since == SearchMatcher::Since::Same || (since == SearchMatcher::Since::Narrower && !before)
                    || (since == SearchMatcher::Since::Wider && before)))
                matched = before;
            else
                matched = matcher.matches(keys) ? 1 : 0;
        }
        if (matched) {
            m_filteredIds.append(m_idsAt.at(index));
            m_filtered.append(index);
        }
    }
}

// Builds the lists held by position: ids, keys and answers. Matching sizes mean they are current,
// as recordsChanged empties them. Answers kept by id return to their new positions and the rest
// start at -1, to be matched.
void RecordListPage::indexRecords()
{
    const qsizetype count = recordCount();
    if (m_idsAt.size() == count && m_keysAt.size() == count && m_matchedAt.size() == count)
        return;
    m_idsAt.clear();
    m_keysAt.clear();
    m_idsAt.reserve(count);
    m_keysAt.reserve(count);
    m_matchedAt = QList<qint8>(count, qint8(-1));
    m_earlierAnswers.clear();  // by the positions of before
    // Waiting for a run already under way is never longer than folding here from the start.
    takeKeys(true);
    m_keys.reserve(count);  // the first search folds every record's texts: no rehash on the way
    for (qsizetype index = 0; index < count; ++index) {
        const QString id = recordID(index);
        m_idsAt.append(id);
        m_keysAt.append(keysOf(index, id));
        if (const auto kept = m_matched.constFind(id); kept != m_matched.cend())
            m_matchedAt[index] = *kept ? 1 : 0;
    }
    m_matched.clear();
}

// Looks in the list by position, then in the map by id, and folds the texts only when both fail.
// The reference may point into the map, where a later insertion can move it, so use or copy it
// before the next call.
const SearchKeys& RecordListPage::keysOf(qsizetype index, const QString& id) const
{
    if (index < m_keysAt.size() && m_idsAt.at(index) == id)
        return m_keysAt.at(index);
    auto keys = m_keys.find(id);
    if (keys == m_keys.end()) {
        // Folded once per change of the record; every keystroke then only looks for the query.
        QList<QString> texts;
        for (const SearchedField& field : searchedFields(index))
            texts.append(field.text);
        keys = m_keys.insert(id, SearchKeys(texts));
    }
    return *keys;
}

void RecordListPage::foldKeysLater()
{
    dropKeysWork();
    // Every record already has its keys, so no thread is started.
    if (m_keys.size() >= recordCount())
        return;
    TextsReader reader = searchedTextsReader();
    if (reader.count == 0)
        return;
    m_keysWork = std::make_shared<KeysWork>();
    m_keysWork->reader = std::move(reader);
    // Shares the map's data without copying it; the run's first insertion makes its own copy.
    m_keysWork->known = m_keys;
    (void)runKeysWork(m_keysWork);
}

// Asks the run to stop but doesn't wait for it: the run holds its own reference to the work and
// ends at the next record.
void RecordListPage::dropKeysWork()
{
    if (m_keysWork)
        m_keysWork->dropped = true;
    m_keysWork.reset();
}

QCoro::Task<> RecordListPage::runKeysWork(std::shared_ptr<KeysWork> work)
{
    // The page can be destroyed while this is suspended, so nothing of it may be touched
    // afterwards unless the guard still holds. Comparing the work as well turns away a run that
    // was replaced, or whose keys a search has already taken.
    QPointer guard(this);
    std::function<bool()> fold = [work] {
        QHash<QString, SearchKeys> keys = work->known;
        keys.reserve(work->reader.count);
        for (qsizetype index = 0; index < work->reader.count && !work->dropped.load(std::memory_order_relaxed);
             ++index) {
            QString id = work->reader.id(index);
            if (!keys.contains(id))
                keys.insert(std::move(id), SearchKeys(work->reader.texts(index)));
        }
        // A page closed or changed meanwhile takes none of them: they go here, not on the GUI thread
        // where the last holder of the run would free thousands of keys.
        work->known = {};
        if (work->dropped.load(std::memory_order_relaxed))
            keys = {};
        // A dropped run reports itself finished too. Setting the flag under the lock keeps a
        // waiter from missing the notification between its test and its sleep.
        const std::lock_guard lock(work->mutex);
        work->keys = std::move(keys);
        work->finished = true;
        work->done.notify_all();
        return true;
    };
    // Made before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<bool> folding = onOwnThread<bool>(std::move(fold), QStringLiteral("search keys"));
    co_await std::move(folding);
    if (guard && m_keysWork == work)
        takeKeys(false);
}

// With wait, blocks until the run is finished; without it, puts an unfinished run back and
// returns. The page's map is replaced whole, so take the keys before holding references into it.
void RecordListPage::takeKeys(bool wait)
{
    if (!m_keysWork)
        return;
    const std::shared_ptr<KeysWork> work = std::exchange(m_keysWork, nullptr);
    QHash<QString, SearchKeys> keys;
    {
        std::unique_lock lock(work->mutex);
        if (!wait && !work->finished) {
            m_keysWork = work;
            return;
        }
        // The condition is tested first, so a run already finished causes no wait, and a spurious
        // wake-up goes back to sleep.
        work->done.wait(lock, [&work] { return work->finished; });
        keys = std::move(work->keys);
    }
    // The run folded every record the page had no keys of, so any folded here meanwhile are among them.
    m_keys = std::move(keys);
}

std::optional<StyledText> RecordListPage::hit(qsizetype index, const SearchQuery& query) const
{
    if (query.text.isEmpty())
        return std::nullopt;
    // The record's keys tell which field matches first; only that field is cut into a preview.
    const std::optional<qsizetype> first = SearchMatcher(query).firstMatch(keysOf(index, recordID(index)));
    if (!first)
        return std::nullopt;
    const SearchedField field = searchedField(index, *first);
    if (const auto found = SearchHit::first({SearchHit::Candidate(field.field, field.text, field.time)}, query))
        return found->preview(query);
    return std::nullopt;
}

// Puts one of three contents in the list: the empty state, the no-matches note or the day groups.
// Day groups on screen are reused if the subclass can rebind rows and there is something to show;
// otherwise the old content is discarded. The scroll position is read first and restored last.
void RecordListPage::rebuildContent()
{
    if (!m_list)
        return;
    const int scrolled = m_list->verticalScrollBar()->value();
    m_rows.clear();
    m_rowIndex.clear();
    const qsizetype count = recordCount();
    m_list->setEmpty(count == 0);
    auto* kept = rebindsRows() ? qobject_cast<DayGroups*>(m_content) : nullptr;
    if (count == 0 || m_filtered.isEmpty())
        kept = nullptr;
    if (!kept)
        page::discard(m_content);
    if (count == 0) {
        m_content = makeEmptyState();
    } else if (m_filtered.isEmpty()) {
        m_content = new NoMatches(m_texts.plural, m_search);
    } else {
        // Converted once for all records and kept until they change, so typing doesn't repeat the
        // conversion.
        if (m_localDates.size() != count) {
            m_localDates.clear();
            m_localDates.reserve(count);
            LocalTimes local;
            for (qsizetype index = 0; index < count; ++index)
                m_localDates.append(local.of(recordDate(index)));
        }
        QList<QDateTime> dates;
        dates.reserve(m_filtered.size());
        for (const qsizetype index : std::as_const(m_filtered))
            dates.append(m_localDates.at(index));
        // The builder reads this copy, not m_filtered, which can move on while rows are still to
        // be made.
        m_shown = m_filtered;
        m_rowQuery = SearchQuery{page::trimmedQuery(m_search)};
        // Rows are made later, as they come into view; the list they index is the store's as it is
        // now, so a builder of an older content makes nothing. The search is read when the row is
        // made: typing on may keep this content and its positions.
        const quint64 generation = ++m_generation;
        DayGroups::RowBuilder build = [this, generation](qsizetype position) -> QWidget* {
            if (generation != m_generation || position >= m_shown.size())
                return new QWidget();
            const qsizetype index = m_shown.at(position);
            const QString id = recordID(index);
            QWidget* made = makeRow(index, hit(index, m_rowQuery), rowSelection(id));
            m_rows.insert(id, made);
            m_rowIndex.insert(id, index);
            return made;
        };
        if (kept) {
            kept->setItems(dates, std::move(build), [this, generation](QWidget* row, qsizetype position) {
                if (generation != m_generation || position >= m_shown.size())
                    return false;
                const qsizetype index = m_shown.at(position);
                const QString id = recordID(index);
                if (!rebindRow(row, index, hit(index, m_rowQuery), rowSelection(id)))
                    return false;
                // A reused row is registered under its new record, as the maps were emptied above;
                // selection and excerpt updates find rows through them.
                m_rows.insert(id, row);
                m_rowIndex.insert(id, index);
                return true;
            });
        } else {
            m_content = new DayGroups(dates, std::move(build));
        }
    }
    if (!qobject_cast<DayGroups*>(m_content))
        m_shown.clear();
    if (!kept)
        m_list->addSection(m_content);
    if (m_list->isVisible()) {
        m_content->show();  // counted in this pass, not after a queued show
        m_list->placeNow(m_content);
    }
    m_list->verticalScrollBar()->setValue(scrolled);
}

// Updates the excerpts in place when a new query leaves the same records shown. If "me" and "mee"
// both match positions 0, 2 and 5, the rows stay and only their texts change. False asks the
// caller to rebuild, which also puts right the rows updated before the failure.
bool RecordListPage::refreshHits()
{
    if (!m_list || !qobject_cast<DayGroups*>(m_content) || m_filtered != m_shown)
        return false;
    const SearchQuery query{page::trimmedQuery(m_search)};
    if (query.text.isEmpty() != m_rowQuery.text.isEmpty())
        return false;  // the page's empty and searched looks differ by more than excerpts
    // Set before the loop so that rows made later, on scrolling, use the new query as well.
    m_rowQuery = query;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (!it.value())
            continue;
        const qsizetype index = m_rowIndex.value(it.key(), -1);
        if (index < 0 || !refreshRowHit(it.value(), index, query))
            return false;
    }
    return true;
}

bool RecordListPage::refreshRowHit(QWidget* row, qsizetype index, const SearchQuery& query)
{
    auto* text = row->findChild<RowText*>();
    return text && text->setHit(hit(index, query));
}

void RecordListPage::refreshBar()
{
    if (!m_list)
        return;
    // The bar exists only while something is selected; after that its counts are updated in place.
    if (m_selection.isEmpty()) {
        page::discard(m_bar);
        m_bar = nullptr;
        return;
    }
    const int total = int(selectableIds().size());
    if (m_bar) {
        m_bar->setCounts(int(m_selection.size()), total);
        return;
    }
    m_bar = new SelectionBar(int(m_selection.size()), total, m_texts.noun,
                             m_texts.bulkDeleteMessage, tr("Delete"), std::nullopt,
                             SelectionBar::Handlers{
                                 [this] {
                                     const QStringList ids = selectableIds();
                                     setSelection(QSet<QString>(ids.cbegin(), ids.cend()));
                                 },
                                 [this] { setSelection({}); },
                                 [this] {
                                     // A copy, because deleting can lead to recordsChanged, which
                                     // rewrites m_selection.
                                     const QSet<QString> doomed = m_selection;
                                     deleteRecords(doomed);
                                     // Discards the bar whose button is running this handler; that
                                     // works because discard defers the deletion.
                                     setSelection({});
                                 },
                             });
    // After the header and the intro, at 0 and 1, and above the content.
    m_list->content()->insertWidget(2, m_bar);
}

QStringList RecordListPage::selectableIds() const
{
    QStringList ids;
    ids.reserve(m_filteredIds.size());
    for (const QString& id : m_filteredIds)
        if (selectable(id))
            ids.append(id);
    return ids;
}

// Has to be called from within reloadRecords: recordsChanged lowers the flag just before and reads
// it just after. The named records are folded and matched again, the others keep their keys and
// answers; an empty set keeps all.
void RecordListPage::keepSearchTextsExcept(const QSet<QString>& changed)
{
    m_keepKeys = true;
    for (const QString& id : changed) {
        m_keys.remove(id);
        m_matched.remove(id);
    }
}

void RecordListPage::refreshRows()
{
    if (m_detail || !m_list)
        return;
    rebuildContent();
    refreshBar();
}

void RecordListPage::toggle(const QString& id)
{
    QSet<QString> selection = m_selection;
    // remove tells whether the id was there, so one call both tests and deselects.
    if (!selection.remove(id))
        selection.insert(id);
    setSelection(std::move(selection));
}

void RecordListPage::setSelection(QSet<QString> selection)
{
    m_selection = std::move(selection);
    // Goes through all rows made so far, not only the toggled one, since each also shows whether
    // anything is selected. Rows made later ask rowSelection themselves.
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        if (it.value())
            setRowSelection(it.value(), rowSelection(it.key()));
    refreshBar();
}

RowSelection RecordListPage::rowSelection(const QString& id)
{
    return RowSelection{m_selection.contains(id), !m_selection.isEmpty(), [this, id] { toggle(id); }};
}

}  // namespace corvane
