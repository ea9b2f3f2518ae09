/*
 * Checks what the notes panel shows for each condition of a note, and what its buttons and fields
 * do to the note in return. A test sets a flag on the fake note and reads the widgets straight
 * away, or clicks and types and then reads the fake's flags and its log of calls. Operations such
 * as pause and endNote are logged rather than played out, so a test sets the state that would
 * follow by hand. The choice of notice is also tested on its own, without a window, since it
 * depends on the note alone.
 */
#include "NotesViewFixture.h"

#include "notetaker/panels/LiveNotices.h"
#include "speech/LanguageModelStatus.h"
#include "ui/CorvaneButton.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"
#include "ui/UnderlineTabs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using State = LiveNoteControl::State;
using test::NotesViewFixture;

class NotesViewFaces : public NotesViewFixture {};

// One note and one view walk through all the rows, so each row also tests the change from the row
// before it. Every row therefore sets state, expansion and card afresh and relies on nothing left
// over.
TEST_F(NotesViewFaces, EachStateShowsItsPillFooterAndTabs)
{
    struct Row {
        State state;
        bool expanded;
        bool card;
        bool timerShown;
        bool timerLive;
        QString pauseSymbol;  // empty: the "Start the note" button ends the pill
        QString footerButton;  // empty: the recording status stands there
        QString tabSymbol;
        QString heading;
    };
    const QList<Row> rows = {
        {State::Idle, true, false, false, false, {}, u"Start"_s, {}, u"NO TRANSCRIPT YET"_s},
        {State::Idle, false, false, false, false, {}, u"Start"_s, {}, u"NO TRANSCRIPT YET"_s},
        {State::Recording, true, false, true, true, u"pause.fill"_s, {}, u"waveform"_s, u"LISTENING"_s},
        {State::Recording, false, true, true, true, u"pause.fill"_s, {}, u"waveform"_s, u"LISTENING"_s},
        {State::Recording, true, true, true, true, u"pause.fill"_s, {}, u"waveform"_s, u"LISTENING"_s},
        {State::Paused, true, false, true, false, u"play.fill"_s, u"Resume"_s, {}, u"NO TRANSCRIPT YET"_s},
        {State::Paused, false, true, true, false, u"play.fill"_s, u"Resume"_s, {}, u"NO TRANSCRIPT YET"_s},
    };
    // Set once, as the recorded time is the same in every row: 75.4 seconds reads 1:15. The Idle
    // rows have the same time behind them and still expect no timer.
    note.m_recorded = 75.4;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.state) << " expanded " << row.expanded << " card " << row.card);
        note.setState(row.state);
        note.setPanelExpanded(row.expanded);
        note.setConfirmingEnd(row.card);
        NotesView& v = view();
        EXPECT_EQ(shown(v.timer()), row.timerShown);
        if (row.timerShown) {
            EXPECT_EQ(v.timer()->text(), u"1:15"_s);
            EXPECT_EQ(v.timer()->isLive(), row.timerLive);
        }
        // The start button and the row of controls take each other's place in the pill: an empty
        // pauseSymbol expects the first and a hidden End button, anything else the reverse.
        EXPECT_EQ(shown(v.startNoteButton()), row.pauseSymbol.isEmpty());
        if (!row.pauseSymbol.isEmpty()) {
            const QList<PillIconButton*> buttons = v.controls()->buttons();
            EXPECT_TRUE(shown(buttons.at(0)));
            EXPECT_EQ(buttons.at(1)->symbol(), row.pauseSymbol);
            EXPECT_EQ(buttons.at(1)->toolTip(), row.pauseSymbol == u"pause.fill"_s ? u"Pause the note"_s
                                                                                   : u"Resume the note"_s);
        } else {
            EXPECT_EQ(v.startNoteButton()->toolTip(), u"Start the note"_s);
            EXPECT_FALSE(shown(v.controls()->buttons().at(0)));
        }
        EXPECT_EQ(v.hideOpenButton()->text(), row.expanded ? u"Hide"_s : u"Open"_s);
        EXPECT_EQ(shown(v.panel()), row.expanded);
        // The card does not hang on the open panel: the fourth and seventh rows collapse the panel
        // and still expect the card to be visible.
        EXPECT_EQ(shown(v.card()), row.card);
        // The footer's pieces as they stand in the panel, shown or not.
        EXPECT_EQ(v.status()->isVisibleTo(v.panel()), row.footerButton.isEmpty());
        EXPECT_EQ(v.startButton()->isVisibleTo(v.panel()), !row.footerButton.isEmpty());
        if (!row.footerButton.isEmpty()) {
            EXPECT_EQ(v.startButton()->text(), row.footerButton);
        }
        EXPECT_TRUE(v.sources()->isVisibleTo(v.panel()));
        // The transcript tab carries its waveform only while recording; in Idle and Paused the
        // symbol is empty. The ask tab's symbol stays the same in every row.
        EXPECT_EQ(v.tabs()->symbol(u"transcript"_s), row.tabSymbol);
        EXPECT_EQ(v.tabs()->symbol(u"ask"_s), u"sparkles"_s);
        EXPECT_EQ(v.transcriptPlaceholder()->heading(), row.heading);
    }
}

TEST_F(NotesViewFaces, TheEmptyTranscriptMessageFollowsLiveTranscription)
{
    note.setSelectedTab(LiveTab::Transcript);
    EXPECT_EQ(view().transcriptPlaceholder()->message(),
              u"What you and the others say shows up here as you talk, a second or so behind."_s);
    note.setTranscribesLive(false);
    EXPECT_EQ(view().transcriptPlaceholder()->message(),
              u"Live transcription is off in Settings → Notetaker. The audio is still being recorded."_s);
    // A partial alone is already a transcript.
    note.setPartials({{Speaker::Others, u"so the"_s}});
    // Live transcription is still off at this point, so it is the partial that swaps the
    // placeholder for the transcript, whatever the setting says.
    EXPECT_FALSE(shown(view().transcriptPlaceholder()));
    EXPECT_TRUE(shown(view().transcriptView()));
}

TEST_F(NotesViewFaces, TheGreenResumeAndBackInFollowTheCallComingBack)
{
    // Green follows callIsBack alone, while the "Back in" line also needs a meeting to name. The
    // third row has the call back without a meeting: the button is green and the line stays
    // hidden.
    struct Row {
        bool callIsBack;
        bool hasMeeting;
        bool green;
        QString backIn;
    };
    const QList<Row> rows = {
        {false, true, false, {}},
        {true, true, true, u"Back in Zoom"_s},
        {true, false, true, {}},
    };
    // Paused for all rows, since that is the state in which the footer's button reads Resume.
    note.setState(State::Paused);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.callIsBack << row.hasMeeting);
        note.setMeeting(row.hasMeeting ? std::optional(MeetingDetector::Meeting{u"Zoom"_s, u"zoom"_s, {}, {}})
                                       : std::nullopt);
        note.setCallIsBack(row.callIsBack);
        EXPECT_EQ(view().startButton()->isGreen(), row.green);
        EXPECT_EQ(shown(view().backInLine()), !row.backIn.isEmpty());
        if (!row.backIn.isEmpty()) {
            EXPECT_EQ(view().backInLine()->text(), row.backIn);
        }
        EXPECT_EQ(shown(view().serviceLine()), row.hasMeeting);
    }
}

TEST_F(NotesViewFaces, StartAndPauseCallTheOperationOfTheState)
{
    click(view().startNoteButton());
    click(view().startButton());
    // Both start buttons must do the same two things in the same order: put the prompt away, then
    // begin with no meeting. The log holds the pair twice, once for each click.
    EXPECT_EQ(note.calls, (QStringList{u"hidePrompt"_s, u"begin:<none>"_s, u"hidePrompt"_s, u"begin:<none>"_s}));
    note.calls.clear();
    note.setState(State::Recording);
    // Button 1 of the pill is one button with two meanings: it pauses while recording and resumes
    // while paused. The state is set by hand in between, because the click only logs the call.
    click(view().controls()->buttons().at(1));
    note.setState(State::Paused);
    click(view().controls()->buttons().at(1));
    click(view().startButton());
    EXPECT_EQ(note.calls, (QStringList{u"pause:Pause"_s, u"resume"_s, u"resume"_s}));
}

// Which notice shows: the first of the fixed priority whose condition holds.
TEST(NoticeChoice, TheFirstNoticeThatAppliesIsTheOneShown)
{
    struct Row {
        State state;
        bool systemAudio;
        bool denied;
        bool failed;
        bool near;
        bool silent;
        bool slept;
        bool full;
        QString title;
    };
    const QString off = u"System audio is off"_s, soon = u"Notetaker stops soon"_s, mic = u"Not hearing your mic"_s,
                  sleep = u"Paused while your computer slept"_s, disk = u"The disk is full"_s;
    // While recording, system audio comes before the length limit, which comes before the silent
    // mic. While paused, the full disk comes before the silent mic, which comes before sleep. The
    // silent mic is the one notice here that also shows in Idle; the same flags in the wrong state
    // give no notice, as with a full disk while recording. In the third row permission is denied
    // but system audio isn't being recorded, so the denial doesn't count and "Notetaker stops
    // soon" wins.
    const QList<Row> rows = {
        {State::Recording, true, true, false, true, true, false, false, off},
        {State::Recording, true, false, true, false, false, false, false, off},
        {State::Recording, false, true, false, true, false, false, false, soon},
        {State::Recording, true, false, false, true, true, false, false, soon},
        {State::Recording, true, false, false, false, true, false, false, mic},
        {State::Recording, true, false, false, false, false, false, false, {}},
        {State::Recording, true, false, false, false, false, false, true, {}},
        {State::Paused, true, true, false, true, false, false, false, {}},
        {State::Paused, true, false, false, false, true, true, false, mic},
        {State::Paused, true, false, false, false, false, true, false, sleep},
        {State::Paused, true, true, true, true, true, true, true, disk},
        {State::Idle, true, true, false, true, true, true, false, mic},
        {State::Idle, true, false, false, false, false, true, false, {}},
        {State::Idle, true, false, false, false, false, false, true, {}},
    };
    for (const Row& row : rows) {
        // A new note for each row, so that an error or a full disk set in one row can't carry
        // over: those two are set only when the row asks for them.
        test::FakeLiveNote note;
        note.setState(row.state);
        note.setRecordsSystemAudio(row.systemAudio);
        note.setSystemAudioPermission(row.denied ? SystemAudioPermission::Denied : SystemAudioPermission::Granted);
        if (row.failed)
            note.setSystemAudioError(u"Couldn't start capture."_s);
        note.setNearMaxLength(row.near);
        note.setMicSeemsSilent(row.silent);
        note.setPausedBySleep(row.slept);
        if (row.full)
            note.setDiskFullAt(84.5);
        const std::optional<LiveNotice> notice = LiveNotice::choose(note);
        // No notice compares as an empty title, which is what {} stands for in the table. The
        // message on failure is the row's index, worked out from its address, so the loop has to
        // take rows by reference and not by copy.
        EXPECT_EQ(notice ? notice->title : QString(), row.title) << &row - rows.data();
    }
}

// A full disk is said with the time the recording stopped at, and goes with a resume.
TEST_F(NotesViewFaces, AFullDiskSaysWhereTheRecordingStopped)
{
    // The notice needs both the pause and the time: a full disk in a note that is recording shows
    // nothing.
    note.setState(State::Paused);
    note.setDiskFullAt(84.5);
    ASSERT_NE(view().notice(), nullptr);
    // 84.5 seconds is told as 1:24: the half second is dropped, not rounded up to 1:25.
    EXPECT_EQ(view().notice()->findChild<QLabel*>(u"noticeMessage"_s)->text(),
              u"Recording stopped at 1:24: there's no room left on the disk for this note's audio. What was recorded "
              u"until then is kept. Make room on the disk, then Resume to keep recording."_s);
    EXPECT_EQ(view().notice()->findChild<CorvaneButton*>(u"noticeAction"_s), nullptr) << "Resume is in the footer";
    note.setDiskFullAt(std::nullopt);
    note.setState(State::Recording);
    EXPECT_EQ(view().notice(), nullptr);
}

TEST_F(NotesViewFaces, IgnoreLetsTheNextNoticeInAndAMissingNameReadsYourMic)
{
    // Both conditions hold from the start, and the silent mic outranks the sleep. The sleep notice
    // can come up only once the first is dismissed.
    note.setState(State::Paused);
    note.setPausedBySleep(true);
    note.setMicSeemsSilent(true);
    ASSERT_NE(view().notice(), nullptr);
    const auto* message = view().notice()->findChild<QLabel*>(u"noticeMessage"_s);
    EXPECT_EQ(message->text(), u"No sound from your mic in the last minute. Check it isn't muted, or pick another mic "
                               u"under the title."_s);
    note.setMicName(u"USB Headset"_s);
    // Looked up again instead of read through message, so the check holds whether the view
    // rewrites its label or builds a new notice.
    EXPECT_TRUE(view().notice()->findChild<QLabel*>(u"noticeMessage"_s)->text().startsWith(u"No sound from USB Headset in"_s));
    auto* ignore = view().notice()->findChild<CorvaneButton*>(u"noticeAction"_s);
    ASSERT_NE(ignore, nullptr);
    EXPECT_EQ(ignore->text(), u"Ignore"_s);
    click(ignore);
    // Besides the logged call the silence itself has to end, or the same notice would be chosen
    // again and the sleep notice below would not appear.
    EXPECT_EQ(note.calls, QStringList{u"dismissSilenceWarning"_s});
    ASSERT_NE(view().notice(), nullptr);
    EXPECT_EQ(view().notice()->findChild<QLabel*>(u"noticeTitle"_s)->text(), u"Paused while your computer slept"_s);
    EXPECT_EQ(view().notice()->findChild<CorvaneButton*>(u"noticeAction"_s), nullptr);
}

TEST_F(NotesViewFaces, TheSystemAudioNoticeOffersSettingsOnlyWhereTheDesktopHasThem)
{
    note.setState(State::Recording);
    note.setSystemAudioError(u"Couldn't start capture."_s);
    // A capture error shows the notice, but no button is offered under the platform the tests run
    // on.
    EXPECT_EQ(view().notice()->findChild<CorvaneButton*>(u"noticeAction"_s), nullptr);
    note.setNearMaxLength(true);  // recomputed, still the first notice
    EXPECT_EQ(view().notice()->findChild<QLabel*>(u"noticeTitle"_s)->text(), u"System audio is off"_s);
    // The capture error is still set, but with system audio no longer recorded it doesn't count.
    // The length limit raised above is next in line, and its notice does have an action.
    note.setRecordsSystemAudio(false);
    auto* stop = view().notice()->findChild<CorvaneButton*>(u"noticeAction"_s);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), u"Stop now"_s);
    click(stop);
    EXPECT_TRUE(note.calls.contains(u"endNote"_s));
}

TEST_F(NotesViewFaces, ThePillOnlyRaisesFlagsAndTheCardDoesTheWork)
{
    note.setState(State::Recording);
    struct Row {
        int pillButton;
        QString action;
        QString call;
    };
    // Buttons are addressed by their place in the pill. Place 1 is left out because pause and
    // resume act at once and ask for no confirmation.
    const QList<Row> rows = {{0, u"End note"_s, u"endNote"_s}, {2, u"Restart"_s, u"restart"_s},
                             {3, u"Delete"_s, u"deleteNote"_s}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call.toStdString());
        note.calls.clear();
        click(view().controls()->buttons().at(row.pillButton));
        EXPECT_TRUE(note.isConfirming());
        // The press on the pill must log nothing: up to here only a flag is raised, and the note
        // is touched when the card's own button is pressed.
        EXPECT_TRUE(note.calls.isEmpty());
        ASSERT_TRUE(shown(view().card()));
        EXPECT_EQ(view().card()->confirmButton()->text(), row.action);
        click(view().card()->confirmButton());
        EXPECT_EQ(note.calls, QStringList{row.call});
        // Confirming leaves the flag up in the fake, so the card is still there to be cancelled.
        // Cancel then clears the flag and takes the card away, which leaves the next row a clean
        // start.
        click(view().card()->cancelButton());
        EXPECT_FALSE(note.isConfirming());
        EXPECT_EQ(view().card(), nullptr);
    }
}

TEST_F(NotesViewFaces, EscapeCancelsAndReturnConfirmsTheCard)
{
    note.setState(State::Recording);
    // The keys reach the card as shortcuts, and those work only in the active window.
    activate();
    note.setConfirmingDelete(true);
    QTest::keyClick(view().card(), Qt::Key_Escape);
    EXPECT_FALSE(note.confirmingDelete());
    note.setConfirmingEnd(true);
    QTest::keyClick(view().card(), Qt::Key_Return);
    // The whole log is compared, so this also shows that Escape lowered the delete flag without
    // calling any operation.
    EXPECT_EQ(note.calls, QStringList{u"endNote"_s});
}

TEST_F(NotesViewFaces, CollapsingKeepsTheCardInA232HighWindowAndThePillAloneIn56)
{
    note.setState(State::Recording);
    EXPECT_EQ(panel->height(), 660);
    note.setConfirmingRestart(true);
    // The click resizes the window by itself, with no refreshSize from the test: the panel folds
    // away and 232 leaves room for the pill and the open card.
    click(view().hideOpenButton());
    EXPECT_FALSE(note.panelExpanded());
    EXPECT_EQ(panel->height(), 232);
    EXPECT_TRUE(shown(view().card()));
    EXPECT_TRUE(shown(view().pill()));
    note.setConfirmingRestart(false);
    panel->refreshSize();  // the controller does this on every flag change
    EXPECT_EQ(panel->height(), 56);
    // Taken while only the pill is left. Growing from 56 back to 660 must happen downwards from
    // the same top left corner, or the pill would move under the pointer.
    const QPoint corner = panel->pos();
    click(view().hideOpenButton());
    EXPECT_EQ(panel->height(), 660);
    EXPECT_EQ(panel->pos(), corner);
}

// Without a compositor the window is cut to this shape: a card over the open panel must lie wholly
// inside it, or its buttons would show (and take clicks for) whatever window is behind.
TEST_F(NotesViewFaces, TheWindowShapeHoldsTheCardOverTheOpenPanel)
{
    note.setState(State::Recording);
    for (const bool expanded : {true, false}) {
        SCOPED_TRACE(expanded);
        note.setPanelExpanded(expanded);
        note.setConfirmingEnd(true);
        panel->refreshSize();
        ASSERT_TRUE(shown(view().card()));
        const QRegion shape = view().shape();
        const QRect card = view().card()->geometry();
        // The corners are sampled 12 pixels in, not at their very tips. The button's geometry is
        // relative to the card, so the card's top left is added to bring it into the coordinates
        // of the shape.
        for (const QPoint at : {card.center(), card.topLeft() + QPoint(12, 12), card.bottomRight() - QPoint(12, 12),
                                view().card()->confirmButton()->geometry().translated(card.topLeft()).center()})
            EXPECT_TRUE(shape.contains(at)) << at.x() << "," << at.y();
        EXPECT_TRUE(shape.contains(view().pill()->geometry().center()));
        // Lowered at the end of each round, so the collapsed round opens its card anew instead of
        // keeping the one from the open panel.
        note.setConfirmingEnd(false);
    }
}

TEST_F(NotesViewFaces, ASubmittedBlankTitleBecomesNewNoteAndOthersStayAsTyped)
{
    QLineEdit* title = view().titleField();
    // Both expected colours are resolved for the dark appearance, so the title has to use its dark
    // colours for the comparison below to hold.
    const QColor tertiary = Theme::Colors::textTertiary.resolve(Appearance::Dark);
    const QColor primary = Theme::Colors::textPrimary.resolve(Appearance::Dark);
    struct Row {
        QString typed;
        QString after;
        QColor colour;
    };
    // Only a title of nothing but white space is replaced; spaces around real text are kept. The
    // dim colour marks the exact default text: "New note" typed by hand is dim too, while "New
    // note " with a space after it counts as a title of its own.
    const QList<Row> rows = {{u"   "_s, u"New note"_s, tertiary},
                             {u" \t "_s, u"New note"_s, tertiary},
                             {u"  x  "_s, u"  x  "_s, primary},
                             {u"New note"_s, u"New note"_s, tertiary},
                             {u"New note "_s, u"New note "_s, primary}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        // The field still holds the previous row's title, and typing without clearing it would add
        // to that text.
        title->selectAll();
        title->del();
        QTest::keyClicks(title, row.typed);
        QTest::keyClick(title, Qt::Key_Return);
        EXPECT_EQ(note.title(), row.after);
        EXPECT_EQ(title->text(), row.after);
        EXPECT_EQ(title->palette().color(QPalette::Text), row.colour);
    }
}

TEST_F(NotesViewFaces, ThoughtsGoStraightToTheNoteAndSpacesHideThePlaceholder)
{
    EXPECT_TRUE(shown(view().thoughtsPlaceholder()));
    QTest::keyClicks(view().thoughtsEditor(), u"  "_s);
    // Spaces count as text here, unlike in the title: they reach the note untrimmed and hide the
    // placeholder.
    EXPECT_EQ(note.notes(), u"  "_s);
    EXPECT_FALSE(shown(view().thoughtsPlaceholder()));
    // The other direction: notes emptied from outside must clear the editor, which brings the
    // placeholder back.
    note.setNotes({});
    EXPECT_TRUE(view().thoughtsEditor()->toPlainText().isEmpty());
    EXPECT_TRUE(shown(view().thoughtsPlaceholder()));
}

// The placeholder promises a summary at the end only while one will come: "Auto summary" on and a
// language model set up; it follows both as they change.
TEST_F(NotesViewFaces, TheThoughtsPromiseASummaryOnlyWhileOneWillCome)
{
    // The status is shared by the whole process. The guard puts it back however the test ends, so
    // later tests don't start with the model missing.
    const auto restore = qScopeGuard([] { LanguageModelStatus::shared().setMissing(false); });
    struct Row {
        bool autoSummary;
        bool missing;
    };
    // The order is deliberate: each condition is switched off with the other one still holding,
    // then both are off, and the last row brings both back. The promise has to return as well as
    // go.
    for (const Row row : {Row{true, false}, Row{false, false}, Row{true, false}, Row{true, true}, Row{false, true},
                          Row{true, false}}) {
        SCOPED_TRACE(testing::Message() << "auto summary " << row.autoSummary << ", missing " << row.missing);
        note.setSummarizesAutomatically(row.autoSummary);
        LanguageModelStatus::shared().setMissing(row.missing);
        EXPECT_EQ(view().thoughtsPlaceholder()->text(), row.autoSummary && !row.missing
                                                            ? NotesView::thoughtsPlaceholderText
                                                            : u"Write your notes here."_s);
        EXPECT_TRUE(shown(view().thoughtsPlaceholder()));
    }
    // A panel made while no summary will come starts without the promise.
    for (const bool missing : {true, false}) {
        LanguageModelStatus::shared().setMissing(missing);
        // One variable drives both settings, so exactly one condition fails each time: with true,
        // summaries are on but the model is missing; with false, the model is there but summaries
        // are off.
        note.setSummarizesAutomatically(missing);
        // Built after both settings are in place, so the text comes from what the view reads as it
        // is made and not from a change it hears of later.
        NotesView later(note, [] {});
        EXPECT_EQ(later.thoughtsPlaceholder()->text(), u"Write your notes here."_s);
    }
}

// The End card says the note is saved only while its file holds it; a file that waits in memory is said,
// with why, and the card follows the file while it is open.
TEST_F(NotesViewFaces, TheEndCardSaysSavedOnlyWhileTheNoteIsWritten)
{
    using File = MeetingStore::FileState;
    note.setState(State::Recording);
    const QString saved = u"Recording stops and the note is saved to your meetings."_s;
    note.setConfirmingEnd(true);
    ASSERT_TRUE(shown(view().card()));
    EXPECT_EQ(view().card()->message(), saved);
    struct Row {
        File file;
        QString says;
    };
    // Written stands between the two waiting states, so the card must also go back to its first
    // text. For a written file the row holds the whole message, for a waiting one only the reason
    // inside it.
    const Row rows[] = {
        {File::WaitsForRoom, u"there's no room left on the disk"_s},
        {File::Written, saved},
        {File::WaitsForNextSave, u"it couldn't be written to the disk"_s},
        {File::Written, saved},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.file));
        // The card stays open through the whole loop, so each new message comes from the change of
        // file state and not from opening a card.
        note.setNoteFile(row.file);
        ASSERT_TRUE(shown(view().card()));
        const QString message = view().card()->message();
        if (row.file == File::Written)
            EXPECT_EQ(message, saved);
        else
            EXPECT_TRUE(message.contains(u"isn't saved yet"_s) && message.contains(row.says)) << message.toStdString();
        // The card still ends the note, whatever it says.
        note.calls.clear();
        click(view().card()->confirmButton());
        EXPECT_EQ(note.calls, QStringList{u"endNote"_s});
    }
    // Opened while the file waits, it says so from the start.
    note.setConfirmingEnd(false);
    // Changed while no card is open, so the next one can't learn of it from a change and has to
    // read the file's state as it opens.
    note.setNoteFile(File::WaitsForRoom);
    note.setConfirmingEnd(true);
    EXPECT_TRUE(view().card()->message().contains(u"isn't saved yet"_s));
}

TEST_F(NotesViewFaces, TheTabStripAndTheNoteShareTheSelectedTab)
{
    // Checked both ways: the click on the strip must reach the note, and the note's own change
    // below must move the strip. "ask" and "transcript" are the tabs' keys, not their labels:
    // "transcript" reads "Transcription" on screen.
    click(view().tabs()->button(u"ask"_s));
    EXPECT_EQ(note.selectedTab(), LiveTab::Ask);
    EXPECT_TRUE(shown(view().askView()));
    note.setSelectedTab(LiveTab::Transcript);
    EXPECT_EQ(view().tabs()->selection(), u"transcript"_s);
    EXPECT_EQ(view().tabs()->button(u"transcript"_s)->text(), u"Transcription"_s);
    EXPECT_FALSE(shown(view().askView()));
}

}  // namespace
}  // namespace corvane
