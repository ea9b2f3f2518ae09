#pragma once

#include "pages/RecordListPage.h"
#include "stores/DictationStore.h"
#include "ui/Rows.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

namespace corvane {

class BusySpinner;
class Clock;
class CorvaneButton;
class DetailPage;
class PageCoordinator;
class PrimaryAction;
class RowIconButton;

namespace page {
class DetailEditor;
}  // namespace page

// The confirmed delete of one dictation; `then` runs after it.
[[nodiscard]] DeleteAction deleteAction(DictationStore& store, const DictationRecord& record,
                                        std::function<void()> then = {});

// The items of a dictation's "More" menu; without `edit` only "Retry transcript".
void fillDictationMenu(QMenu& menu, DictationStore& store, PageCoordinator& coordinator, const QString& id,
                       const std::function<void()>& edit);

// One dictation of the list. A click copies its text, showing a checkmark for 1.2 s. A dictation whose
// recognition failed has no text to copy: it says so, and its quick action, always in view, and a click
// retry the transcript.
class DictationRow final : public QWidget {
    Q_OBJECT

public:
    DictationRow(DictationStore& store, PageCoordinator& coordinator, Clock& clock, const DictationRecord& record,
                 std::optional<StyledText> hit, RowSelection selection, std::function<void()> edit,
                 QWidget* parent = nullptr);

    void setSelection(RowSelection selection);
    // Follows the store's playback and retries.
    void refreshState();
    void copy();
    void retry();

    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] bool isFailed() const { return m_failed; }
    [[nodiscard]] bool isCopied() const { return m_copied; }
    [[nodiscard]] ItemRow* item() const { return m_item; }
    // Copy, or Retry transcript for a failed one.
    [[nodiscard]] RowIconButton* copyButton() const { return m_copyButton; }
    [[nodiscard]] BusySpinner* spinner() const { return m_spinner; }

    static constexpr std::chrono::milliseconds copiedFor{1200};

private:
    void setCopied(bool copied);

    DictationStore& m_store;
    QPointer<PageCoordinator> m_coordinator;
    Clock& m_clock;
    QString m_id;
    QString m_text;
    bool m_failed;
    bool m_copied = false;
    ItemRow* m_item;
    RowIconButton* m_copyButton;
    BusySpinner* m_spinner;
    QWidget* m_failedMark = nullptr;
};

// One dictation in full: its text in an editor that stores every change at once.
class DictationDetail final : public QWidget {
    Q_OBJECT

public:
    DictationDetail(DictationStore& store, PageCoordinator& coordinator, const DictationRecord& record,
                    QStringList ids, std::function<void(const QString&)> open, std::function<void()> close,
                    QWidget* parent = nullptr);

    // The record as the store now holds it, and the ids the page's search keeps.
    void refresh(const DictationRecord& record, const QStringList& ids);
    [[nodiscard]] QString subtitle() const;

    [[nodiscard]] const QString& id() const { return m_record.id; }
    [[nodiscard]] DetailPage* page() const { return m_page; }
    [[nodiscard]] page::DetailEditor* editor() const { return m_editor; }
    [[nodiscard]] CorvaneButton* playButton() const { return m_play; }

private:
    void refreshState();

    DictationStore& m_store;
    DictationRecord m_record;
    QStringList m_ids;
    DetailPage* m_page;
    page::DetailEditor* m_editor;
    CorvaneButton* m_play;
};

// The dictation section: every dictation, newest first by day, searchable, with copy, playback,
// retry, editing and deleting one by one or in bulk.
class DictationView final : public StoreListPage<DictationStore> {
    Q_OBJECT

public:
    DictationView(DictationStore& store, PageCoordinator& coordinator, Clock& clock, QWidget* parent = nullptr);
    DictationView(DictationStore& store, PageCoordinator& coordinator, QWidget* parent = nullptr);

    [[nodiscard]] DictationRow* row(const QString& id) const;
    [[nodiscard]] DictationDetail* detail() const { return static_cast<DictationDetail*>(detailWidget()); }

protected:
    [[nodiscard]] SearchedFields searchedFields(qsizetype index) const override;
    [[nodiscard]] PrimaryAction* makeMainButton() override;
    [[nodiscard]] QWidget* makeIntro() override;
    [[nodiscard]] QWidget* makeEmptyState() override;
    [[nodiscard]] QWidget* makeRow(qsizetype index, std::optional<StyledText> hit, RowSelection selection) override;
    void setRowSelection(QWidget* row, RowSelection selection) override;
    void listShown() override;
    [[nodiscard]] QWidget* makeDetail(const QString& id) override;
    bool refreshDetail() override;

private:
    void refreshMainButton();

    PageCoordinator& m_coordinator;
    Clock& m_clock;
};

}  // namespace corvane
