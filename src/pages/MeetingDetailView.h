#pragma once

#include "notetaker/MeetingStore.h"
#include "notetaker/NoteTabs.h"
#include "pages/SummaryTab.h"
#include "pages/CopyLinkControl.h"
#include "ui/ContentSearch.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace corvane {

class DetailPage;
class TranscriptView;
class UnderlineTabs;
class ToolbarIconButton;

namespace page {
class DetailEditor;
}  // namespace page

// One saved note: its title and thoughts edited in place (each change saves the whole note), its
// transcript and summary, stepping through the list's notes, its link, menu and delete. Holds no
// note of its own: every read is the store's current copy. Its link button says, as the notes' rows
// do, that the link is being made, then that it was copied or why not.
class MeetingDetailView final : public QWidget {
    Q_OBJECT

public:
    MeetingDetailView(MeetingStore& store, const QString& id, QStringList ids, SearchQuery query,
                      SummaryTab::Services services, std::function<void(const QString&)> open,
                      std::function<void()> close, QWidget* parent = nullptr);

    // Follows the store; false when the note is gone (the list page then closes the detail).
    bool refresh(const QStringList& ids);

    // "Mar 3, 2026, 9:05 AM · 12 min", with " · interrupted" and " · transcribing again…".
    [[nodiscard]] static QString subtitle(const MeetingStore& store, const MeetingStore::Record& record);
    // The tab a note opens on for a search: where the search found it.
    [[nodiscard]] static NotesTab firstTab(const MeetingStore::Record& record, const SearchQuery& query);

    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] NotesTab tab() const { return m_tab; }
    void setTab(NotesTab tab);

    [[nodiscard]] DetailPage* page() const { return m_page; }
    [[nodiscard]] UnderlineTabs* tabs() const { return m_tabs; }
    [[nodiscard]] ToolbarIconButton* linkButton() const { return m_link; }
    // The link button's action; nothing while a link is being made.
    QCoro::Task<> copyLink();
    [[nodiscard]] LinkState linkState() const { return m_copyLink->state(); }
    [[nodiscard]] LinkNote* linkNote() const { return m_copyLink->note(); }
    // The shown tab's parts; null on the other tabs.
    [[nodiscard]] page::DetailEditor* thoughts() const { return m_thoughts; }
    [[nodiscard]] TranscriptView* transcript() const { return m_transcriptView; }
    [[nodiscard]] QWidget* transcriptPane() const { return m_transcriptPane; }
    [[nodiscard]] SummaryTab* summary() const { return m_tab == NotesTab::Summary ? m_summary : nullptr; }

    static constexpr int aboveTabs = 18;

private:
    // Writes one field into the store's copy of the note; nothing when the store no longer has it.
    void write(QString MeetingStore::Record::*field, const QString& value);
    void showTab();
    void refreshTranscript(const MeetingStore::Record& record);

    QPointer<MeetingStore> m_store;
    QString m_id;
    QStringList m_ids;
    SearchQuery m_query;
    SummaryTab::Services m_services;
    NotesTab m_tab = NotesTab::Thoughts;
    DetailPage* m_page;
    UnderlineTabs* m_tabs;
    ToolbarIconButton* m_link = nullptr;
    QWidget* m_linkSlot = nullptr;  // holds the note beside the button
    CopyLinkControl* m_copyLink;
    QVBoxLayout* m_tabColumn;
    QWidget* m_tabContent = nullptr;
    page::DetailEditor* m_thoughts = nullptr;
    TranscriptView* m_transcriptView = nullptr;
    QWidget* m_transcriptPane = nullptr;
    // What the transcript tab shows: re-transcribing, the error, the segments.
    struct TranscriptShown {
        bool retranscribing = false;
        std::optional<QString> error;
        QList<TranscriptSegment> segments;
        friend bool operator==(const TranscriptShown&, const TranscriptShown&) = default;
    };
    std::optional<TranscriptShown> m_transcriptShown;
    SummaryTab* m_summary = nullptr;  // made on first showing, then kept
};

}  // namespace corvane
