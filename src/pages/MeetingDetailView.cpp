#include "pages/MeetingDetailView.h"

#include "backend/LinkCopy.h"
#include "foundation/Clock.h"
#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/TranscriptView.h"
#include "pages/MeetingActions.h"
#include "pages/PageSupport.h"
#include "speech/LanguageModelStatus.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/DetailPage.h"
#include "ui/LinkNote.h"
#include "ui/ListFormat.h"
#include "ui/UnderlineTabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const QStringList noteTabNames{u"thoughts"_s, u"transcript"_s, u"summary"_s};

QString noteTabName(NotesTab tab)
{
    return noteTabNames.at(qsizetype(tab));
}

// The line under the tab strip.
class TabDivider final : public QWidget {
public:
    TabDivider()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Theme::Colors::border.resolve(this));
    }
};

// Keeps `view`, a child of `host`, over `slot` and `by` wider on each side: the slot's ancestors clip
// their children, so the view lives higher up and follows the slot wherever the layouts move it.
class Overhang final : public QObject {
public:
    Overhang(QWidget* slot, QWidget* view, int by) : QObject(view), m_slot(slot), m_view(view), m_by(by)
    {
        for (QWidget* watched = slot; watched && watched != view->parentWidget(); watched = watched->parentWidget())
            watched->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            follow();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void follow()
    {
        QWidget* host = m_view->parentWidget();
        if (!m_slot || !host)
            return;
        const QRect over(m_slot->mapTo(host, QPoint(0, 0)), m_slot->size());
        m_view->setGeometry(over.adjusted(-m_by, 0, m_by, 0));
        m_view->setVisible(m_slot->isVisibleTo(host));
        m_view->raise();
    }

    QPointer<QWidget> m_slot;
    QWidget* m_view;
    int m_by;
};

}  // namespace

QString MeetingDetailView::subtitle(const MeetingStore& store, const MeetingStore::Record& record)
{
    QString text = page::dateAndTime(record.startedAt) + u" \u00B7 "_s + ListTime::duration(record.duration);
    if (!record.endedAt)
        text += tr(" \u00B7 interrupted");
    if (store.retranscribing().contains(record.id))
        text += tr(" \u00B7 transcribing again\u2026");
    if (const QString file = noteFileNote(store.fileState(record.id)); !file.isEmpty())
        text += u" \u00B7 "_s + file;
    return text;
}

NotesTab MeetingDetailView::firstTab(const MeetingStore::Record& record, const SearchQuery& query)
{
    const std::optional<SearchHit> hit = searchHit(record, query);
    if (!hit)
        return NotesTab::Thoughts;
    switch (hit->field) {
    case SearchHit::Field::Transcript: return NotesTab::Transcript;
    case SearchHit::Field::Summary: return NotesTab::Summary;
    default: return NotesTab::Thoughts;
    }
}

MeetingDetailView::MeetingDetailView(MeetingStore& store, const QString& id, QStringList ids, SearchQuery query,
                                     SummaryTab::Services services, std::function<void(const QString&)> open,
                                     std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_store(&store), m_id(id), m_ids(std::move(ids)), m_query(std::move(query)),
      m_services(std::move(services)), m_copyLink(new CopyLinkControl(m_services.clock, u"note link"_s, this))
{
    const MeetingStore::Record record = *store.record(id);
    m_tab = firstTab(record, m_query);

    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(aboveTabs);
    m_tabs = new UnderlineTabs(noteTabNames, noteTabName(m_tab), [](const QString& tab) {
        if (tab == u"transcript")
            return tr("Transcript");
        if (tab == u"summary")
            return tr("Summary");
        return tr("My thoughts");
    });
    column->addWidget(m_tabs, 0, Qt::AlignLeft);
    column->addWidget(new TabDivider());
    m_tabColumn = new QVBoxLayout();
    m_tabColumn->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_tabColumn, 1);
    connect(m_tabs, &UnderlineTabs::selectionChanged, this,
            [this](const QString& tab) { setTab(NotesTab(noteTabNames.indexOf(tab))); });

    QList<QWidget*> quick;
    if (record.endedAt) {
        m_linkSlot = new QWidget();
        auto* slot = new QHBoxLayout(m_linkSlot);
        slot->setContentsMargins(0, 0, 0, 0);
        m_link = new ToolbarIconButton(u"link"_s, {}, [this] { (void)copyLink(); });
        quick.append(m_linkSlot);
        quick.append(m_link);
        m_copyLink->attach({[this](const QString& symbol) { m_link->setSymbol(symbol); }, m_link,
                            tr("Copy link. Anyone with the link sees the summary and the transcript."),
                            [this](LinkNote* note) { m_linkSlot->layout()->addWidget(note); }, {}});
    }
    MenuEntries menu = [this](QMenu& into) {
        if (m_store)
            fillMeetingMenu(into, *m_store, m_id, {});
    };
    m_page = new DetailPage(tr("Back to notes"), DetailTitle::editable(record.title, MeetingStore::newNoteTitle),
                            subtitle(store, record), deleteAction(store, record, close),
                            page::stepping(close, m_ids, m_id, std::move(open)), quick, std::move(menu), content);
    connect(m_page, &DetailPage::titleEdited, this,
            [this](const QString& title) { write(&MeetingStore::Record::title, title); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_page);
    page::updateNeighbours(*m_page, m_ids, m_id);
    // The thoughts' placeholder promises a summary only while one will come.
    const auto refreshPromise = [this] {
        if (m_store && m_thoughts && m_thoughts->placeholder())
            m_thoughts->placeholder()->setText(
                NotesView::currentThoughtsPlaceholder(m_store->summarizesAutomatically()));
    };
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, refreshPromise);
    connect(&store, &MeetingStore::summarizesAutomaticallyChanged, this, refreshPromise);
    showTab();
}

QCoro::Task<> MeetingDetailView::copyLink()
{
    if (!m_store || !m_link)
        co_return;
    const std::optional<MeetingStore::Record> current = m_store->record(m_id);
    if (!current)
        co_return;
    // Not a coroutine itself: its captures would go before the making ends. Named: g++ 12 destroys a
    // temporary of a co_await's expression twice.
    std::function<LinkCopy::Making()> make = [store = m_store.data(), note = *current] { return store->shareLink(note); };
    co_await m_copyLink->copy(std::move(make));
}

void MeetingDetailView::write(QString MeetingStore::Record::*field, const QString& value)
{
    if (!m_store)
        return;
    std::optional<MeetingStore::Record> current = m_store->record(m_id);
    // A note deleted here or by sync stays deleted: a late keystroke must not write it back.
    if (!current || (*current).*field == value)
        return;
    (*current).*field = value;
    m_store->save(*current);
}

void MeetingDetailView::setTab(NotesTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    m_tabs->setSelection(noteTabName(tab));
    showTab();
}

void MeetingDetailView::showTab()
{
    // The summary is kept, hidden, while another tab shows: laying a long summary out again on every
    // return to it would cost a frame or more, and it follows the note while hidden (see refresh).
    if (m_tabContent == m_summary && m_summary)
        m_summary->hide();
    else
        page::discard(m_tabContent);
    m_tabContent = nullptr;
    m_thoughts = nullptr;
    page::discard(m_transcriptView);
    m_transcriptView = nullptr;
    m_transcriptPane = nullptr;
    m_transcriptShown.reset();
    const std::optional<MeetingStore::Record> record = m_store ? m_store->record(m_id) : std::nullopt;
    if (!record)
        return;
    switch (m_tab) {
    case NotesTab::Thoughts:
        m_thoughts = new page::DetailEditor(record->notes,
                                           NotesView::currentThoughtsPlaceholder(m_store->summarizesAutomatically()));
        m_thoughts->dropDivider();
        connect(m_thoughts, &page::DetailEditor::edited, this,
                [this](const QString& text) { write(&MeetingStore::Record::notes, text); });
        m_tabContent = m_thoughts;
        break;
    case NotesTab::Transcript:
        m_tabContent = new QWidget();
        (new QVBoxLayout(m_tabContent))->setContentsMargins(0, 0, 0, 0);
        m_tabColumn->addWidget(m_tabContent, 1);  // in place first: the transcript follows where it is laid out
        refreshTranscript(*record);
        return;
    case NotesTab::Summary:
        if (m_summary) {
            m_summary->setRecord(*record);
            m_tabContent = m_summary;
            // Also while the page is hidden: it was hidden by hand, and would stay so when the page shows.
            m_summary->show();
            return;
        }
        m_summary = new SummaryTab(*m_store, *record, m_services);
        m_tabContent = m_summary;
        break;
    }
    // Sized as it will be before it is shown, so that its first layout is its only one.
    if (const QRect area = m_tabColumn->geometry(); area.isValid())
        m_tabContent->setGeometry(area);
    m_tabColumn->addWidget(m_tabContent, 1);
    // Shown now, not on the layout's queued call: shown after the pending repaint of the window, its
    // parts would ask for a second one of the same area.
    if (isVisible())
        m_tabContent->show();
}

void MeetingDetailView::refreshTranscript(const MeetingStore::Record& record)
{
    TranscriptShown shown{m_store->retranscribing().contains(record.id),
                          m_store->transcriptErrors().contains(record.id)
                              ? std::optional(m_store->transcriptErrors().value(record.id))
                              : std::nullopt,
                          record.transcript.value_or(QList<TranscriptSegment>{})};
    if (m_transcriptShown == shown)
        return;
    m_transcriptShown = shown;
    page::discard(m_transcriptPane);
    page::discard(m_transcriptView);
    m_transcriptView = nullptr;
    m_transcriptPane = new QWidget();
    auto* pane = new QVBoxLayout(m_transcriptPane);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    // A retry that runs or failed is said once above the lines, which stay: the note keeps its
    // transcript until a new one replaces it.
    if (shown.retranscribing) {
        pane->addSpacing(24);
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        row->addWidget(new BusySpinner(tr("Transcribing again…")));
        row->addWidget(new ThemedLabel(tr("Transcribing again…"), Theme::Fonts::body(), Theme::Colors::textSecondary));
        row->addStretch(1);
        pane->addLayout(row);
    } else if (shown.error) {
        pane->addSpacing(24);
        auto* error = new ThemedLabel(*shown.error, Theme::Fonts::body(), noteErrorRed);
        error->setObjectName(u"transcriptError"_s);
        error->setWordWrap(true);
        pane->addWidget(error);
    }
    QWidget* slot = m_transcriptPane;
    if (!shown.segments.isEmpty()) {
        // The view reaches into the page's padding by its own inset, so its text lines up with the
        // column's while its scroll bar sits out in the padding.
        m_transcriptView = new TranscriptView(false, m_query, this);
        m_transcriptView->setTranscript(shown.segments, {});
        if (shown.retranscribing || shown.error) {
            slot = new QWidget();
            pane->addWidget(slot, 1);
        }
    } else if (!shown.retranscribing && !shown.error) {
        pane->addSpacing(24);
        pane->addWidget(new EmptyState(u"waveform"_s, tr("No transcript"),
                                       tr("This note was recorded without live transcription. Both audio tracks are "
                                          "saved: use Retry transcript in the \u2026 menu.")));
        pane->addStretch(1);
    } else {
        pane->addStretch(1);
    }
    m_tabContent->layout()->addWidget(m_transcriptPane);
    if (m_transcriptView)
        new Overhang(slot, m_transcriptView, TranscriptView::sideInset);
}

bool MeetingDetailView::refresh(const QStringList& ids)
{
    const std::optional<MeetingStore::Record> record = m_store ? m_store->record(m_id) : std::nullopt;
    if (!record)
        return false;
    m_ids = ids;
    if (m_page->titleField() && m_page->titleField()->text() != record->title)
        m_page->setTitleText(record->title);
    m_page->setSubtitle(subtitle(*m_store, *record));
    page::updateNeighbours(*m_page, m_ids, m_id);
    if (m_thoughts)
        m_thoughts->setTextFromStore(record->notes);
    if (m_tab == NotesTab::Transcript)
        refreshTranscript(*record);
    if (m_summary)
        m_summary->setRecord(*record);
    return true;
}

}  // namespace corvane
