// The notes panel's view: what it reads of the note and how each change redraws it. Its pieces are
// built in NotesViewBuild.cpp, its cards in NotesViewCards.cpp, and where everything stands in
// NotesViewLayout.cpp.
#include "notetaker/panels/NotesView.h"

#include "notetaker/panels/AskView.h"
#include "notetaker/panels/LiveNotices.h"
#include "notetaker/panels/NoteSources.h"
#include "notetaker/panels/NotesViewParts.h"
#include "notetaker/panels/TranscriptView.h"
#include "speech/LanguageModelStatus.h"
#include "speech/Summarizer.h"
#include "ui/BasicViews.h"
#include "ui/PillControls.h"
#include "ui/Theme.h"
#include "ui/UnderlineTabs.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

QString NotesView::currentThoughtsPlaceholder(bool summarizesAutomatically)
{
    return summarizesAutomatically && Summarizer::canSummarize() ? thoughtsPlaceholderText
                                                                 : thoughtsPlaceholderWithoutSummary;
}

QString NotesView::tabKey(LiveTab tab)
{
    switch (tab) {
    case LiveTab::Thoughts: return u"thoughts"_s;
    case LiveTab::Transcript: return u"transcript"_s;
    case LiveTab::Ask: return u"ask"_s;
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // that checks enum switches can point out a new tab without a key.
    return {};
}

// Changes one role in a copy of the widget's palette and gives the copy back, so the other roles
// keep their colours. The role is set for the active, inactive and disabled groups alike.
void NotesView::setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Builds the widgets first, then connects the control's signals, then reads the first values. The
// refresh methods use the widgets without checking them, so nothing may call one before both build
// steps are done.
NotesView::NotesView(LiveNoteControl& control, std::function<void()> resize, QWidget* parent)
    : QWidget(parent), m_control(&control), m_resize(std::move(resize))
{
    setObjectName(u"notesView"_s);
    setAppearance(this, Appearance::Dark);
    // Every role of its own, so nothing in the panel follows the system's light or dark palette.
    const auto dark = [](const AdaptiveColor& colour) { return colour.resolve(Appearance::Dark); };
    // This constructor works out the remaining roles from the button and window colours; the lines
    // below replace the ones that need a colour of their own.
    QPalette palette(dark(Theme::Colors::surface), dark(Theme::Colors::surface));
    palette.setColor(QPalette::WindowText, dark(Theme::Colors::textPrimary));
    palette.setColor(QPalette::Text, dark(Theme::Colors::textPrimary));
    palette.setColor(QPalette::ButtonText, dark(Theme::Colors::textPrimary));
    palette.setColor(QPalette::PlaceholderText, dark(Theme::Colors::textTertiary));
    // Base is the background that text fields fill themselves with, so what lies behind them shows
    // through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, dark(Theme::Colors::accent));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(palette);
    buildPill();
    buildPanel();

    using C = LiveNoteControl;
    connect(&control, &C::stateChanged, this, &NotesView::refreshState);
    connect(&control, &C::panelExpandedChanged, this, [this] {
        m_hideOpen->setExpanded(m_control && m_control->panelExpanded());
        relayout();
    });
    connect(&control, &C::titleChanged, this, &NotesView::refreshTitle);
    connect(&control, &C::meetingChanged, this, [this] {
        refreshTitle();
        refreshFooter();
    });
    connect(&control, &C::notesChanged, this, &NotesView::refreshNotes);
    connect(&control, &C::selectedTabChanged, this, &NotesView::refreshTab);
    // A braced list like this compiles only while its signals share one member pointer type. A
    // signal with other parameters needs a connect of its own.
    for (auto changed : {&C::transcriptChanged, &C::partialsChanged, &C::transcribesLiveChanged})
        connect(&control, changed, this, &NotesView::refreshTranscript);
    for (auto changed : {&C::recordsSystemAudioChanged, &C::systemAudioErrorChanged, &C::systemAudioPermissionChanged,
                         &C::nearMaxLengthChanged, &C::micSeemsSilentChanged, &C::pausedBySleepChanged, &C::diskFullAtChanged,
                         &C::micNameChanged})
        connect(&control, changed, this, &NotesView::refreshNotice);
    connect(&control, &C::callIsBackChanged, this, &NotesView::refreshFooter);
    // A full disk sets the time back to where the audio ended.
    connect(&control, &C::diskFullAtChanged, this, &NotesView::refreshTimer);
    // Several of these signals are connected above as well. Qt runs the slots in the order they
    // were connected, so on a state change refreshState has finished before the End card is
    // refreshed.
    for (auto changed : {&C::noteFileChanged, &C::notesChanged, &C::titleChanged, &C::askMessagesChanged,
                         &C::diskFullAtChanged, &C::stateChanged})
        connect(&control, changed, this, &NotesView::refreshEndCard);
    const auto refreshPromise = [this] {
        if (m_control)
            m_thoughtsPlaceholder->setText(currentThoughtsPlaceholder(m_control->summarizesAutomatically()));
    };
    // The status object is shared and can outlive this view; with `this` as the context the
    // connection ends when the view is destroyed.
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, refreshPromise);
    connect(&control, &C::summarizesAutomaticallyChanged, this, refreshPromise);
    for (auto changed : {&C::confirmingEndChanged, &C::confirmingRestartChanged, &C::confirmingDeleteChanged,
                         &C::isConfirmingChanged})
        connect(&control, changed, this, &NotesView::refreshCard);

    // Signals tell only of later changes, so the values of the moment are read here. The
    // transcript, the notice, the footer and the timer need no call of their own, because
    // refreshState brings them along.
    m_hideOpen->setExpanded(control.panelExpanded());
    refreshState();
    refreshTitle();
    refreshNotes();
    refreshTab();
    refreshCard();
    relayout();
}

// One switch for all three states: it pauses a running note, resumes a paused one, and with no
// note takes the prompt away before beginning one without a meeting.
void NotesView::togglePause()
{
    if (!m_control)
        return;
    switch (m_control->state()) {
    case LiveNoteControl::State::Recording: m_control->pause(u"Pause"_s); break;
    case LiveNoteControl::State::Paused: m_control->resume(); break;
    case LiveNoteControl::State::Idle:
        m_control->hidePrompt();
        m_control->begin(std::nullopt);
        break;
    }
}

// Only Paused is told apart here; any other state begins a new note. While recording,
// refreshFooter keeps m_start hidden.
void NotesView::startFromFooter()
{
    if (!m_control)
        return;
    if (m_control->state() == LiveNoteControl::State::Paused) {
        m_control->resume();
        return;
    }
    m_control->hidePrompt();
    m_control->begin(std::nullopt);
}

// Sets the pill for the new state, then refreshes the parts below it. The layout comes last, since
// the steps before it show and hide widgets and may swap the notice.
void NotesView::refreshState()
{
    if (!m_control)
        return;
    const LiveNoteControl::State state = m_control->state();
    const bool idle = state == LiveNoteControl::State::Idle;
    m_timer->setVisible(!idle);
    m_divider->setVisible(!idle);
    for (PillIconButton* button : m_controls->buttons())
        button->setVisible(!idle);
    // Idle counts as paused here too, but the buttons are hidden then.
    m_controls->setPaused(state != LiveNoteControl::State::Recording);
    m_startNote->setVisible(idle);
    // The tick runs while paused as well as while recording. Starting a QTimer that is already
    // active begins its interval anew, so a running one is left alone and a change between
    // Recording and Paused does not delay the next tick.
    if (idle)
        m_tick->stop();
    else if (!m_tick->isActive())
        m_tick->start();
    m_tabs->setSymbol(tabKey(LiveTab::Transcript),
                      state == LiveNoteControl::State::Recording ? u"waveform"_s : QString(), Theme::systemGreen());
    refreshTranscript();
    refreshNotice();
    refreshFooter();
    // After the footer: the status that just showed read the time on its own.
    refreshTimer();
    relayout();
}

void NotesView::refreshTimer()
{
    if (!m_control)
        return;
    // One reading for both clocks, the pill's and the footer's, so they never disagree. It shows whole
    // seconds: a tick that leaves the text as it was repaints nothing.
    const double seconds = m_control->recordedTime();
    if (PillTimer::format(seconds) != m_timer->text())
        m_timer->setSeconds(seconds);
    // Handed on without the comparison above: the status may just have shown with a reading of its
    // own, even though the pill's text has not changed.
    m_status->showTime(seconds);
    m_timer->setLive(m_control->state() == LiveNoteControl::State::Recording);
}

void NotesView::refreshTitle()
{
    if (!m_control)
        return;
    const QString& title = m_control->title();
    // QLineEdit::setText moves the cursor to the end and drops the selection and the undo history.
    // When the control reports back what was just typed, the texts are equal and the caret stays
    // put.
    if (m_title->text() != title)
        m_title->setText(title);
    // The default title is dimmed like a hint. The text alone decides, so typing that same title
    // by hand dims it as well.
    const AdaptiveColor& colour = title == MeetingStore::newNoteTitle ? Theme::Colors::textTertiary : Theme::Colors::textPrimary;
    setTextColour(m_title, QPalette::Text, colour.resolve(Appearance::Dark));
    const std::optional<MeetingDetector::Meeting>& meeting = m_control->meeting();
    m_service->setVisible(meeting.has_value());
    m_service->setText(meeting ? meeting->service : QString());
}

void NotesView::refreshNotes()
{
    if (!m_control)
        return;
    const QString& notes = m_control->notes();
    // setPlainText would reset the cursor and the undo history, so it runs only when the notes
    // differ from what the editor holds, not for an echo of the user's own typing.
    if (m_thoughts->toPlainText() != notes)
        m_thoughts->setPlainText(notes);
    // Only an empty note shows the hint; spaces count as text.
    m_thoughtsPlaceholder->setVisible(notes.isEmpty());
}

void NotesView::refreshTab()
{
    if (!m_control)
        return;
    const LiveTab tab = m_control->selectedTab();
    m_tabs->setSelection(tabKey(tab));
    // The enumerator's value is the page's index, so the pages of m_content must stand in the
    // order of LiveTab.
    m_content->setCurrentIndex(int(tab));
    if (tab == LiveTab::Transcript)
        refreshTranscript();
}

void NotesView::refreshTranscript()
{
    if (!m_control)
        return;
    // Partials count as text, so the placeholder gives way at the first partial, before any line
    // of the transcript is there.
    const bool empty = m_control->transcript().isEmpty() && m_control->partials().isEmpty();
    // The widget around the placeholder is hidden, not just the card, so that it takes no room in
    // a layout beside the transcript.
    m_transcriptPlaceholder->parentWidget()->setVisible(empty);
    m_transcript->setVisible(!empty);
    m_transcriptPlaceholder->setTexts(
        m_control->state() == LiveNoteControl::State::Recording ? u"Listening"_s : u"No transcript yet"_s,
        m_control->transcribesLive()
            ? u"What you and the others say shows up here as you talk, a second or so behind."_s
            : u"Live transcription is off in Settings → Notetaker. The audio is still being recorded."_s);
    // While empty the view is only hidden, not cleared. When it shows again it gets the current
    // text within this same call, before control returns to the event loop.
    if (!empty)
        m_transcript->setTranscript(m_control->transcript(), m_control->partials());
}

void NotesView::refreshNotice()
{
    if (!m_control)
        return;
    const std::optional<LiveNotice> chosen = LiveNotice::choose(*m_control);
    // The same notice stays as it is; another one takes its place.
    const QString key = chosen ? chosen->title + u'\n' + chosen->message + u'\n' + QString::number(chosen->actions.size())
                               : QString();
    // To replace the card on show, a notice must differ in title, message or number of actions.
    // With neither a notice before nor now, both keys are empty and nothing is done.
    if (key == m_noticeKey)
        return;
    m_noticeKey = key;
    // Deleting the card also takes it out of its parent and the slot's layout. Clearing the
    // pointer keeps notice() from handing out a dead card when no other follows, and deleting a
    // null pointer next time does nothing.
    delete m_notice;
    m_notice = nullptr;
    if (!chosen)
        return;
    m_notice = new NoticeCard(*chosen, m_panel);
    m_noticeSlot->addWidget(m_notice);
}

// Exactly one of the recording status and the start button is shown, by whether the note is
// recording; paused and idle differ only in the button's text.
void NotesView::refreshFooter()
{
    if (!m_control)
        return;
    const LiveNoteControl::State state = m_control->state();
    const bool recording = state == LiveNoteControl::State::Recording;
    m_status->setVisible(recording);
    m_start->setVisible(!recording);
    m_start->setText(state == LiveNoteControl::State::Paused ? u"Resume"_s : u"Start"_s);
    // "Resume" and "Start" differ in width, so the layout is told to ask for the button's size
    // again.
    m_start->updateGeometry();
    const bool back = m_control->callIsBack();
    // Green follows the call alone, whereas the line beside it also needs a known meeting and a
    // note that is not recording. A paused note whose call returned without a meeting has a green
    // "Resume" and no line.
    m_start->setGreen(back);
    const std::optional<MeetingDetector::Meeting>& meeting = m_control->meeting();
    const bool showBackIn = !recording && back && meeting.has_value();
    m_backIn->setVisible(showBackIn);
    m_backIn->setText(showBackIn ? u"Back in "_s + meeting->service : QString());
}

}  // namespace corvane
