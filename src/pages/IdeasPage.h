#pragma once

#include "pages/RecordListPage.h"
#include "stores/IdeaStore.h"
#include "ui/Rows.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

namespace corvane {

class CorvaneButton;
class DetailPage;
class PageCoordinator;
class PrimaryAction;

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
class IdeasView final : public StoreListPage<IdeaStore> {
    Q_OBJECT

public:
    IdeasView(IdeaStore& store, PageCoordinator& coordinator, QWidget* parent = nullptr);
    ~IdeasView() override;

    // "New idea": a written idea on top, opened at once.
    void addWritten();

    [[nodiscard]] ItemRow* row(const QString& id) const;
    [[nodiscard]] IdeaDetail* detail() const { return static_cast<IdeaDetail*>(detailWidget()); }

protected:
    [[nodiscard]] SearchedFields searchedFields(qsizetype index) const override;
    [[nodiscard]] PrimaryAction* makeMainButton() override;
    [[nodiscard]] QWidget* makeIntro() override;
    [[nodiscard]] QWidget* makeEmptyState() override;
    [[nodiscard]] QWidget* makeRow(qsizetype index, std::optional<StyledText> hit, RowSelection selection) override;
    void setRowSelection(QWidget* row, RowSelection selection) override;
    [[nodiscard]] QWidget* makeDetail(const QString& id) override;
    bool refreshDetail() override;
    void leaveDetail() override;

private:
    PageCoordinator& m_coordinator;
};

}  // namespace corvane
