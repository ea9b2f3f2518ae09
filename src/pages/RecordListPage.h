#pragma once

#include "ui/ContentSearch.h"
#include "ui/Rows.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace corvane {

class ListPage;
class PageHeader;
class PrimaryAction;
class SelectionBar;

// What a list page needs of its store: the ids of all its records in the store's order, and word of
// every change of them.
struct RecordSource {
    std::function<QStringList()> ids;
    // Runs `changed` after every change of the records, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> follow;

    // `ids` is a member of the store giving its ids; `changed` its signal.
    template <typename Store, typename Ids, typename Signal>
    [[nodiscard]] static RecordSource of(Store& store, Ids ids, Signal changed)
    {
        return {[&store, ids] { return (store.*ids)(); },
                [&store, changed](QObject* context, std::function<void()> run) {
                    QObject::connect(&store, changed, context, [run = std::move(run)] { run(); });
                }};
    }
};

// What the record sections share: a store's records by day under the page's header and intro card,
// filtered by the search, the selection with its bar, and the switch between the list and one
// record's detail. A page supplies its records, rows and detail through the hooks below.
class RecordListPage : public QWidget {
    Q_OBJECT

public:
    void setSearch(const QString& search);
    void open(const QString& id);
    void close();

    [[nodiscard]] const QString& search() const { return m_search; }
    [[nodiscard]] const QSet<QString>& selection() const { return m_selection; }
    [[nodiscard]] const QStringList& filteredIds() const { return m_filteredIds; }
    [[nodiscard]] const std::optional<QString>& openID() const { return m_openID; }

    // What shows now: the list's parts while no detail is open.
    [[nodiscard]] ListPage* list() const { return m_list; }
    [[nodiscard]] PageHeader* header() const { return m_header; }
    [[nodiscard]] PrimaryAction* mainButton() const { return m_mainButton; }
    [[nodiscard]] SelectionBar* selectionBar() const { return m_bar; }
    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    struct Texts {
        QString title;
        QString searchPrompt;
        QString noun;    // one record, as the selection bar counts them
        QString plural;  // as the line of no matches names them
        QString bulkDeleteMessage;
    };
    // A text a search looks in; a timed one (a transcript line) gives its hit that time.
    struct SearchedField {
        SearchedField(SearchHit::Field field, QString text, std::optional<double> time = std::nullopt)
            : field(field), text(std::move(text)), time(time)
        {
        }
        SearchHit::Field field;
        QString text;
        std::optional<double> time;
    };
    using SearchedFields = QList<SearchedField>;

    RecordListPage(RecordSource source, Texts texts, QWidget* parent);
    ~RecordListPage() override;
    // Shows the page; the last step of the page's constructor, once its hooks can run.
    void start();

    // The store's records changed (and once at the start): a page that keeps its own view of them
    // (which records it lists) refreshes it here, before any hook below is asked.
    virtual void reloadRecords() {}
    // Called from reloadRecords by a page that knows which records changed: the search texts of the
    // others are kept, so a change of one record does not refold every record's texts.
    void keepSearchTextsExcept(const QSet<QString>& changed);

    // The store's records in its order.
    [[nodiscard]] virtual qsizetype recordCount() const = 0;
    [[nodiscard]] virtual QString recordID(qsizetype index) const = 0;
    // Every record's id in order; a source that keeps the list hands it over without a copy of each.
    [[nodiscard]] virtual QStringList recordIDs() const;
    [[nodiscard]] virtual QDateTime recordDate(qsizetype index) const = 0;
    // The texts a search looks in, in the order a hit is taken from.
    [[nodiscard]] virtual SearchedFields searchedFields(qsizetype index) const = 0;
    // One of them by its place; a page whose records have many answers it without making the rest.
    [[nodiscard]] virtual SearchedField searchedField(qsizetype index, qsizetype position) const
    {
        return searchedFields(index).at(position);
    }
    // The ids and searched texts (as searchedFields gives them) of the records as they are now, read
    // from a copy of them so it may run on another thread. A page that gives none (count 0) has its
    // texts read at the first search.
    struct TextsReader {
        qsizetype count = 0;
        std::function<QString(qsizetype)> id;
        std::function<QList<QString>(qsizetype)> texts;
    };
    [[nodiscard]] virtual TextsReader searchedTextsReader() const { return {}; }
    // The id as the store holds it; nullopt when no record has it.
    [[nodiscard]] virtual std::optional<QString> storedID(const QString& id) const = 0;
    virtual void deleteRecords(const QSet<QString>& ids) = 0;

    [[nodiscard]] virtual PrimaryAction* makeMainButton() = 0;
    [[nodiscard]] virtual QWidget* makeIntro() = 0;
    [[nodiscard]] virtual QWidget* makeEmptyState() = 0;
    // The row of a record; `hit` is the highlighted excerpt when the search found it.
    [[nodiscard]] virtual QWidget* makeRow(qsizetype index, std::optional<StyledText> hit,
                                           RowSelection selection) = 0;
    virtual void setRowSelection(QWidget* row, RowSelection selection) = 0;
    // Shows a record in a row made for an earlier search, as makeRow would show it; false when the
    // row has to be made anew, as it is by default.
    virtual bool rebindRow(QWidget* row, qsizetype index, const std::optional<StyledText>& hit,
                           RowSelection selection)
    {
        (void)row;
        (void)index;
        (void)hit;
        (void)selection;
        return false;
    }
    // Whether rebindRow can answer true: then a new search rebinds the rows instead of remaking them.
    [[nodiscard]] virtual bool rebindsRows() const { return false; }
    // Gives a made row the excerpt of a new search that lists the same records, in place; false when
    // the row has to be made again. By default the row's texts take `hit(index, query)`.
    virtual bool refreshRowHit(QWidget* row, qsizetype index, const SearchQuery& query);
    // The highlighted excerpt a row is given when the search found its record: by default from the
    // first searched field that matches. A page whose rows make their own returns nothing.
    [[nodiscard]] virtual std::optional<StyledText> hit(qsizetype index, const SearchQuery& query) const;
    // Runs once the list's header and intro are in place, before its rows.
    virtual void listShown() {}

    // The detail of a record; null for a page without details, which then stays on its list.
    [[nodiscard]] virtual QWidget* makeDetail(const QString& id)
    {
        (void)id;
        return nullptr;
    }
    // Gives the open detail its record as the store now holds it; false when the record is gone.
    virtual bool refreshDetail() { return false; }
    // The open detail is about to go.
    virtual void leaveDetail() {}

    // The list again, from its header; the search and selection stay.
    void showList();
    // Rebuilds the rows of the shown list (a page whose rows depend on more than the store's records).
    void refreshRows();
    // Whether a record may be selected; "Select all" and the bar's total count only these.
    [[nodiscard]] virtual bool selectable(const QString& id) const
    {
        (void)id;
        return true;
    }
    [[nodiscard]] QWidget* detailWidget() const { return m_detail; }
    [[nodiscard]] QWidget* rowWidget(const QString& id) const { return m_rows.value(id).data(); }
    [[nodiscard]] const QHash<QString, QPointer<QWidget>>& rows() const { return m_rows; }

private:
    void recordsChanged();
    void present();
    void dropDetail();
    void refreshFiltered();
    const SearchKeys& keysOf(qsizetype index, const QString& id) const;
    void rebuildContent();
    // A search that lists the same records as the rows shown: their excerpts change in place.
    bool refreshHits();
    void refreshBar();
    void toggle(const QString& id);
    void setSelection(QSet<QString> selection);
    [[nodiscard]] RowSelection rowSelection(const QString& id);

    RecordSource m_source;
    Texts m_texts;
    QString m_search;
    QSet<QString> m_selection;
    std::optional<QString> m_openID;
    QStringList m_filteredIds;
    QList<qsizetype> m_filtered;  // positions in the store's list, valid until its records change
    quint64 m_generation = 0;
    QStringList m_allIds;
    [[nodiscard]] QStringList selectableIds() const;

    // Of every record in the store's order, made when first needed after a change of the records,
    // not on every keystroke of the search.
    QList<QDateTime> m_localDates;
    mutable QHash<QString, SearchKeys> m_keys;  // every record's searched texts, by id
    bool m_keepKeys = false;  // set during reloadRecords: m_keys holds only unchanged records
    QString m_matchedQuery;
    // Whether a record matches m_matchedQuery, by id: carried over a change of the records, for
    // the records it did not change.
    QHash<QString, bool> m_matched;
    // The same by position in the store's list, as a keystroke reads them: ids, searched texts, and
    // whether each matches m_matchedQuery (-1: not known yet). Made again after a change.
    QStringList m_idsAt;
    QList<SearchKeys> m_keysAt;
    QList<qint8> m_matchedAt;
    // The whole answers to the last few other queries, by position, newest first: a query typed again
    // (a letter taken back) is answered without looking at any record. Let go when the records change.
    QList<std::pair<QString, QList<qint8>>> m_earlierAnswers;
    static constexpr qsizetype earlierAnswerLimit = 4;
    void indexRecords();
    // The keys of records not yet folded are made on a thread of their own, so the first keystroke
    // finds them ready; a change of the records drops a run still under way.
    struct KeysWork;
    std::shared_ptr<KeysWork> m_keysWork;
    void foldKeysLater();
    void dropKeysWork();
    QCoro::Task<> runKeysWork(std::shared_ptr<KeysWork> work);
    // Takes the run's keys once it is done; with `wait`, waits for it first.
    void takeKeys(bool wait);

    QVBoxLayout* m_layout;
    ListPage* m_list = nullptr;
    PageHeader* m_header = nullptr;
    PrimaryAction* m_mainButton = nullptr;
    SelectionBar* m_bar = nullptr;
    QWidget* m_content = nullptr;
    QHash<QString, QPointer<QWidget>> m_rows;
    QList<qsizetype> m_shown;  // the records the rows of m_content list, in its order
    QHash<QString, qsizetype> m_rowIndex;  // the record of each made row, by id
    SearchQuery m_rowQuery;    // the search the rows of m_content are made for
    QWidget* m_detail = nullptr;
    QString m_detailID;
};

// The hooks that a store of typed records (a RecordStore) answers alike.
template <typename Store>
class StoreListPage : public RecordListPage {
protected:
    StoreListPage(Store& store, Texts texts, QWidget* parent)
        : RecordListPage(RecordSource::of(store, &Store::syncIDs, &Store::recordsChanged), std::move(texts), parent),
          m_store(store)
    {
    }

    [[nodiscard]] qsizetype recordCount() const override { return m_store.records().size(); }
    [[nodiscard]] QString recordID(qsizetype index) const override { return m_store.records().at(index).id; }
    [[nodiscard]] QDateTime recordDate(qsizetype index) const override { return m_store.records().at(index).date; }
    [[nodiscard]] std::optional<QString> storedID(const QString& id) const override
    {
        if (const auto record = m_store.record(id))
            return record->id;
        return std::nullopt;
    }
    void deleteRecords(const QSet<QString>& ids) override { m_store.deleteRecords(ids); }

    Store& m_store;
};

}  // namespace corvane
