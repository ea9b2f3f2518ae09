// The pieces of the notes panel's view: the pill, and the panel with its header, tabs, content and
// footer.
#include "notetaker/panels/NotesView.h"

#include "notetaker/panels/AskView.h"
#include "notetaker/panels/NoteSources.h"
#include "notetaker/panels/NotesViewParts.h"
#include "notetaker/panels/TranscriptView.h"
#include "ui/BasicViews.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"
#include "ui/UnderlineTabs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Stretched sideways by the layout it's put in. The colour is resolved anew in each paint, so the
// line holds no colour that could go stale.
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

// Tells whether a title has nothing to show. An empty string is blank too, since the loop finds
// nothing to object to; a space and a tab together are blank, while a space and a letter are not.
// Other kinds of white space, such as a no-break space, count as content.
bool blankTitle(const QString& title)
{
    for (const QChar c : title) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

}  // namespace

// Fills the pill from left to right: the row shows its pieces in the order they're added here, so
// moving an addWidget call moves the piece. The callbacks test m_control when they run, not when
// they're connected.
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
    // The new state goes into the control before m_resize is called, so a resize that reads it
    // finds the panel already folded or open. The button's own label isn't touched here.
    connect(m_hideOpen, &QAbstractButton::clicked, this, [this] {
        if (!m_control)
            return;
        m_control->setPanelExpanded(!m_control->panelExpanded());
        if (m_resize)
            m_resize();
    });
    m_divider = new PillDivider(m_pill);
    row->addWidget(m_divider);
    // Ending, restarting and deleting only raise a confirming flag here; refreshCard turns the
    // flag into a card, and the note itself is touched only from that card's confirm callback.
    // Pausing asks nothing and goes straight to togglePause.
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
    // Shares togglePause with the pause control, so a change to that method reaches both buttons.
    m_startNote = new PillIconButton(u"waveform"_s, u"Start the note"_s, std::nullopt, m_pill);
    m_startNote->setObjectName(u"startNote"_s);
    row->addWidget(m_startNote);
    connect(m_startNote, &QAbstractButton::clicked, this, &NotesView::togglePause);
    // Only set up here, not started: once running, it calls refreshTimer each second.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &NotesView::refreshTimer);
}

// Stacks the panel from top to bottom. m_control must be set before this runs: the thoughts
// placeholder, the ask view and the footer's pieces dereference it while being built. The slots
// connected along the way run later and test it for themselves.
void NotesView::buildPanel()
{
    // Made before the header and the footer, which both take m_panel as the parent of their
    // widgets.
    m_panel = new SmokedGlass(panelRadius, SmokedGlass::standardTint, this);
    m_panel->setObjectName(u"panel"_s);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto* tabsRow = new QHBoxLayout();
    tabsRow->setContentsMargins(24, 16, 24, 0);
    // The tabs are known by the strings tabKey gives, while the label function compares against
    // literals. A key that matches neither literal is labelled "Ask anything", so a renamed key
    // has to be changed in both places.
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
        // Turns the key back into its LiveTab by trying each one's tabKey; a key that fits none
        // leaves the selected tab as it was.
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
    // A grid lets two widgets share one cell: placeholder and editor both go into row 0, column 0,
    // and the editor, added later, lies on top.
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
    // Lines the typed text up with the placeholder: 23 and the document margin of 5 make its 28 at
    // the side, and 19 and 5 make its 24 at the top. Change one of these and the text jumps when
    // the first letter is typed.
    editorMargins->setContentsMargins(23, 19, 23, 0);
    m_thoughts = new QPlainTextEdit();
    m_thoughts->setObjectName(u"thoughts"_s);
    m_thoughts->setFrameShape(QFrame::NoFrame);
    m_thoughts->setFont(Theme::systemFont(14));
    m_thoughts->document()->setDocumentMargin(5);
    m_thoughts->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    m_thoughts->viewport()->setAutoFillBackground(false);
    // Resolved for the dark appearance whatever the window's own is, because the panel behind the
    // text stays dark.
    setTextColour(m_thoughts, QPalette::Text, Theme::Colors::textPrimary.resolve(Appearance::Dark));
    editorMargins->addWidget(m_thoughts);
    overlay->addWidget(editorFrame, 0, 0);
    // textChanged also fires when code fills the editor, so the text is compared first: notes that
    // came from the control aren't written back to it.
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
    // The frame and the transcript have the same stretch, so whichever is left visible when the
    // other is hidden gets the full height.
    transcriptColumn->addWidget(placeholderFrame, 1);
    // Live in every state: a paused note's late words still come in.
    m_transcript = new TranscriptView(true);
    styleThinScrollBar(m_transcript->verticalScrollBar());
    transcriptColumn->addWidget(m_transcript, 1);
    m_content->addWidget(m_transcriptPage);

    m_ask = new AskView(*m_control);
    styleThinScrollBar(m_ask->conversation()->verticalScrollBar());
    m_content->addWidget(m_ask);
    // The only stretch in the column: spare height goes to the content, while header, tabs and
    // footer keep their own.
    column->addWidget(m_content, 1);

    // An empty layout with no margin above or below, so it takes up no height until something is
    // put into it.
    m_noticeSlot = new QVBoxLayout();
    m_noticeSlot->setContentsMargins(16, 0, 16, 0);
    column->addLayout(m_noticeSlot);
    column->addWidget(buildFooter());
}

// Returns the header already parented to m_panel; the caller still has to place it in a layout.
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
    m_title->setPlaceholderText(MeetingStore::newNoteTitle);
    m_title->setTextMargins(0, 0, 0, 0);
    m_title->setStyleSheet(u"QLineEdit { background: transparent; padding: 0; }"_s);
    setTextColour(m_title, QPalette::PlaceholderText, Theme::Colors::textTertiary.resolve(Appearance::Dark));
    column->addWidget(m_title);
    // textEdited fires for the user's typing but not for setText, so a title set from code doesn't
    // come back here as an edit.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_control)
            m_control->setTitle(text);
    });
    // Looks at the control's title rather than the field's, since each edit has already been
    // passed on by the slot above. The check waits for Return, so the field can be emptied while a
    // new title is typed.
    connect(m_title, &QLineEdit::returnPressed, this, [this] {
        // A title of nothing but spaces and tabs falls back to the default; any other keeps its spaces.
        if (m_control && blankTitle(m_control->title()))
            m_control->setTitle(MeetingStore::newNoteTitle);
    });
    // Plain text, so a name that looks like markup is shown as it's written.
    m_service = new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary, header);
    m_service->setObjectName(u"service"_s);
    m_service->setTextFormat(Qt::PlainText);
    column->addWidget(m_service);
    return header;
}

// Lays out the status, the start button and the m_backIn label from the left, with the source
// toggles at the right. Like the header, it needs m_panel, and it dereferences m_control.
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
    // Goes to startFromFooter, not to togglePause as the pill's start button does.
    connect(m_start, &QAbstractButton::clicked, this, &NotesView::startFromFooter);
    m_backIn = new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary, footer);
    m_backIn->setObjectName(u"backIn"_s);
    m_backIn->setTextFormat(Qt::PlainText);
    row->addWidget(m_backIn);
    // Takes up the spare width, which pushes the source toggles to the right edge.
    row->addStretch(1);
    m_sources = new SourceToggles(*m_control, footer);
    row->addWidget(m_sources);
    return footer;
}

}  // namespace corvane
