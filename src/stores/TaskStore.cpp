/*
 * Keeps tasks ordered by rank inside each status, puts new ones on top and moves groups of them
 * between and within statuses. Ranks are doubles, so a move normally writes only the moved tasks;
 * when no distinct number is left between two neighbours, the whole status is numbered again. Two
 * caches hang on m_records: m_byStatus holds sorted copies and m_places the list index of each id.
 * The recordsChanged handler drops them, so a change to ranks or positions has to emit that signal
 * or clear the affected cache itself. Changes are saved first and their ids reported afterwards.
 */
#include "stores/TaskStore.h"

#include "foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QString titleOrPlaceholder(const QString& title)
{
    const QString trimmed = title.trimmed();
    return trimmed.isEmpty() ? TaskStore::placeholderTitle : trimmed;
}

}  // namespace

const QString TaskStore::titlePrompt =
    u"Você recebe uma tarefa que a pessoa falou ou escreveu pra ela mesma. Devolva só a tarefa, como uma ação "
    u"curta que começa com verbo no infinitivo (de 2 a 10 palavras), sem aspas e sem ponto final, em português do "
    u"Brasil (termos em inglês e nomes podem ficar). Mantenha quem, o quê e o prazo, se a pessoa disse. Exemplo: "
    u"\"preciso lembrar de mandar a proposta pro Ruvo até sexta\" vira \"Mandar a proposta pro Ruvo até sexta\"."_s;

TaskStore::TaskStore(QString directory, VoiceStoreServices services, std::unique_ptr<ClipPlayer> player,
                     QObject* parent)
    : TitledRecordStore(SyncKind::Task, std::move(directory), u"tasks.json"_s, placeholderTitle, titlePrompt,
                        fallbackWords, services, std::move(player), parent)
{
    // Connected before any listener: they find the kept lists gone.
    connect(this, &TaskStore::recordsChanged, this, [this] {
        m_byStatus = {};
        // The move's own report keeps them; any other, even one a listener causes meanwhile, not.
        if (!std::exchange(m_keepPlaces, false))
            m_places.reset();
    });
}

// An empty status gives nullopt, not 0, because 0 and negative numbers are real ranks. Callers add
// 1 to the result, or to 0 when there is none, so the first task of an empty status gets rank 1.
std::optional<double> TaskStore::topRank(Status status) const
{
    std::optional<double> top;
    for (const Record& record : m_records) {
        if (record.status == status && (!top || record.rank > *top))
            top = record.rank;
    }
    return top;
}

// Expects a record whose rank was already set to one above topRank(). The ways of adding a task in
// this class all end here; pcm is nullopt for a task without a clip.
void TaskStore::insertNew(Record record, const std::optional<QByteArray>& pcm)
{
    record.normalize();
    if (pcm)
        writeClip(record.id, *pcm);
    const QString id = record.id;
    const Status status = record.status;
    // Read before the insertion; afterwards the new task itself would count as the top.
    const std::optional<double> top = topRank(status);
    insertAtTop(std::move(record));
    QStringList renumbered;
    // For example, 9007199254740992 + 1 rounds back to 9007199254740992 in a double.
    if (top && !(m_records.first().rank > *top)) {
        // The old top is so large that one more is the same number: the new task would not be on top.
        QStringList order;
        // The new task ties with the old top but stands first in m_records, and the ranking keeps
        // list order among equals, so it leads this order too.
        for (const Record& task : records(status))
            order.append(task.id);
        renumbered = renumber(order, {}, status, now());
        // The new id has its own report above the renumbered ones.
        renumbered.removeAll(id);
    }
    save();
    report(id);
    report(renumbered);
    autoTitle(id);
}

// Numbers the tasks of order from its length down to 1, so three ids get 3, 2 and 1. Returns only
// the ids outside moved whose rank changed; the caller already knows the moved ones. Neither saves
// nor emits recordsChanged.
QStringList TaskStore::renumber(const QStringList& order, const QSet<QString>& moved, Status status,
                                const QDateTime& now)
{
    QStringList changed;
    const qsizetype count = order.size();
    for (qsizetype position = 0; position < count; ++position) {
        const QString& id = order.at(position);
        const double rank = double(count - position);
        const qsizetype index = indexOf(id);
        if (index < 0)
            continue;
        Record& record = m_records[index];
        const bool isMoved = moved.contains(id);
        // An untouched task keeps its updatedAt, which decides whether a pulled copy replaces it,
        // and is not reported.
        if (!isMoved && record.rank == rank)
            continue;
        // movedAt tells when the task entered its status, so a new place inside the same status
        // leaves it alone.
        if (record.status != status) {
            record.status = status;
            record.movedAt = now;
        }
        record.rank = rank;
        record.updatedAt = now;
        if (!isMoved)
            changed.append(id);
    }
    // The kept lists are copies that still hold the old ranks, and no signal is emitted here to
    // drop them.
    m_byStatus = {};
    return changed;
}

void TaskStore::addSpoken(const QList<SpokenTask>& tasks, double seconds, const QByteArray& pcm)
{
    // Backwards, each on top of the ones before: the first spoken task ends highest.
    for (auto task = tasks.crbegin(); task != tasks.crend(); ++task) {
        // A missing or unknown status lands in the backlog.
        const Status status = taskStatusFromRaw(task->status.value_or(QString())).value_or(Status::Backlog);
        const QDateTime now = this->now();
        // topRank() is asked again in each round and sees the task just inserted: with a backlog
        // top of 5, the last of two spoken tasks gets 6 and the first gets 7. Each task gets its
        // own clip with the whole recording.
        insertNew(Record{.id = json::newIdentifier(),
                         .date = now,
                         .updatedAt = now,
                         .title = titleOrPlaceholder(task->title),
                         .text = task->details.value_or(QString()).trimmed(),
                         .seconds = seconds,
                         .status = status,
                         .rank = topRank(status).value_or(0) + 1,
                         .movedAt = now},
                  pcm);
    }
}

void TaskStore::addUntranscribed(double seconds, const QByteArray& pcm)
{
    const QDateTime now = this->now();
    insertNew(Record{.id = json::newIdentifier(),
                     .date = now,
                     .updatedAt = now,
                     .title = placeholderTitle,
                     .text = {},
                     .seconds = seconds,
                     .status = Status::Backlog,
                     .rank = topRank(Status::Backlog).value_or(0) + 1,
                     .movedAt = now,
                     .transcriptFailed = true},
              pcm);
}

void TaskStore::addWritten(const QString& title, const QString& text, Status status)
{
    const QDateTime now = this->now();
    // No seconds and no samples go together: hasClip() looks only at seconds, and a value there
    // would promise the sync a clip that was not written.
    insertNew(Record{.id = json::newIdentifier(),
                     .date = now,
                     .updatedAt = now,
                     .title = titleOrPlaceholder(title),
                     .text = text.trimmed(),
                     .seconds = std::nullopt,
                     .status = status,
                     .rank = topRank(status).value_or(0) + 1,
                     .movedAt = now},
              std::nullopt);
}

// List indexes of the tasks in the status, highest rank first, equal ranks in list order. They
// hold only until m_records gains, loses or reorders a record.
QList<qsizetype> TaskStore::rankedIndexes(Status status) const
{
    // Each rank beside its index: the sort then reads no record, and a status already in rank
    // order, as the list mostly is, is not sorted at all.
    std::vector<std::pair<double, qsizetype>> ranked;
    ranked.reserve(std::size_t(m_records.size()));
    bool inOrder = true;
    for (qsizetype index = 0; index < m_records.size(); ++index) {
        const Record& record = m_records.at(index);
        if (record.status != status)
            continue;
        // Equal neighbours count as ordered: ranks 5, 3, 3 skip the sort, while 3, 5 needs it.
        inOrder = inOrder && (ranked.empty() || !(record.rank > ranked.back().first));
        ranked.emplace_back(record.rank, index);
    }
    if (!inOrder)
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& left, const auto& right) { return left.first > right.first; });
    QList<qsizetype> indexes;
    indexes.reserve(qsizetype(ranked.size()));
    for (const auto& [rank, index] : ranked)
        indexes.append(index);
    return indexes;
}

QList<TaskStore::Record> TaskStore::records(Status status) const
{
    std::optional<QList<Record>>& kept = m_byStatus.at(std::size_t(status));
    if (kept)
        return *kept;
    // Sorting indexes, not records: moving ten thousand records around costs more than the copy.
    const QList<qsizetype> indexes = rankedIndexes(status);
    QList<Record> inStatus;
    inStatus.reserve(indexes.size());
    for (const qsizetype index : indexes)
        inStatus.append(m_records.at(index));
    kept = inStatus;
    return inStatus;
}

// Moves the tasks as one block in front of before, or to the top or bottom when before is unset or
// not in the status. Unknown ids are skipped, and nothing is written or reported when none is
// left. Works on indexes throughout, which stay valid because a move never changes positions in
// m_records.
void TaskStore::move(const QSet<QString>& ids, Status status, const std::optional<QString>& before, bool atBottom)
{
    QSet<QString> wanted;
    for (const QString& id : ids)
        wanted.insert(normalizedId(id));
    QList<qsizetype> moving;
    // False when the kept places are stale: they are then made again.
    const auto find = [&](bool fresh) {
        moving.clear();
        for (const QString& id : std::as_const(wanted)) {
            auto place = m_places->constFind(id);
            if (place == m_places->cend() && !fresh)
                return false;  // not in the kept places: they are made again to be sure
            for (; place != m_places->cend() && place.key() == id; ++place) {
                // A kept place counts only if the list still has that id there.
                if (*place >= m_records.size() || m_records.at(*place).id != id)
                    return false;
                moving.append(*place);
            }
        }
        return true;
    };
    if (!m_places || !find(false)) {
        m_places.emplace();
        m_places->reserve(m_records.size());
        for (qsizetype index = 0; index < m_records.size(); ++index)
            m_places->insert(m_records.at(index).id, index);
        (void)find(true);
    }
    // The set yields ids in no fixed order; the binary search below needs ascending indexes, and
    // the stable sort needs list order for its ties.
    std::sort(moving.begin(), moving.end());
    if (moving.isEmpty())
        return;
    const std::optional<QString> anchor = before ? std::optional(normalizedId(*before)) : std::nullopt;
    if (anchor && wanted.contains(*anchor))
        return;  // dropped onto itself
    // In list order, to leave the moved tasks out of the others without comparing every id again.
    const QList<qsizetype> movingInListOrder = moving;
    // The block keeps the order of the columns, then of the ranks: a backlog task of rank 2 goes
    // above a doing task of rank 9.
    std::stable_sort(moving.begin(), moving.end(), [this](qsizetype leftIndex, qsizetype rightIndex) {
        const Record& left = m_records.at(leftIndex);
        const Record& right = m_records.at(rightIndex);
        if (left.status != right.status)
            return left.status < right.status;
        return left.rank > right.rank;
    });

    // The other tasks of the status as list indexes, highest rank first: a move at ten thousand
    // tasks must not copy them.
    QList<qsizetype> others = rankedIndexes(status);
    others.removeIf([&](qsizetype index) {
        return std::binary_search(movingInListOrder.cbegin(), movingInListOrder.cend(), index);
    });
    const auto rankAt = [&](qsizetype position) { return m_records.at(others.at(position)).rank; };
    // Counts positions among the others, with the moved tasks already taken out; 0 is the top.
    qsizetype insertion = atBottom ? others.size() : 0;
    if (anchor) {
        const auto found = std::find_if(others.cbegin(), others.cend(),
                                        [&](qsizetype index) { return m_records.at(index).id == *anchor; });
        if (found != others.cend())
            insertion = found - others.cbegin();
    }

    // New ranks spread evenly between the neighbours; no other task's rank changes, unless the
    // neighbours leave no room: then the whole status is numbered again in its new order.
    const double count = double(moving.size());
    // At an open end the missing neighbour is invented count + 1 away, which makes the step 1: one
    // task put above a top of 7 gets upper 9, lower 7 and rank 8. In an empty status the bounds
    // are 2 and -2, and the rank is 0.
    const double upper = insertion > 0 ? rankAt(insertion - 1)
                                       : (others.isEmpty() ? 0.0 : rankAt(0)) + count + 1;
    const double lower = insertion < others.size() ? rankAt(insertion)
                                                   : (others.isEmpty() ? 0.0 : rankAt(others.size() - 1)) - count - 1;
    // Two tasks between ranks 10 and 4 get a step of 2 and the ranks 8 and 6.
    const double step = (upper - lower) / (count + 1);
    QList<double> ranks;
    bool fits = std::isfinite(step);
    double previous = upper;
    for (qsizetype k = 0; k < moving.size() && fits; ++k) {
        const double rank = upper - step * double(k + 1);
        // Each rank must really be lower than the one before. Neighbours that share a rank give a
        // step of 0 and fail here, as do gaps too small for a double; ranks then stays incomplete
        // and is not used.
        fits = std::isfinite(rank) && rank < previous;
        ranks.append(rank);
        previous = rank;
    }
    fits = fits && previous > lower;
    const QDateTime now = this->now();

    QStringList moved;
    std::array<bool, 3> touched{};
    touched.at(std::size_t(status)) = true;
    for (const qsizetype index : std::as_const(moving)) {
        moved.append(m_records.at(index).id);
        // The statuses the tasks leave are noted before the loop below overwrites them.
        touched.at(std::size_t(m_records.at(index).status)) = true;
    }
    QStringList renumbered;
    if (fits) {
        for (qsizetype k = 0; k < moving.size(); ++k) {
            Record& record = m_records[moving.at(k)];
            if (record.status != status) {
                record.status = status;
                record.movedAt = now;
            }
            record.rank = ranks.at(k);
            record.updatedAt = now;
        }
        m_byStatus = {};
    } else {
        QStringList order;
        for (const qsizetype index : std::as_const(others))
            order.append(m_records.at(index).id);
        // With others A, B, insertion 1 and moved X, Y, the order becomes A, X, Y, B and the ranks
        // 4, 3, 2, 1.
        for (qsizetype k = 0; k < moved.size(); ++k)
            order.insert(insertion + k, moved.at(k));
        renumbered = renumber(order, wanted, status, now);
    }
    m_movingStatuses = touched;
    // Ranks and statuses changed but no position did, so m_places still fits. The flag must be set
    // before the signal, whose first handler consumes it.
    m_keepPlaces = true;
    Q_EMIT recordsChanged();
    m_movingStatuses.reset();
    save();
    report(moved + renumbered);
}

QString TaskStore::clipboardText(const Record& record)
{
    if (record.text.isEmpty())
        return record.title;
    return record.title + u"\n\n"_s + record.text;
}

void TaskStore::copy(const Record& record)
{
    putOnClipboard(clipboardText(record));
}

}  // namespace corvane
