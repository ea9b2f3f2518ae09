#pragma once

#include "notetaker/LiveNoteControl.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace corvane {

class AskView;
class ConfirmationCard;
class GlassPill;
class HideOpenButton;
class NoteStartButton;
class NoticeCard;
class PillControls;
class PillDivider;
class PillIconButton;
class PillTimer;
class PlaceholderCard;
class RecordingStatus;
class SmokedGlass;
class SourceToggles;
class ThemedLabel;
class TranscriptView;
class UnderlineTabs;

// The content of the notes panel: the pill that is always there, below it while expanded the panel
// with the note's title, the three tabs, one notice and the footer, and over both the confirmation
// card of ending, restarting or deleting. Always dark. It keeps nothing of its own: everything it
// shows follows the control, and every control sets a property or calls an operation of it.
class NotesView final : public QWidget {
    Q_OBJECT

public:
    // `resize` is what Hide/Open asks of the window after toggling the panel.
    NotesView(LiveNoteControl& control, std::function<void()> resize, QWidget* parent = nullptr);

    [[nodiscard]] GlassPill* pill() const { return m_pill; }
    [[nodiscard]] PillTimer* timer() const { return m_timer; }
    [[nodiscard]] HideOpenButton* hideOpenButton() const { return m_hideOpen; }
    [[nodiscard]] PillIconButton* startNoteButton() const { return m_startNote; }
    [[nodiscard]] PillControls* controls() const { return m_controls; }
    [[nodiscard]] SmokedGlass* panel() const { return m_panel; }
    [[nodiscard]] QLineEdit* titleField() const { return m_title; }
    [[nodiscard]] ThemedLabel* serviceLine() const { return m_service; }
    [[nodiscard]] UnderlineTabs* tabs() const { return m_tabs; }
    [[nodiscard]] QPlainTextEdit* thoughtsEditor() const { return m_thoughts; }
    [[nodiscard]] ThemedLabel* thoughtsPlaceholder() const { return m_thoughtsPlaceholder; }
    [[nodiscard]] PlaceholderCard* transcriptPlaceholder() const { return m_transcriptPlaceholder; }
    [[nodiscard]] TranscriptView* transcriptView() const { return m_transcript; }
    [[nodiscard]] AskView* askView() const { return m_ask; }
    [[nodiscard]] NoticeCard* notice() const { return m_notice; }
    [[nodiscard]] RecordingStatus* status() const { return m_status; }
    [[nodiscard]] NoteStartButton* startButton() const { return m_start; }
    [[nodiscard]] ThemedLabel* backInLine() const { return m_backIn; }
    [[nodiscard]] SourceToggles* sources() const { return m_sources; }
    [[nodiscard]] ConfirmationCard* card() const { return m_card; }

    // The shapes that are drawn, in this view's coordinates: where the window is see-through
    // without a compositor, everything else is cut away.
    [[nodiscard]] QRegion shape() const;

    // The tab keys of the tab strip, in order.
    [[nodiscard]] static QString tabKey(LiveTab tab);
    // Shown under the thoughts while they are empty, here and on a saved note's page. A summary is
    // promised only while one will come: "Auto summary" on (summarizesAutomatically) and a language
    // model to make it (LanguageModelStatus).
    static inline const QString thoughtsPlaceholderText =
        QStringLiteral("Write your notes here. We'll make a separate summary at the end.");
    static inline const QString thoughtsPlaceholderWithoutSummary = QStringLiteral("Write your notes here.");
    [[nodiscard]] static QString currentThoughtsPlaceholder(bool summarizesAutomatically);
    // What the End card says the end does with the note: saved only while its file is written; a file
    // that waits in memory says so, and why.
    [[nodiscard]] static QString endCardMessage(MeetingStore::FileState file);
    // What it says of this note: nothing is kept of a note that never recorded and holds nothing written.
    [[nodiscard]] static QString endCardMessage(const LiveNoteControl& control);
    static inline const QString endKeepsNothingMessage =
        QStringLiteral("Nothing was recorded: there's no room left on the disk for this note's audio. Ending it "
                       "keeps no note.");

    static constexpr int stackInset = 6;
    static constexpr int panelGap = 8;
    static constexpr int cardTop = 52;
    static constexpr qreal panelRadius = 22;

Q_SIGNALS:
    // The drawn shapes moved or changed.
    void shapeChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildPill();
    void buildPanel();
    QWidget* buildHeader();
    QWidget* buildFooter();
    void togglePause();
    void startFromFooter();
    static void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

    void refreshState();
    void refreshTitle();
    void refreshNotes();
    void refreshTab();
    void refreshTranscript();
    void refreshNotice();
    void refreshFooter();
    void refreshCard();
    void refreshEndCard();
    void refreshTimer();
    void relayout();

    QPointer<LiveNoteControl> m_control;
    std::function<void()> m_resize;

    GlassPill* m_pill = nullptr;
    PillTimer* m_timer = nullptr;
    QTimer* m_tick = nullptr;
    HideOpenButton* m_hideOpen = nullptr;
    PillDivider* m_divider = nullptr;
    PillControls* m_controls = nullptr;
    PillIconButton* m_startNote = nullptr;

    SmokedGlass* m_panel = nullptr;
    QLineEdit* m_title = nullptr;
    ThemedLabel* m_service = nullptr;
    UnderlineTabs* m_tabs = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_thoughtsPage = nullptr;
    QPlainTextEdit* m_thoughts = nullptr;
    ThemedLabel* m_thoughtsPlaceholder = nullptr;
    QWidget* m_transcriptPage = nullptr;
    PlaceholderCard* m_transcriptPlaceholder = nullptr;
    TranscriptView* m_transcript = nullptr;
    AskView* m_ask = nullptr;
    QVBoxLayout* m_noticeSlot = nullptr;
    NoticeCard* m_notice = nullptr;
    QString m_noticeKey;
    RecordingStatus* m_status = nullptr;
    NoteStartButton* m_start = nullptr;
    ThemedLabel* m_backIn = nullptr;
    SourceToggles* m_sources = nullptr;
    ConfirmationCard* m_card = nullptr;
    std::optional<QPoint> m_pressedAt;  // where a press on the glass began, until it moves or ends
};

}  // namespace corvane
