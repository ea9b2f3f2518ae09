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
#include "ui/SelectionControls.h"
#include "ui/Theme.h"
#include "ui/UnderlineTabs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const QString newNoteTitle = u"New note"_s;

class HairLine final : public QWidget {
public:
    explicit HairLine(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::Colors::border.resolve(this));
    }
};

bool blankTitle(const QString& title)
{
    for (const QChar c : title) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

}  // namespace

QString NotesView::currentThoughtsPlaceholder(bool summarizesAutomatically)
{
    return summarizesAutomatically && Summarizer::canSummarize() ? thoughtsPlaceholderText
                                                                 : thoughtsPlaceholderWithoutSummary;
}

QString NotesView::endCardMessage(MeetingStore::FileState file)
{
    switch (file) {
    case MeetingStore::FileState::Written: break;
    case MeetingStore::FileState::WaitsForRoom:
        return u"Recording stops, but the note isn't saved yet: there's no room left on the disk. It's saved to "
               u"your meetings as soon as there's room; keep Corvane open until then."_s;
    case MeetingStore::FileState::WaitsForNextSave:
        return u"Recording stops, but the note isn't saved yet: it couldn't be written to the disk. Ending it "
               u"tries again, as does each later change to it."_s;
    }
    return u"Recording stops and the note is saved to your meetings."_s;
}

QString NotesView::tabKey(LiveTab tab)
{
    switch (tab) {
    case LiveTab::Thoughts: return u"thoughts"_s;
    case LiveTab::Transcript: return u"transcript"_s;
    case LiveTab::Ask: return u"ask"_s;
    }
    return {};
}

NotesView::NotesView(LiveNoteControl& control, std::function<void()> resize, QWidget* parent)
    : QWidget(parent), m_control(&control), m_resize(std::move(resize))
{
    setObjectName(u"notesView"_s);
    setAppearance(this, Appearance::Dark);
    // Every role of its own, so nothing in the panel follows the system's light or dark palette.
    const auto dark = [](const AdaptiveColor& colour) { return colour.resolve(Appearance::Dark); };
    QPalette palette(dark(Theme::Colors::surface), dark(Theme::Colors::surface));
    palette.setColor(QPalette::WindowText, dark(Theme::Colors::textPrimary));
    palette.setColor(QPalette::Text, dark(Theme::Colors::textPrimary));
    palette.setColor(QPalette::ButtonText, dark(Theme::Colors::textPrimary));
    palette.setColor(QPalette::PlaceholderText, dark(Theme::Colors::textTertiary));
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
    for (auto changed : {&C::transcriptChanged, &C::partialsChanged, &C::transcribesLiveChanged})
        connect(&control, changed, this, &NotesView::refreshTranscript);
    for (auto changed : {&C::recordsSystemAudioChanged, &C::systemAudioErrorChanged, &C::systemAudioPermissionChanged,
                         &C::nearMaxLengthChanged, &C::micSeemsSilentChanged, &C::pausedBySleepChanged, &C::diskFullAtChanged,
                         &C::micNameChanged})
        connect(&control, changed, this, &NotesView::refreshNotice);
    connect(&control, &C::callIsBackChanged, this, &NotesView::refreshFooter);
    // A full disk sets the time back to where the audio ended.
    connect(&control, &C::diskFullAtChanged, this, &NotesView::refreshTimer);
    connect(&control, &C::noteFileChanged, this, [this] {
        if (m_control && m_control->confirmingEnd())
            refreshCard();
    });
    const auto refreshPromise = [this] {
        if (m_control)
            m_thoughtsPlaceholder->setText(currentThoughtsPlaceholder(m_control->summarizesAutomatically()));
    };
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, refreshPromise);
    connect(&control, &C::summarizesAutomaticallyChanged, this, refreshPromise);
    for (auto changed : {&C::confirmingEndChanged, &C::confirmingRestartChanged, &C::confirmingDeleteChanged,
                         &C::isConfirmingChanged})
        connect(&control, changed, this, &NotesView::refreshCard);

    m_hideOpen->setExpanded(control.panelExpanded());
    refreshState();
    refreshTitle();
    refreshNotes();
    refreshTab();
    refreshCard();
    relayout();
}

void NotesView::buildPill()
{
    m_pill = new GlassPill(this);
    m_pill->setObjectName(u"pill"_s);
    QHBoxLayout* row = m_pill->row();
    row->addWidget(new PillLogo(m_pill));
    m_timer = new PillTimer(0, true, m_pill);
    m_timer->setObjectName(u"pillTimer"_s);
    row->addWidget(m_timer);
    m_hideOpen = new HideOpenButton(m_pill);
    row->addWidget(m_hideOpen);
    connect(m_hideOpen, &QAbstractButton::clicked, this, [this] {
        if (!m_control)
            return;
        m_control->setPanelExpanded(!m_control->panelExpanded());
        if (m_resize)
            m_resize();
    });
    m_divider = new PillDivider(m_pill);
    row->addWidget(m_divider);
    m_controls = new PillControls(m_pill, row, false, u"note"_s,
                                  {[this] {
                                       if (m_control)
                                           m_control->setConfirmingEnd(true);
                                   },
                                   [this] { togglePause(); },
                                   [this] {
                                       if (m_control)
                                           m_control->setConfirmingRestart(true);
                                   },
                                   [this] {
                                       if (m_control)
                                           m_control->setConfirmingDelete(true);
                                   }});
    m_startNote = new PillIconButton(u"waveform"_s, u"Start the note"_s, std::nullopt, m_pill);
    m_startNote->setObjectName(u"startNote"_s);
    row->addWidget(m_startNote);
    connect(m_startNote, &QAbstractButton::clicked, this, &NotesView::togglePause);
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &NotesView::refreshTimer);
}

void NotesView::buildPanel()
{
    m_panel = new SmokedGlass(panelRadius, SmokedGlass::standardTint, this);
    m_panel->setObjectName(u"panel"_s);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto* tabsRow = new QHBoxLayout();
    tabsRow->setContentsMargins(24, 16, 24, 0);
    m_tabs = new UnderlineTabs({tabKey(LiveTab::Thoughts), tabKey(LiveTab::Transcript), tabKey(LiveTab::Ask)},
                               tabKey(LiveTab::Thoughts), [](const QString& tab) {
                                   if (tab == u"thoughts"_s)
                                       return u"My thoughts"_s;
                                   if (tab == u"transcript"_s)
                                       return u"Transcription"_s;
                                   return u"Ask anything"_s;
                               });
    m_tabs->setObjectName(u"tabs"_s);
    m_tabs->setSymbol(tabKey(LiveTab::Ask), u"sparkles"_s);
    tabsRow->addWidget(m_tabs);
    column->addLayout(tabsRow);
    connect(m_tabs, &UnderlineTabs::selectionChanged, this, [this](const QString& tab) {
        if (!m_control)
            return;
        for (LiveTab candidate : {LiveTab::Thoughts, LiveTab::Transcript, LiveTab::Ask}) {
            if (tabKey(candidate) == tab)
                m_control->setSelectedTab(candidate);
        }
    });
    column->addWidget(new HairLine(m_panel));

    m_content = new QStackedWidget(m_panel);
    m_content->setObjectName(u"tabContent"_s);
    // My thoughts: the editor over its placeholder, which shows through while the notes are empty.
    m_thoughtsPage = new QWidget();
    auto* overlay = new QGridLayout(m_thoughtsPage);
    overlay->setContentsMargins(0, 0, 0, 0);
    m_thoughtsPlaceholder = new ThemedLabel(currentThoughtsPlaceholder(m_control->summarizesAutomatically()),
                                            Theme::systemFont(14), Theme::Colors::textTertiary);
    m_thoughtsPlaceholder->setObjectName(u"thoughtsPlaceholder"_s);
    m_thoughtsPlaceholder->setWordWrap(true);
    m_thoughtsPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_thoughtsPlaceholder->setContentsMargins(28, 24, 28, 0);
    overlay->addWidget(m_thoughtsPlaceholder, 0, 0, Qt::AlignTop);
    auto* editorFrame = new QWidget();
    auto* editorMargins = new QVBoxLayout(editorFrame);
    editorMargins->setContentsMargins(23, 19, 23, 0);
    m_thoughts = new QPlainTextEdit();
    m_thoughts->setObjectName(u"thoughts"_s);
    m_thoughts->setFrameShape(QFrame::NoFrame);
    m_thoughts->setFont(Theme::systemFont(14));
    m_thoughts->document()->setDocumentMargin(5);
    m_thoughts->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    m_thoughts->viewport()->setAutoFillBackground(false);
    setTextColour(m_thoughts, QPalette::Text, Theme::Colors::textPrimary.resolve(Appearance::Dark));
    editorMargins->addWidget(m_thoughts);
    overlay->addWidget(editorFrame, 0, 0);
    connect(m_thoughts, &QPlainTextEdit::textChanged, this, [this] {
        if (m_control && m_thoughts->toPlainText() != m_control->notes())
            m_control->setNotes(m_thoughts->toPlainText());
    });
    m_content->addWidget(m_thoughtsPage);

    m_transcriptPage = new QWidget();
    auto* transcriptColumn = new QVBoxLayout(m_transcriptPage);
    transcriptColumn->setContentsMargins(0, 0, 0, 0);
    // The placeholder stands in a frame of its own, so that hiding it frees the whole tab.
    auto* placeholderFrame = new QWidget();
    auto* placeholderMargins = new QVBoxLayout(placeholderFrame);
    placeholderMargins->setContentsMargins(28, 24, 28, 0);
    m_transcriptPlaceholder = new PlaceholderCard(u"waveform"_s);
    placeholderMargins->addWidget(m_transcriptPlaceholder);
    placeholderMargins->addStretch(1);
    transcriptColumn->addWidget(placeholderFrame, 1);
    // Live in every state: a paused note's late words still come in.
    m_transcript = new TranscriptView(true);
    styleThinScrollBar(m_transcript->verticalScrollBar());
    transcriptColumn->addWidget(m_transcript, 1);
    m_content->addWidget(m_transcriptPage);

    m_ask = new AskView(*m_control);
    styleThinScrollBar(m_ask->conversation()->verticalScrollBar());
    m_content->addWidget(m_ask);
    column->addWidget(m_content, 1);

    m_noticeSlot = new QVBoxLayout();
    m_noticeSlot->setContentsMargins(16, 0, 16, 0);
    column->addLayout(m_noticeSlot);
    column->addWidget(buildFooter());
}

QWidget* NotesView::buildHeader()
{
    auto* header = new QWidget(m_panel);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(24, 22, 24, 0);
    column->setSpacing(6);
    m_title = new QLineEdit(header);
    m_title->setObjectName(u"title"_s);
    m_title->setFrame(false);
    m_title->setFont(Theme::Fonts::documentTitle());
    m_title->setPlaceholderText(newNoteTitle);
    m_title->setTextMargins(0, 0, 0, 0);
    m_title->setStyleSheet(u"QLineEdit { background: transparent; padding: 0; }"_s);
    setTextColour(m_title, QPalette::PlaceholderText, Theme::Colors::textTertiary.resolve(Appearance::Dark));
    column->addWidget(m_title);
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_control)
            m_control->setTitle(text);
    });
    connect(m_title, &QLineEdit::returnPressed, this, [this] {
        // A title of nothing but spaces and tabs falls back to the default; any other keeps its spaces.
        if (m_control && blankTitle(m_control->title()))
            m_control->setTitle(newNoteTitle);
    });
    m_service = new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary, header);
    m_service->setObjectName(u"service"_s);
    m_service->setTextFormat(Qt::PlainText);
    column->addWidget(m_service);
    return header;
}

QWidget* NotesView::buildFooter()
{
    auto* footer = new QWidget(m_panel);
    footer->setObjectName(u"footer"_s);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    m_status = new RecordingStatus(*m_control, footer);
    row->addWidget(m_status);
    m_start = new NoteStartButton(footer);
    row->addWidget(m_start);
    connect(m_start, &QAbstractButton::clicked, this, &NotesView::startFromFooter);
    m_backIn = new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary, footer);
    m_backIn->setObjectName(u"backIn"_s);
    m_backIn->setTextFormat(Qt::PlainText);
    row->addWidget(m_backIn);
    row->addStretch(1);
    m_sources = new SourceToggles(*m_control, footer);
    row->addWidget(m_sources);
    return footer;
}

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
    m_controls->setPaused(state != LiveNoteControl::State::Recording);
    m_startNote->setVisible(idle);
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
    m_status->showTime(seconds);
    m_timer->setLive(m_control->state() == LiveNoteControl::State::Recording);
}

void NotesView::refreshTitle()
{
    if (!m_control)
        return;
    const QString& title = m_control->title();
    if (m_title->text() != title)
        m_title->setText(title);
    const AdaptiveColor& colour = title == newNoteTitle ? Theme::Colors::textTertiary : Theme::Colors::textPrimary;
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
    m_content->setCurrentIndex(int(tab));
    if (tab == LiveTab::Transcript)
        refreshTranscript();
}

void NotesView::refreshTranscript()
{
    if (!m_control)
        return;
    const bool empty = m_control->transcript().isEmpty() && m_control->partials().isEmpty();
    m_transcriptPlaceholder->parentWidget()->setVisible(empty);
    m_transcript->setVisible(!empty);
    m_transcriptPlaceholder->setTexts(
        m_control->state() == LiveNoteControl::State::Recording ? u"Listening"_s : u"No transcript yet"_s,
        m_control->transcribesLive()
            ? u"What you and the others say shows up here as you talk, a second or so behind."_s
            : u"Live transcription is off in Settings → Notetaker. The audio is still being recorded."_s);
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
    if (key == m_noticeKey)
        return;
    m_noticeKey = key;
    delete m_notice;
    m_notice = nullptr;
    if (!chosen)
        return;
    m_notice = new NoticeCard(*chosen, m_panel);
    m_noticeSlot->addWidget(m_notice);
}

void NotesView::refreshFooter()
{
    if (!m_control)
        return;
    const LiveNoteControl::State state = m_control->state();
    const bool recording = state == LiveNoteControl::State::Recording;
    m_status->setVisible(recording);
    m_start->setVisible(!recording);
    m_start->setText(state == LiveNoteControl::State::Paused ? u"Resume"_s : u"Start"_s);
    m_start->updateGeometry();
    const bool back = m_control->callIsBack();
    m_start->setGreen(back);
    const std::optional<MeetingDetector::Meeting>& meeting = m_control->meeting();
    const bool showBackIn = !recording && back && meeting.has_value();
    m_backIn->setVisible(showBackIn);
    m_backIn->setText(showBackIn ? u"Back in "_s + meeting->service : QString());
}

void NotesView::refreshCard()
{
    if (!m_control)
        return;
    delete m_card;
    m_card = nullptr;
    QPointer<LiveNoteControl> control = m_control;
    if (control->confirmingEnd()) {
        m_card = new ConfirmationCard(
            u"End this note?"_s, endCardMessage(control->noteFile()), u"End note"_s, false,
            [control] {
                if (control)
                    control->setConfirmingEnd(false);
            },
            [control] {
                if (control)
                    control->endNote();
            },
            this);
    } else if (control->confirmingRestart()) {
        m_card = new ConfirmationCard(
            u"Restart this note?"_s,
            u"What's recorded and written so far is deleted, and a new note starts right away."_s, u"Restart"_s, true,
            [control] {
                if (control)
                    control->setConfirmingRestart(false);
            },
            [control] {
                if (control)
                    control->restart();
            },
            this);
    } else if (control->confirmingDelete()) {
        m_card = new ConfirmationCard(
            u"Delete this note?"_s,
            u"Recording stops and the note is deleted with its audio. This can't be undone."_s, u"Delete"_s, true,
            [control] {
                if (control)
                    control->setConfirmingDelete(false);
            },
            [control] {
                if (control)
                    control->deleteNote();
            },
            this);
    }
    if (m_card) {
        m_card->setObjectName(u"card"_s);
        m_card->show();
        m_card->raise();
    }
    relayout();
}

void NotesView::relayout()
{
    const bool expanded = !m_control || m_control->panelExpanded();
    m_pill->adjustSize();
    const QSize pillSize = m_pill->sizeHint();
    // The pill's glass sits one pixel inside its widget.
    m_pill->setGeometry((width() - pillSize.width()) / 2, stackInset - 1, pillSize.width(), pillSize.height());
    const int panelTop = stackInset + 44 + panelGap;
    m_panel->setGeometry(stackInset, panelTop, width() - 2 * stackInset, std::max(0, height() - panelTop - stackInset));
    m_panel->setVisible(expanded);
    if (m_card) {
        const QSize cardSize = m_card->sizeHint();
        m_card->setGeometry((width() - cardSize.width()) / 2, stackInset + cardTop, cardSize.width(), cardSize.height());
        m_card->raise();
    }
    Q_EMIT shapeChanged();
}

QRegion NotesView::shape() const
{
    // A union of the pieces: the card lies over the panel, and where they overlap is inside, not a hole.
    const auto rounded = [](const QRectF& rect, qreal radius) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        return QRegion(path.toFillPolygon().toPolygon());
    };
    const QRectF pill = QRectF(m_pill->geometry());
    QRegion region = rounded(pill, pill.height() / 2);
    if (m_panel->isVisibleTo(this))
        region += rounded(QRectF(m_panel->geometry()).adjusted(-1, -1, 1, 1), panelRadius + 1);
    if (m_card)
        region += rounded(QRectF(m_card->geometry()).adjusted(-1, -1, 1, 1), 19);
    return region;
}

void NotesView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void NotesView::mousePressEvent(QMouseEvent* event)
{
    // A press on the glass itself, outside every control, moves the window.
    if (event->button() == Qt::LeftButton) {
        if (QWindow* handle = window()->windowHandle()) {
            if (handle->startSystemMove()) {
                event->accept();
                return;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

}  // namespace corvane
