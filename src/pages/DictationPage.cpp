#include "pages/DictationPage.h"

#include "foundation/Clock.h"
#include "pages/PageCoordinator.h"
#include "pages/PageSupport.h"
#include "ui/BasicViews.h"
#include "ui/DemoVignettes.h"
#include "ui/DetailPage.h"
#include "ui/IntroCard.h"
#include "ui/ListFormat.h"
#include "ui/ListPage.h"
#include "ui/SelectionControls.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

DeleteAction deleteAction(DictationStore& store, const DictationRecord& record, std::function<void()> then)
{
    QPointer<DictationStore> guarded(&store);
    return DeleteAction{QObject::tr("Delete this dictation?"),
                        QObject::tr("The text and the audio are deleted. This can't be undone."),
                        [guarded, id = record.id, then = std::move(then)] {
                            if (guarded)
                                guarded->deleteRecords({id});
                            if (then)
                                then();
                        }};
}

void fillDictationMenu(QMenu& menu, DictationStore& store, PageCoordinator& coordinator, const QString& id,
                       const std::function<void()>& edit)
{
    QPointer<DictationStore> guarded(&store);
    QPointer<PageCoordinator> choice(&coordinator);
    if (edit) {
        menu.addAction(QObject::tr("Copy"), [guarded, id] {
            if (guarded)
                if (const auto record = guarded->record(id))
                    page::copyPlainText(record->text);
        });
        menu.addAction(QObject::tr("Edit"), edit);
        menu.addSeparator();
        menu.addAction(store.playing() == id ? QObject::tr("Stop audio") : QObject::tr("Play audio"), [guarded, id] {
            if (guarded)
                guarded->togglePlay(id);
        });
    }
    QAction* retry = menu.addAction(QObject::tr("Retry transcript"), [guarded, choice, id] {
        if (!guarded || !choice)
            return;
        if (const auto record = guarded->record(id))
            (void)guarded->retry(*record, choice->dictationASR(), choice->dictationFormatter());
    });
    retry->setEnabled(!store.retrying().contains(id));
}

// ---- row

DictationRow::DictationRow(DictationStore& store, PageCoordinator& coordinator, Clock& clock,
                           const DictationRecord& record, std::optional<StyledText> hit, RowSelection selection,
                           std::function<void()> edit, QWidget* parent)
    : QWidget(parent), m_store(store), m_clock(clock), m_id(record.id), m_text(record.text)
{
    auto* content = new QWidget();
    auto* across = new QHBoxLayout(content);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(8);
    across->addWidget(new RowText(std::nullopt, std::nullopt, record.text, 3, std::move(hit),
                                  page::timeOfDay(record.date)),
                      1);
    m_spinner = new page::BusySpinner(tr("Transcribing again…"));
    across->addWidget(m_spinner, 0, Qt::AlignVCenter);

    m_copyButton = new RowIconButton(u"doc.on.doc"_s, tr("Copy"), [this] { copy(); });
    QPointer<PageCoordinator> guardedCoordinator(&coordinator);
    MenuEntries menu = [this, guardedCoordinator, edit = std::move(edit)](QMenu& into) {
        if (guardedCoordinator)
            fillDictationMenu(into, m_store, *guardedCoordinator, m_id, edit);
    };
    m_item = new ItemRow(std::move(selection), false, deleteAction(store, record), [this] { copy(); }, content,
                         {m_copyButton}, std::move(menu));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_item);
    refreshState();
}

void DictationRow::setSelection(RowSelection selection)
{
    m_item->setSelection(std::move(selection));
}

void DictationRow::refreshState()
{
    m_spinner->setVisible(m_store.retrying().contains(m_id));
    m_item->setPinsActions(m_store.playing() == m_id || m_copied);
}

void DictationRow::copy()
{
    page::copyPlainText(m_text);
    setCopied(true);
    // Each copy runs its own reset; the row is the timer's context, so a row gone first is never touched.
    m_clock.schedule(copiedFor, this, [this] { setCopied(false); });
}

void DictationRow::setCopied(bool copied)
{
    m_copied = copied;
    m_copyButton->setSymbol(copied ? u"checkmark"_s : u"doc.on.doc"_s);
    m_copyButton->setToolTip(copied ? tr("Copied") : tr("Copy"));
    refreshState();
}

// ---- detail

DictationDetail::DictationDetail(DictationStore& store, PageCoordinator& coordinator, const DictationRecord& record,
                                 QStringList ids, std::function<void(const QString&)> open,
                                 std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_store(store), m_record(record), m_ids(std::move(ids))
{
    m_editor = new page::DetailEditor(record.text);
    m_play = new ToolbarIconButton(u"play.fill"_s, tr("Play the audio"), [this] { m_store.togglePlay(m_record.id); });
    auto* copy = new ToolbarIconButton(u"doc.on.doc"_s, tr("Copy"), [this] { page::copyPlainText(m_record.text); });
    QPointer<PageCoordinator> guardedCoordinator(&coordinator);
    MenuEntries menu = [this, guardedCoordinator](QMenu& into) {
        if (guardedCoordinator)
            fillDictationMenu(into, m_store, *guardedCoordinator, m_record.id, {});
    };
    // The neighbours are looked up when a button is pressed, so they follow the search as it stands.
    DetailPage::Navigation navigation{
        close,
        [this, open] {
            if (const auto id = page::neighbor(m_ids, m_record.id, -1))
                open(*id);
        },
        [this, open] {
            if (const auto id = page::neighbor(m_ids, m_record.id, 1))
                open(*id);
        },
    };
    m_page = new DetailPage(tr("Back to dictations"), DetailTitle::none(), subtitle(),
                            deleteAction(store, record, close), std::move(navigation), {m_play, copy}, std::move(menu),
                            m_editor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_page);
    connect(m_editor, &page::DetailEditor::edited, this, [this](const QString& text) {
        m_store.edit(m_record.id, text);  // saved and reported before it returns
    });
    refreshState();
}

void DictationDetail::refresh(const DictationRecord& record, const QStringList& ids)
{
    m_record = record;
    m_ids = ids;
    m_editor->setTextFromStore(record.text);
    refreshState();
}

QString DictationDetail::subtitle() const
{
    QStringList parts{page::dateAndTime(m_record.date), ListTime::duration(m_record.seconds)};
    if (m_store.retrying().contains(m_record.id))
        parts.append(tr("transcribing again…"));
    return parts.join(u" · "_s);
}

void DictationDetail::refreshState()
{
    const bool playing = m_store.playing() == m_record.id;
    m_play->setSymbol(playing ? u"stop.fill"_s : u"play.fill"_s);
    m_play->setToolTip(playing ? tr("Stop") : tr("Play the audio"));
    m_page->setSubtitle(subtitle());
    page::updateNeighbours(*m_page, m_ids, m_record.id);
}

// ---- page

DictationView::DictationView(DictationStore& store, PageCoordinator& coordinator, QWidget* parent)
    : DictationView(store, coordinator, Clock::system(), parent)
{
}

DictationView::DictationView(DictationStore& store, PageCoordinator& coordinator, Clock& clock, QWidget* parent)
    : QWidget(parent), m_store(store), m_coordinator(coordinator), m_clock(clock)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_allIds = store.syncIDs();
    refreshFiltered();
    present();
    connect(&store, &VoiceRecordStore::recordsChanged, this, &DictationView::recordsChanged);
    auto followState = [this] {
        if (m_detail) {
            if (const auto record = m_store.record(m_detail->id()))
                m_detail->refresh(*record, m_filteredIds);
            return;
        }
        for (const QPointer<DictationRow>& row : std::as_const(m_rows))
            if (row)
                row->refreshState();
    };
    connect(&store, &VoiceRecordStore::playingChanged, this, followState);
    connect(&store, &VoiceRecordStore::retryingChanged, this, followState);
    connect(&coordinator, &PageCoordinator::listeningChanged, this, &DictationView::refreshMainButton);
    connect(&coordinator, &PageCoordinator::shortcutsChanged, this, [this] {
        if (!m_detail)
            showList();
    });
}

void DictationView::setSearch(const QString& search)
{
    if (m_header)
        m_header->setSearch(search);  // comes back through searchChanged
    if (search == m_search)
        return;
    m_search = search;
    refreshFiltered();
    if (!m_detail) {
        rebuildContent();
        refreshBar();
    }
}

void DictationView::open(const QString& id)
{
    m_openID = id;
    present();
}

void DictationView::close()
{
    m_openID.reset();
    present();
}

DictationRow* DictationView::row(const QString& id) const
{
    return m_rows.value(id).data();
}

void DictationView::recordsChanged()
{
    ++m_generation;  // positions held by rows not yet made are stale now
    m_localDates.clear();
    const QStringList ids = m_store.syncIDs();
    if (ids != m_allIds) {
        m_allIds = ids;
        m_selection = page::keptSelection(m_selection, ids);
    }
    refreshFiltered();
    if (m_detail) {
        if (const auto record = m_store.record(m_detail->id())) {
            m_detail->refresh(*record, m_filteredIds);
            return;
        }
    }
    present();
}

void DictationView::present()
{
    std::optional<DictationRecord> record;
    if (m_openID)
        record = m_store.record(*m_openID);
    if (!record) {
        if (m_detail || !m_list)
            showList();
        else {
            rebuildContent();
            refreshBar();
        }
        return;
    }
    if (m_detail && m_detail->id() == record->id) {
        m_detail->refresh(*record, m_filteredIds);
        return;
    }
    page::discard(m_list);
    m_list = nullptr;
    m_header = nullptr;
    m_mainButton = nullptr;
    m_bar = nullptr;
    m_content = nullptr;
    m_rows.clear();
    page::discard(m_detail);
    m_detail = new DictationDetail(
        m_store, m_coordinator, *record, m_filteredIds, [this](const QString& id) { open(id); },
        [this] { close(); });
    m_layout->addWidget(m_detail);
}

void DictationView::showList()
{
    page::discard(m_detail);
    m_detail = nullptr;
    page::discard(m_list);
    m_rows.clear();
    m_bar = nullptr;
    m_content = nullptr;
    m_list = new ListPage(m_store.records().isEmpty());
    m_mainButton = new PrimaryAction(tr("New dictation"), u"mic"_s, false, [this] { m_coordinator.toggleDictation(); });
    m_mainButton->setToolTip(tr("Dictate without the shortcut. The text is copied and saved here."));
    m_header = new PageHeader(tr("Dictation"), tr("Search dictations"), m_mainButton);
    m_header->setSearch(m_search);
    connect(m_header, &PageHeader::searchChanged, this, &DictationView::setSearch);
    m_list->addSection(m_header);
    m_list->addSection(new IntroCard(
        tr("Dictate anywhere"), new DictationDemo(),
        new ShortcutSentence(tr("Hold"), m_coordinator.keyLabels(ShortcutAction::PushToTalk),
                             tr("speak, and let go. The text is pasted where your cursor is."))));
    m_layout->addWidget(m_list);
    refreshMainButton();
    rebuildContent();
    refreshBar();
}

void DictationView::refreshFiltered()
{
    const QString query = page::trimmedQuery(m_search);
    m_filteredIds.clear();
    m_filtered.clear();
    const SearchQuery search{query};
    qsizetype index = 0;
    for (const DictationRecord& record : m_store.records()) {
        if (query.isEmpty() || search.matches(record.text)) {
            m_filteredIds.append(record.id);
            m_filtered.append(index);
        }
        ++index;
    }
}

void DictationView::rebuildContent()
{
    if (!m_list)
        return;
    const int scrolled = m_list->verticalScrollBar()->value();
    page::discard(m_content);
    m_rows.clear();
    m_list->setEmpty(m_store.records().isEmpty());
    if (m_store.records().isEmpty()) {
        m_content = new EmptyState(u"mic"_s, tr("No dictations yet"),
                                   tr("Hold %1, say something, and let go. Your dictations show up here.")
                                       .arg(m_coordinator.shortcutLabel()));
    } else if (m_filteredIds.isEmpty()) {
        m_content = new NoMatches(tr("dictations"), m_search);
    } else {
        if (m_localDates.size() != m_store.records().size()) {
            // Converted once per change of the records, not on every keystroke of the search.
            m_localDates.clear();
            m_localDates.reserve(m_store.records().size());
            for (const DictationRecord& record : m_store.records())
                m_localDates.append(record.date.toLocalTime());
        }
        QList<QDateTime> dates;
        dates.reserve(m_filtered.size());
        for (const qsizetype index : std::as_const(m_filtered))
            dates.append(m_localDates.at(index));
        const SearchQuery query{page::trimmedQuery(m_search)};
        // Rows are made later, as they come into view; the list they index is the store's as it is
        // now, so a builder of an older content makes nothing.
        m_content = new DayGroups(dates, [this, shown = m_filtered, query, generation = ++m_generation](
                                             qsizetype position) -> QWidget* {
            if (generation != m_generation || position >= shown.size())
                return new QWidget();
            const DictationRecord record = m_store.records().at(shown.at(position));
            std::optional<StyledText> hit;
            if (!query.text.isEmpty())
                if (const auto found = SearchHit::first({{SearchHit::Field::Text, record.text}}, query))
                    hit = found->preview(query);
            auto* made = new DictationRow(m_store, m_coordinator, m_clock, record, std::move(hit),
                                          rowSelection(record.id), [this, id = record.id] { open(id); });
            m_rows.insert(record.id, made);
            return made;
        });
    }
    m_list->addSection(m_content);
    m_list->verticalScrollBar()->setValue(scrolled);
}

void DictationView::refreshBar()
{
    if (!m_list)
        return;
    if (m_selection.isEmpty()) {
        page::discard(m_bar);
        m_bar = nullptr;
        return;
    }
    if (m_bar) {
        m_bar->setCounts(int(m_selection.size()), int(m_filteredIds.size()));
        return;
    }
    m_bar = new SelectionBar(int(m_selection.size()), int(m_filteredIds.size()), tr("dictation"),
                             tr("They're deleted with their audio. This can't be undone."), tr("Delete"),
                             std::nullopt,
                             SelectionBar::Handlers{
                                 [this] { setSelection(QSet<QString>(m_filteredIds.cbegin(), m_filteredIds.cend())); },
                                 [this] { setSelection({}); },
                                 [this] {
                                     const QSet<QString> doomed = m_selection;
                                     m_store.deleteRecords(doomed);
                                     setSelection({});
                                 },
                             });
    m_list->content()->insertWidget(2, m_bar);
}

void DictationView::refreshMainButton()
{
    if (!m_mainButton)
        return;
    const bool listening = m_coordinator.isListening();
    const PageCoordinator::Purpose purpose = m_coordinator.purpose();
    const bool dictating = listening && purpose == PageCoordinator::Purpose::Dictation;
    m_mainButton->setText(dictating ? tr("Stop dictation") : tr("New dictation"));
    m_mainButton->setStops(dictating);
    m_mainButton->setEnabled(!(listening && purpose != PageCoordinator::Purpose::Dictation));
}

void DictationView::toggle(const QString& id)
{
    QSet<QString> selection = m_selection;
    if (!selection.remove(id))
        selection.insert(id);
    setSelection(std::move(selection));
}

void DictationView::setSelection(QSet<QString> selection)
{
    m_selection = std::move(selection);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        if (it.value())
            it.value()->setSelection(rowSelection(it.key()));
    refreshBar();
}

RowSelection DictationView::rowSelection(const QString& id)
{
    return RowSelection{m_selection.contains(id), !m_selection.isEmpty(), [this, id] { toggle(id); }};
}

}  // namespace corvane
