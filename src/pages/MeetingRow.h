#pragma once

#include "notetaker/MeetingStore.h"
#include "pages/CopyLinkControl.h"
#include "ui/Rows.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QHBoxLayout;

namespace corvane {

class Clock;
class SymbolView;

// One note of the notes list. The note being recorded is marked and can be neither selected, linked
// nor deleted; any other note has a copy-link button that shows a checkmark for a while on success,
// and beside it that the link is being made or why it was not copied.
class MeetingRow final : public QWidget {
    Q_OBJECT

public:
    struct Setup {
        bool recording = false;
        std::optional<StyledText> hit;
        std::optional<RowSelection> selection;  // none for the note being recorded
        std::function<void()> open;
    };

    MeetingRow(MeetingStore& store, Clock& clock, const MeetingStore::Record& record, Setup setup,
               QWidget* parent = nullptr);

    void setSelection(std::optional<RowSelection> selection);
    // Shows another note, as a row made for it would, in place; false when the row has to be made
    // anew (the recording mark or the second line comes or goes).
    bool bind(const MeetingStore::Record& record, Setup setup);
    // The copy-link button: copies as everywhere else (CopyLinkControl).
    QCoro::Task<> copyLink();

    [[nodiscard]] ItemRow* row() const { return m_row; }
    [[nodiscard]] RowText* text() const { return m_text; }
    [[nodiscard]] SymbolView* recordingMark() const { return m_mark; }
    [[nodiscard]] RowIconButton* linkButton() const { return m_link; }
    [[nodiscard]] bool linkCopied() const { return linkState() == LinkState::Copied; }
    [[nodiscard]] LinkState linkState() const { return m_copyLink->state(); }
    [[nodiscard]] LinkNote* linkNote() const { return m_copyLink->note(); }

    // The warning mark shown while the note's file does not hold it yet.
    [[nodiscard]] SymbolView* unsavedMark() const { return m_unsaved; }

private:
    // The time of day, and while its file does not hold the note, that it isn't saved yet and why.
    [[nodiscard]] QString meta(const MeetingStore::Record& record) const;
    void refreshFileState();

    MeetingStore& m_store;
    CopyLinkControl* m_copyLink;
    QString m_id;
    std::function<void()> m_open;
    ItemRow* m_row;
    RowText* m_text;
    SymbolView* m_mark = nullptr;
    SymbolView* m_unsaved = nullptr;
    RowIconButton* m_link = nullptr;
    QHBoxLayout* m_line;
};

}  // namespace corvane
