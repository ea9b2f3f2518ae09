#pragma once

#include "stores/IdeaStore.h"
#include "ui/Rows.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace corvane {

class CorvaneButton;
class DetailPage;
class ListPage;
class PageCoordinator;
class PageHeader;
class PrimaryAction;
class SelectionBar;

namespace page {
class DetailEditor;
}  // namespace page

// The confirmed delete of one idea; `then` runs after it.
[[nodiscard]] DeleteAction deleteAction(IdeaStore& store, const IdeaRecord& record, std::function<void()> then = {});

// The items of an idea's "More" menu; without `edit` only "Retry transcript".
void fillIdeaMenu(QMenu& menu, IdeaStore& store, const QString& formatter, const QString& id,
                  const std::function<void()>& edit);

// One idea in full: its title and text, edited in place.
class IdeaDetail final : public QWidget {
    Q_OBJECT

public:
    IdeaDetail(IdeaStore& store, const IdeaRecord& record, QStringList ids, QString formatter,
               std::function<void(const QString&)> open, std::function<void()> close, QWidget* parent = nullptr);

    void refresh(const IdeaRecord& record, const QStringList& ids, const QString& formatter);
    // The idea stops being shown: it may now get a generated title. Runs once.
    void leave();
    [[nodiscard]] QString subtitle() const;

    [[nodiscard]] const QString& id() const { return m_record.id; }
    [[nodiscard]] DetailPage* page() const { return m_page; }
    [[nodiscard]] page::DetailEditor* editor() const { return m_editor; }
    [[nodiscard]] CorvaneButton* playButton() const { return m_play; }

private:
    void refreshState();

    QPointer<IdeaStore> m_store;
    IdeaRecord m_record;
    QStringList m_ids;
    QString m_formatter;
    DetailPage* m_page;
    page::DetailEditor* m_editor;
    CorvaneButton* m_play;
    bool m_left = false;
};

// The ideas section: every idea, newest first by day, searchable by title and text, with a written
// idea made by "New idea".
class IdeasView final : public QWidget {
    Q_OBJECT

public:
    IdeasView(IdeaStore& store, PageCoordinator& coordinator, QWidget* parent = nullptr);
    ~IdeasView() override;

    void setSearch(const QString& search);
    void open(const QString& id);
    void close();
    // "New idea": a written idea on top, opened at once.
    void addWritten();

    [[nodiscard]] const QString& search() const { return m_search; }
    [[nodiscard]] const QSet<QString>& selection() const { return m_selection; }
    [[nodiscard]] QStringList filteredIds() const { return m_filteredIds; }
    [[nodiscard]] const std::optional<QString>& openID() const { return m_openID; }

    [[nodiscard]] ListPage* list() const { return m_list; }
    [[nodiscard]] PageHeader* header() const { return m_header; }
    [[nodiscard]] PrimaryAction* mainButton() const { return m_mainButton; }
    [[nodiscard]] SelectionBar* selectionBar() const { return m_bar; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] ItemRow* row(const QString& id) const;
    [[nodiscard]] IdeaDetail* detail() const { return m_detail; }

private:
    void recordsChanged();
    void present();
    void showList();
    void dropDetail();
    void refreshFiltered();
    void rebuildContent();
    void refreshBar();
    void toggle(const QString& id);
    void setSelection(QSet<QString> selection);
    [[nodiscard]] RowSelection rowSelection(const QString& id);

    IdeaStore& m_store;
    PageCoordinator& m_coordinator;
    QString m_search;
    QSet<QString> m_selection;
    std::optional<QString> m_openID;
    QStringList m_filteredIds;
    QList<qsizetype> m_filtered;  // positions in the store's list, valid until its records change
    quint64 m_generation = 0;
    QList<QDateTime> m_localDates;  // of every record, in the store's order; empty until needed
    QStringList m_allIds;

    QVBoxLayout* m_layout;
    ListPage* m_list = nullptr;
    PageHeader* m_header = nullptr;
    PrimaryAction* m_mainButton = nullptr;
    SelectionBar* m_bar = nullptr;
    QWidget* m_content = nullptr;
    QHash<QString, QPointer<ItemRow>> m_rows;
    IdeaDetail* m_detail = nullptr;
};

}  // namespace corvane
