#include "NotesViewFixture.h"

#include "DesktopRender.h"

#include "speech/LanguageModelStatus.h"
#include "ui/SelectionControls.h"

#include <QDir>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using State = LiveNoteControl::State;
using test::NotesViewFixture;

// Over a desktop-like backdrop, saved for a person to look at.
void saveRender(const QImage& window, bool lightDesktop, const QString& name)
{
    const QString folder = QStringLiteral(NOTES_RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = u"%1/notes-%2-%3.png"_s.arg(folder, name, lightDesktop ? u"light"_s : u"dark"_s);
    EXPECT_TRUE(test::overDesktop(window, lightDesktop).save(path)) << path.toStdString();
}

class NotesPanelRenders : public NotesViewFixture {
protected:
    // The system appearance comes from the application palette; the panel is dark under both.
    void render(const QString& name)
    {
        const QPalette original = QApplication::palette();
        // Shown without taking the focus, as on a desktop: no text cursor in the title.
        view().titleField()->clearFocus();
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QApplication::processEvents();
        // Back to back, with no timer in between: the spinner keeps its step.
        QImage images[2];
        for (const bool light : {true, false}) {
            QPalette palette = original;
            palette.setColor(QPalette::Window, light ? QColor(0xF5, 0xF5, 0xF5) : QColor(0x1E, 0x1E, 0x1E));
            palette.setColor(QPalette::WindowText, light ? Qt::black : Qt::white);
            QApplication::setPalette(palette);
            QApplication::sendPostedEvents();
            images[light ? 0 : 1] = test::renderWindow(*panel);
        }
        QApplication::setPalette(original);
        saveRender(images[0], true, name);
        saveRender(images[1], false, name);
        EXPECT_EQ(images[0], images[1]) << name.toStdString() << " differs between the system appearances";
    }
    void recording()
    {
        note.setTitle(u"Weekly pricing sync"_s);
        note.setMeeting(MeetingDetector::Meeting{u"Google Meet"_s, u"Chromium"_s, {}, {}});
        note.setStartedAt(QDateTime::currentDateTimeUtc().addSecs(-754));
        note.m_recorded = 741;
        note.setState(State::Recording);
        note.setMicLevel(0.62f);
        note.setSystemAudioLevel(0.35f);
    }
};

TEST_F(NotesPanelRenders, IdleExpanded)
{
    render(u"idle-expanded"_s);
}

TEST_F(NotesPanelRenders, RecordingWithSystemAudioOff)
{
    recording();
    note.setNotes(u"They want the annual plan.\nAsk about seats for the support team."_s);
    note.setSystemAudioPermission(SystemAudioPermission::Denied);
    note.setSystemAudioError(u"System audio recording is off for Corvane."_s);
    ASSERT_NE(view().notice(), nullptr);
    render(u"recording-system-audio-off"_s);
}

TEST_F(NotesPanelRenders, TranscriptionWithTwoPendingRows)
{
    recording();
    note.setSelectedTab(LiveTab::Transcript);
    note.setTranscript({TranscriptSegment::make(Speaker::You, 4.2, u"Thanks for making time today."_s),
                        TranscriptSegment::make(Speaker::Others, 9.8,
                                                u"Of course. We looked at the proposal and the numbers mostly work "
                                                u"for us, but the seat count is the open question."_s),
                        TranscriptSegment::make(Speaker::You, 21.0, u"How many seats are you thinking?"_s)});
    note.setPartials({{Speaker::Others, u"Probably around forty to start, then"_s}, {Speaker::You, u"Okay so"_s}});
    render(u"transcription-pending"_s);
}

TEST_F(NotesPanelRenders, PausedBySleep)
{
    recording();
    note.setState(State::Paused);
    note.setPausedBySleep(true);
    note.setCallIsBack(true);
    render(u"paused-by-sleep"_s);
}

// The recording stopped by a full disk: said on the panel, the clock stopped where the tracks ended.
TEST_F(NotesPanelRenders, StoppedByAFullDisk)
{
    recording();
    note.setState(State::Paused);
    note.setDiskFullAt(741);
    ASSERT_NE(view().notice(), nullptr);
    render(u"stopped-by-full-disk"_s);
}

// A note begun on a full disk: nothing recorded, the notice says recording couldn't start, and the End
// card that nothing is kept.
TEST_F(NotesPanelRenders, BegunOnAFullDisk)
{
    note.setStartedAt(QDateTime::currentDateTimeUtc().addSecs(-107));
    note.setState(State::Paused);
    note.setDiskFullAt(0);
    ASSERT_NE(view().notice(), nullptr);
    render(u"begun-on-full-disk"_s);
    note.setKeepsNothing(true);
    note.setNoteFile(MeetingStore::FileState::WaitsForRoom);
    note.setConfirmingEnd(true);
    panel->refreshSize();
    ASSERT_NE(view().card(), nullptr);
    EXPECT_EQ(view().card()->message(), NotesView::endKeepsNothingMessage);
    render(u"begun-on-full-disk-end-card"_s);
}

// No language model: the empty thoughts promise no summary.
TEST_F(NotesPanelRenders, ThoughtsWithoutALanguageModel)
{
    LanguageModelStatus::shared().setMissing(true);
    recording();
    EXPECT_EQ(view().thoughtsPlaceholder()->text(), NotesView::thoughtsPlaceholderWithoutSummary);
    render(u"thoughts-no-language-model"_s);
    LanguageModelStatus::shared().setMissing(false);
}

// Auto summary off: the empty thoughts promise no summary.
TEST_F(NotesPanelRenders, ThoughtsWithAutoSummaryOff)
{
    note.setSummarizesAutomatically(false);
    recording();
    EXPECT_EQ(view().thoughtsPlaceholder()->text(), NotesView::thoughtsPlaceholderWithoutSummary);
    render(u"thoughts-auto-summary-off"_s);
}

// The End card over a note stopped by a full disk whose file waits for room, and collapsed with the
// card of a note whose file could not be written for another reason.
TEST_F(NotesPanelRenders, EndCardsOfANoteNotYetSaved)
{
    recording();
    note.setState(State::Paused);
    note.setDiskFullAt(741);
    note.setNoteFile(MeetingStore::FileState::WaitsForRoom);
    note.setConfirmingEnd(true);
    panel->refreshSize();
    render(u"end-card-waits-for-room"_s);
    note.setDiskFullAt(std::nullopt);
    note.setNoteFile(MeetingStore::FileState::WaitsForNextSave);
    note.setPanelExpanded(false);
    panel->refreshSize();
    ASSERT_EQ(panel->height(), 232);
    const QRect card = view().card()->geometry();
    EXPECT_LE(card.bottom(), view().height() - NotesView::stackInset) << "the longer message still fits";
    render(u"end-card-collapsed-not-written"_s);
}

TEST_F(NotesPanelRenders, CollapsedWithTheDeleteCard)
{
    recording();
    note.setPanelExpanded(false);
    note.setConfirmingDelete(true);
    panel->refreshSize();
    ASSERT_EQ(panel->height(), 232);
    render(u"collapsed-delete-card"_s);
}

TEST_F(NotesPanelRenders, AskWithBubblesAndSpinner)
{
    recording();
    note.setSelectedTab(LiveTab::Ask);
    note.setAskMessages({AskMessage::make(true, u"What did they say about the budget?"_s),
                         AskMessage::make(false, u"They said the budget is fixed for this quarter, but they could "
                                                 u"move part of it to next quarter if the rollout slips."_s),
                         AskMessage::make(true, u"Recap the conversation so far in a few lines."_s)});
    note.setAsking(true);
    note.setAskDraft(u"And the timeline?"_s);
    render(u"ask"_s);
}

// With no language model behind the gateway the Ask tab says why, once, and offers nothing to send.
TEST_F(NotesPanelRenders, AskWithoutALanguageModel)
{
    recording();
    note.setSelectedTab(LiveTab::Ask);
    LanguageModelStatus::shared().setMissing(true);
    render(u"ask-no-language-model"_s);
    LanguageModelStatus::shared().setMissing(false);
}

}  // namespace
}  // namespace corvane
