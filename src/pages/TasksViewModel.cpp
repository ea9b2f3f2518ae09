/*
 * Works out what the tasks page shows from the store's records, the remembered preferences and the
 * typed search. Lists and counts read through tasks(), which fills the caches of each status on
 * demand. A new search drops the matched lists alone, while a store change also drops the ranked
 * lists and keys of the statuses it touched. Preferences are not kept here: setters write to
 * Defaults, whose signal comes back as changed(). Selection edits pass through setSelection.
 */
#include "pages/TasksViewModel.h"

#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const QString defaultOpenGroups = u"backlog,doing"_s;

QSet<QString> pieces(const QString& openGroups)
{
    const QStringList split = openGroups.split(u',', Qt::SkipEmptyParts);
    return QSet<QString>(split.begin(), split.end());
}

}  // namespace

// The stored form: layout() compares against the same word, so changing it here alone would make a
// saved board read back as a list.
QString rawValue(TasksLayout layout)
{
    return layout == TasksLayout::Board ? u"board"_s : u"list"_s;
}

QString label(TasksLayout layout)
{
    return layout == TasksLayout::Board ? u"Board"_s : u"List"_s;
}

TasksViewModel::TasksViewModel(TaskStore& store, Defaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent), m_store(store), m_defaults(defaults), m_clock(clock)
{
    connect(&m_store, &TaskStore::recordsChanged, this, &TasksViewModel::recordsChanged);
    // Also the values the account applies: they arrive through the same defaults.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == viewKey || key == openGroupsKey)
            Q_EMIT changed();
    });
}

void TasksViewModel::setSearch(const QString& search)
{
    if (search == m_search)
        return;
    m_search = search;
    m_matching = {};
    Q_EMIT changed();
}

QString TasksViewModel::query() const
{
    return m_search.trimmed();
}

TasksLayout TasksViewModel::layout() const
{
    return m_defaults.string(viewKey, u"list"_s) == u"board"_s ? TasksLayout::Board : TasksLayout::List;
}

void TasksViewModel::setLayout(TasksLayout layout)
{
    m_defaults.set(viewKey, rawValue(layout));
}

QString TasksViewModel::openGroups() const
{
    return m_defaults.string(openGroupsKey, defaultOpenGroups);
}

bool TasksViewModel::isOpen(Status status) const
{
    // A search opens every group so that no match stays hidden; the stored groups are left as they
    // are.
    if (!query().isEmpty())
        return true;
    return pieces(openGroups()).contains(rawValue(status));
}

void TasksViewModel::toggleOpen(Status status)
{
    QSet<QString> open = pieces(openGroups());
    const QString raw = rawValue(status);
    if (!open.remove(raw))
        open.insert(raw);
    // Written in the order of allTaskStatuses, since a set has none: the same groups then give the
    // same text. Stored names that match no status are dropped here.
    QStringList ordered;
    for (const Status each : allTaskStatuses)
        if (open.contains(rawValue(each)))
            ordered << rawValue(each);
    m_defaults.set(openGroupsKey, ordered.join(u','));
}

QList<TasksViewModel::Record> TasksViewModel::tasks(Status status) const
{
    const std::size_t at = std::size_t(status);
    std::optional<QList<Record>>& kept = m_matching.at(at);
    if (kept)
        return *kept;
    std::optional<QList<Record>>& ranked = m_ranked.at(at);
    if (!ranked)
        ranked = m_store.records(status);
    const QString text = query();
    // Without a search the ranked list is shared as it is. The earlier matches and their query
    // stay, so a search typed next can still build on them.
    if (text.isEmpty()) {
        kept = *ranked;
        return *kept;
    }
    // The keys in the ranked order, made once for all the keystrokes until the store changes.
    QList<SearchKeys>& keys = m_rankedKeys.at(at);
    QList<bool>& earlier = m_rankedMatched.at(at);
    // recordsChanged empties the keys along with the ranked list, so differing sizes mean they
    // must be made again. The earlier matches go too, as they belong to tasks by position.
    if (keys.size() != ranked->size()) {
        keys.clear();
        keys.reserve(ranked->size());
        for (const Record& record : std::as_const(*ranked))
            keys.append(searchKeys(record));
        earlier.clear();
    }
    const SearchMatcher search(SearchQuery{text});
    // Earlier matches count only when there is one for each ranked task; after a store change they
    // are gone and the tasks are tried anew.
    const SearchMatcher::Since since = earlier.size() == ranked->size()
                                           ? search.since(SearchMatcher(SearchQuery{m_rankedQuery.at(at)}))
                                           : SearchMatcher::Since::Unrelated;
    // Whether the title or the text matches, as a hit would say, without making its excerpt. The
    // matches are copied once known: when every task matches, the ranked list is shared instead.
    QList<qsizetype> matched;
    QList<bool> now(ranked->size(), false);
    for (qsizetype i = 0; i < ranked->size(); ++i) {
        const SearchKeys& key = keys.at(i);
        // An earlier answer is reused where the new query can't change it. From "re" to "rep"
        // (Narrower) a task that failed still fails, and one that matched is tried again; back to
        // "re" (Wider) a task that matched still matches, and one that failed is tried. Keys that
        // are not joinedWhole are tried each time.
        bool matches = false;
        if (since != SearchMatcher::Since::Unrelated && key.joinedWhole()
            && (since == SearchMatcher::Since::Same || (since == SearchMatcher::Since::Narrower && !earlier.at(i))
                || (since == SearchMatcher::Since::Wider && earlier.at(i))))
            matches = earlier.at(i);
        else
            matches = search.matches(key);
        now[i] = matches;
        if (matches)
            matched.append(i);
    }
    // The matches and the query they answer are replaced together: since() compares against that
    // query, so updating one alone would carry over wrong answers.
    earlier = std::move(now);
    m_rankedQuery.at(at) = text;
    if (matched.size() == ranked->size()) {
        kept = *ranked;
        return *kept;
    }
    QList<Record> matching;
    matching.reserve(matched.size());
    for (const qsizetype i : std::as_const(matched))
        matching.append(ranked->at(i));
    kept = matching;
    return matching;
}

// Keys are found by id and made again when the title or text differs, so an edited task does not
// keep old ones. The reference points into the hash and holds only until the hash next changes;
// tasks() copies the keys at once.
const SearchKeys& TasksViewModel::searchKeys(const Record& record) const
{
    auto kept = m_searchKeys.find(record.id);
    if (kept == m_searchKeys.end() || kept->title != record.title || kept->text != record.text)
        kept = m_searchKeys.insert(record.id, {record.title, record.text, SearchKeys({record.title, record.text})});
    return kept->keys;
}

std::optional<StyledText> TasksViewModel::hit(const Record& record) const
{
    const QString text = query();
    if (text.isEmpty())
        return std::nullopt;
    const SearchQuery search{text};
    const std::optional<SearchHit> found =
        SearchHit::first({{SearchHit::Field::Title, record.title}, {SearchHit::Field::Text, record.text}}, search);
    return found ? found->preview(search) : std::nullopt;
}

QList<TasksViewModel::Record> TasksViewModel::boardDone() const
{
    QList<Record> done = tasks(Status::Done);
    if (m_showsAllDone || !query().isEmpty())
        return done;
    // The few recent ones copied out, rather than the shared list copied whole to drop the rest;
    // when all are recent the shared list itself, which a column left as it was compares at once.
    const QDateTime since = m_clock.now().addSecs(-doneWindowSeconds);
    // The edge of the seven days counts: with now at noon on the 15th, a task moved at noon on the
    // 8th is recent, one moved a second earlier is not.
    const auto isRecent = [&](const Record& record) { return record.movedAt >= since; };
    const qsizetype count = std::count_if(done.cbegin(), done.cend(), isRecent);
    if (count == done.size())
        return done;
    QList<Record> recent;
    recent.reserve(count);
    std::copy_if(done.cbegin(), done.cend(), std::back_inserter(recent), isRecent);
    return recent;
}

// Follows the rules of boardDone() without copying the recent records. The two must stay in step,
// or visibleCount() and offersShowAll() would disagree with the column.
qsizetype TasksViewModel::boardDoneCount() const
{
    const QList<Record> done = tasks(Status::Done);
    if (m_showsAllDone || !query().isEmpty())
        return done.size();
    const QDateTime since = m_clock.now().addSecs(-doneWindowSeconds);
    return std::count_if(done.cbegin(), done.cend(), [&](const Record& record) { return record.movedAt >= since; });
}

void TasksViewModel::showAllDone()
{
    if (m_showsAllDone)
        return;
    m_showsAllDone = true;
    Q_EMIT changed();
}

// With 12 done tasks of which 5 are recent, 5 < 12 offers the rest; when all 12 are recent there
// is nothing more to show.
bool TasksViewModel::offersShowAll() const
{
    return !m_showsAllDone && query().isEmpty() && boardDoneCount() < tasks(Status::Done).size();
}

QList<TasksViewModel::Record> TasksViewModel::visible() const
{
    if (layout() == TasksLayout::Board)
        return tasks(Status::Backlog) + tasks(Status::Doing) + boardDone();
    QList<Record> shown;
    for (const Status status : allTaskStatuses)
        if (isOpen(status))
            shown += tasks(status);
    return shown;
}

qsizetype TasksViewModel::visibleCount() const
{
    if (layout() == TasksLayout::Board)
        return tasks(Status::Backlog).size() + tasks(Status::Doing).size() + boardDoneCount();
    qsizetype count = 0;
    for (const Status status : allTaskStatuses)
        if (isOpen(status))
            count += tasks(status).size();
    return count;
}

// The two flags are a snapshot. The callback holds this object by pointer, so it must not be
// called once the view model is gone.
RowSelection TasksViewModel::rowSelection(const QString& id)
{
    return RowSelection{m_selection.contains(id), !m_selection.isEmpty(), [this, id] { toggle(id); }};
}

void TasksViewModel::toggle(const QString& id)
{
    QSet<QString> next = m_selection;
    if (!next.remove(id))
        next.insert(id);
    setSelection(std::move(next));
}

void TasksViewModel::selectAll()
{
    QSet<QString> all;
    for (const Record& record : visible())
        all.insert(record.id);
    setSelection(std::move(all));
}

void TasksViewModel::clearSelection()
{
    setSelection({});
}

void TasksViewModel::moveSelection(Status status)
{
    // A copy, because the store's change signal can reach recordsChanged and replace m_selection
    // while the ids are still in use.
    const QSet<QString> ids = m_selection;
    m_store.move(ids, status, std::nullopt, false);
    setSelection({});
}

void TasksViewModel::deleteSelection()
{
    const QSet<QString> ids = m_selection;
    m_store.deleteRecords(ids);
    setSelection({});
}

// The returned handler reads the selection when the drop happens, not when it is built. It returns
// false and moves nothing if no dropped text yields an identifier.
TasksViewModel::DropHandler TasksViewModel::drop(Status status, std::optional<QString> before, bool atBottom)
{
    return [this, status, before = std::move(before), atBottom](const QStringList& dropped) {
        QSet<QString> ids;
        for (const QString& text : dropped) {
            const QString id = json::normalizeIdentifier(text);
            if (!id.isEmpty())
                ids.insert(id);
        }
        if (ids.isEmpty())
            return false;
        // Dragging one selected task carries the whole selection with it.
        const bool allSelected = std::all_of(ids.cbegin(), ids.cend(), [this](const QString& id) { return m_selection.contains(id); });
        // Sent before the store changes, while the page still shows the old places. If even one
        // dropped id is unselected, only the dropped ids move.
        Q_EMIT aboutToMove();
        m_store.move(allSelected ? m_selection : ids, status, before, atBottom);
        return true;
    };
}

// The board shows its columns whatever groups are open, so only the list needs this. isOpen is
// asked first because toggleOpen would close an open group.
void TasksViewModel::saveTyped(const QString& title, const QString& text, Status status)
{
    m_store.addWritten(title, text, status);
    if (layout() != TasksLayout::Board && !isOpen(status))
        toggleOpen(status);
}

void TasksViewModel::setSelection(QSet<QString> selection)
{
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    Q_EMIT selectionChanged();
}

void TasksViewModel::recordsChanged()
{
    // After a move the statuses it left alone keep what is kept of them: copying a status's tasks
    // again is not free.
    const std::optional<std::array<bool, 3>>& touched = m_store.movingStatuses();
    // Without movingStatuses all are cleared. m_rankedQuery can stay: with its matches gone,
    // tasks() has no earlier answers to reuse.
    for (std::size_t at = 0; at < m_ranked.size(); ++at) {
        if (touched && !touched->at(at))
            continue;
        m_matching.at(at).reset();
        m_ranked.at(at).reset();
        m_rankedKeys.at(at).clear();
        m_rankedMatched.at(at).clear();
    }
    // The keys of deleted tasks go now and then, not on every change.
    if (m_searchKeys.size() > m_store.records().size() + 256)
        m_searchKeys.clear();
    if (m_selection.isEmpty()) {
        // Nothing to drop from the selection: no walk over every task.
        Q_EMIT changed();
        return;
    }
    // Selected tasks that no longer exist are dropped, or a later move would pass on their ids.
    // This comes before changed(), so the page updates with the pruned selection.
    QSet<QString> ids;
    for (const Record& record : m_store.records())
        ids.insert(record.id);
    QSet<QString> kept = m_selection;
    kept.intersect(ids);
    setSelection(std::move(kept));
    Q_EMIT changed();
}

}  // namespace corvane
