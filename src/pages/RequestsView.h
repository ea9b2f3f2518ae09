#pragma once

#include "pages/RequestFold.h"
#include "pages/RequestReceived.h"
#include "ui/ContentSearch.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace corvane {

class Clock;
class EditMediaPresenter;
class ListPage;
class MediaPageCoordinator;
class PageHeader;
class PrimaryAction;
class RequestLinks;
class SelectionBar;
class ModalPresenter;

// The Requests section: the user's request links newest first, each a fold of what people sent
// through it from both libraries; the "new" counts and when items become seen; search, selection and
// bulk delete of links or items; the sheet that makes a link. A view over the process's request
// links: work it starts (deletes, renames, a creation) ends even after the page has gone.
class RequestsView final : public QWidget {
    Q_OBJECT

public:
    RequestsView(RequestLinks& links, MediaPageCoordinator& coordinator, Clock& clock, QUrl shareBase,
                 QWidget* parent = nullptr);
    ~RequestsView() override;

    void setSearch(const QString& search);
    [[nodiscard]] const QString& search() const { return m_search; }
    [[nodiscard]] const QSet<QString>& seen() const { return m_seen; }
    [[nodiscard]] const QSet<QString>& open() const { return m_open; }
    [[nodiscard]] const QSet<QString>& linkSelection() const { return m_linkSelection; }
    [[nodiscard]] const QSet<QString>& itemSelection() const { return m_itemSelection; }
    // Up to date with the libraries even before the page's pending update has run.
    [[nodiscard]] const RequestReceived& received() const;
    // The links the search lets through, in the list's order.
    [[nodiscard]] QStringList filteredLinks() const;
    // The items of open, listed folds, in order: what "Select all" takes while items are selected.
    [[nodiscard]] QStringList visibleItems() const;

    // The fold of a link, once the list has come near enough to it to make it.
    [[nodiscard]] RequestFold* fold(const QString& slug) const { return m_folds.value(slug).data(); }
    [[nodiscard]] PageHeader* header() const { return m_header; }
    [[nodiscard]] PrimaryAction* newRequestButton() const { return m_newRequest; }
    [[nodiscard]] SelectionBar* selectionBar() const { return m_bar; }
    [[nodiscard]] ListPage* list() const { return m_list; }
    // The empty state or the no-matches line when one shows, else null.
    [[nodiscard]] QWidget* placeholder() const { return m_placeholder; }
    [[nodiscard]] bool isCreating() const;

    // The actions the page's controls run.
    void toggleOpen(const QString& slug);
    void toggleLinkSelection(const QString& slug);
    void toggleItemSelection(const QString& id);
    void selectAll();
    void clearSelection();
    // The bar's confirmed delete.
    void deleteSelection();
    void presentRequestSheet();
    // The page comes on screen: loads, then opens the folds holding new items.
    QCoro::Task<> appear();
    // The page goes: the items of open folds become seen.
    void leave();

    static constexpr int foldSpacing = 6;
    // The folds made at once, a screenful and more; the rest come as the list scrolls.
    static constexpr qsizetype firstScreenFolds = 16;
    // The rows of open folds made at once, about a screenful; the rest come as the list scrolls.
    static constexpr qsizetype firstScreenRows = 16;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The header, the intro, the selection bar's slot and the folds' list.
    void buildSections();
    [[nodiscard]] ModalPresenter* makeRequestSheet();
    void followLinks();
    // The folds' rows follow both libraries' records, pictures and work.
    void followLibraries();
    [[nodiscard]] static QEvent::Type receivedEvent();
    void markSeen(const QStringList& slugs);
    void receivedChanged();
    void linksChanged();
    void rebuildFolds();
    [[nodiscard]] RequestFold* makeFold(const SyncRequestLink& link);
    // Gives a made fold its state and shows or hides it by the search.
    void updateFold(RequestFold& fold);
    void refresh();
    // All but the folds: the empty state, the selection bar, the placeholder.
    void refreshPage();
    void refreshBar();
    void refreshPlaceholder();
    void refreshSelections();
    [[nodiscard]] RequestFoldCalls foldCalls(const SyncRequestLink& link);
    [[nodiscard]] RowSelection linkRowSelection(const QString& slug);
    [[nodiscard]] RowSelection itemRowSelection(const QString& id);
    [[nodiscard]] bool matches(const SyncRequestLink& link, const SearchQuery& query) const;
    void buildSearchKeys() const;
    void applyReceived();

    RequestLinks& m_links;
    MediaPageCoordinator& m_coordinator;
    Clock& m_clock;
    QUrl m_shareBase;
    // The page follows the libraries once per turn of the event loop in which they changed: a pull
    // changes a library more than once for one arrival (the record, then its place by date).
    bool m_updatePending = false;
    QSet<QString> m_seen;
    QSet<QString> m_open;
    QSet<QString> m_linkSelection;
    QSet<QString> m_itemSelection;
    QString m_search;
    bool m_shown = false;
    bool m_left = false;
    bool m_windowLeft = false;  // the window went to the background since the page showed

    // Every item's searched texts per link, made on the first search after a change of the items.
    mutable QHash<QString, std::vector<SearchKey>> m_itemKeys;
    mutable bool m_keysValid = false;

    ListPage* m_list;
    PageHeader* m_header;
    PrimaryAction* m_newRequest;
    QVBoxLayout* m_barSlot;
    SelectionBar* m_bar = nullptr;
    QVBoxLayout* m_foldLayout;
    LazyColumn* m_foldColumn = nullptr;
    QSet<QString> m_listed;          // the links the search lets through
    qsizetype m_firstRows = 0;       // what is left of the rows open folds make at once
    QPointer<LazyRows> m_lastRows;   // the rows of the last open fold made, which the next waits for
    QWidget* m_placeholder = nullptr;
    QHash<QString, QPointer<RequestFold>> m_folds;
    ModalPresenter* m_sheet;
    EditMediaPresenter* m_editScreenshots;
    EditMediaPresenter* m_editRecordings;
};

}  // namespace corvane
