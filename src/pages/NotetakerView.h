/*
 * Connects a MeetingStore to the shared record page. The base class decides when to list, filter,
 * rebuild or open, and calls the overrides here for data and widgets. Records are addressed by
 * their position in the store's current list, so a position holds only until that list changes,
 * while an id outlasts the change. The store and the control are held by reference and must
 * outlive the view.
 */
#pragma once

#include "notetaker/MeetingStore.h"
#include "pages/MeetingDetailView.h"
#include "pages/MeetingRow.h"
#include "pages/RecordListPage.h"

#include <QHash>

namespace corvane {

class Clock;
class LiveNoteControl;

// The Notetaker section: the user's meeting notes by day, searched in their titles, thoughts,
// transcripts and summaries; several selected and deleted; a note started or shown; one note opened.
class NotetakerView final : public RecordListPage {
    Q_OBJECT

public:
    NotetakerView(MeetingStore& store, LiveNoteControl& control, SummaryTab::Services services,
                  QWidget* parent = nullptr);

    [[nodiscard]] MeetingRow* row(const QString& id) const;
    // The cast is unchecked, so makeDetail must hand out nothing but a MeetingDetailView or null.
    [[nodiscard]] MeetingDetailView* detail() const { return static_cast<MeetingDetailView*>(detailWidget()); }

protected:
    void reloadRecords() override;
    [[nodiscard]] qsizetype recordCount() const override { return m_store.records().size(); }
    [[nodiscard]] QString recordID(qsizetype index) const override { return m_store.records().at(index).id; }
    [[nodiscard]] QDateTime recordDate(qsizetype index) const override
    {
        return m_store.records().at(index).startedAt;
    }
    [[nodiscard]] SearchedFields searchedFields(qsizetype index) const override;
    [[nodiscard]] SearchedField searchedField(qsizetype index, qsizetype position) const override;
    [[nodiscard]] std::optional<QString> storedID(const QString& id) const override;
    void deleteRecords(const QSet<QString>& ids) override;
    [[nodiscard]] bool selectable(const QString& id) const override;

    [[nodiscard]] PrimaryAction* makeMainButton() override;
    [[nodiscard]] QWidget* makeIntro() override;
    [[nodiscard]] QWidget* makeEmptyState() override;
    [[nodiscard]] QWidget* makeRow(qsizetype index, std::optional<StyledText> hit, RowSelection selection) override;
    void setRowSelection(QWidget* row, RowSelection selection) override;
    bool rebindRow(QWidget* row, qsizetype index, const std::optional<StyledText>& hit,
                   RowSelection selection) override;
    // With true, a rebuild keeps the day groups on screen and offers their rows to rebindRow; a
    // row it answers false for is not registered for the new content.
    [[nodiscard]] bool rebindsRows() const override { return true; }
    [[nodiscard]] QWidget* makeDetail(const QString& id) override;
    bool refreshDetail() override;

private:
    [[nodiscard]] MeetingRow::Setup rowSetup(const QString& id, std::optional<StyledText> hit, RowSelection selection);
    MeetingStore& m_store;
    LiveNoteControl& m_control;
    SummaryTab::Services m_services;
    QHash<QString, MeetingStore::Record> m_known;  // the notes as last seen, to tell which changed
};

}  // namespace corvane
