#include "pages/IdeasPage.h"

#include "pages/PageCoordinator.h"
#include "pages/PageSupport.h"
#include "ui/BasicViews.h"
#include "ui/DemoVignettes.h"
#include "ui/DetailPage.h"
#include "ui/IntroCard.h"
#include "ui/ListFormat.h"
#include "ui/ListPage.h"
#include "ui/SelectionControls.h"

#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

DeleteAction deleteAction(IdeaStore& store, const IdeaRecord& record, std::function<void()> then)
{
    QPointer<IdeaStore> guarded(&store);
    return DeleteAction{QObject::tr("Delete “%1”?").arg(record.title),
                        store.hasAudio(record) ? QObject::tr("The idea and its audio are deleted. This can't be undone.")
                                               : QObject::tr("This can't be undone."),
                        [guarded, id = record.id, then = std::move(then)] {
                            if (guarded)
                                guarded->deleteRecords({id});
                            if (then)
                                then();
                        }};
}

void fillIdeaMenu(QMenu& menu, IdeaStore& store, const QString& formatter, const QString& id,
                  const std::function<void()>& edit)
{
    const std::optional<IdeaRecord> record = store.record(id);
    if (!record)
        return;
    const bool hasAudio = store.hasAudio(*record);
    QPointer<IdeaStore> guarded(&store);
    if (edit) {
        menu.addAction(QObject::tr("Copy"), [guarded, id] {
            if (guarded)
                if (const auto current = guarded->record(id))
                    guarded->copy(*current);
        });
        menu.addAction(QObject::tr("Edit"), edit);
        menu.addSeparator();
        QAction* play = menu.addAction(store.playing() == id ? QObject::tr("Stop audio") : QObject::tr("Play audio"),
                                       [guarded, id] {
                                           if (guarded)
                                               guarded->togglePlay(id);
                                       });
        play->setEnabled(hasAudio);
    }
    QAction* retry = menu.addAction(QObject::tr("Retry transcript"), [guarded, formatter, id] {
        if (!guarded)
            return;
        if (const auto current = guarded->record(id))
            (void)guarded->retry(*current, formatter);
    });
    retry->setEnabled(hasAudio && !store.retrying().contains(id));
}

// ---- detail

IdeaDetail::IdeaDetail(IdeaStore& store, const IdeaRecord& record, QStringList ids, QString formatter,
                       std::function<void(const QString&)> open, std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_store(&store), m_record(record), m_ids(std::move(ids)), m_formatter(std::move(formatter))
{
    m_editor = new page::DetailEditor(record.text, tr("Write your idea…"));
    m_play = new ToolbarIconButton(u"play.fill"_s, tr("Play the audio"), [this] {
        if (m_store)
            m_store->togglePlay(m_record.id);
    });
    auto* copy = new ToolbarIconButton(u"doc.on.doc"_s, tr("Copy"), [this] {
        if (m_store)
            m_store->copy(m_record);
    });
    MenuEntries menu = [this](QMenu& into) {
        if (m_store)
            fillIdeaMenu(into, *m_store, m_formatter, m_record.id, {});
    };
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
    m_page = new DetailPage(tr("Back to ideas"), DetailTitle::editable(record.title, IdeaStore::placeholderTitle),
                            subtitle(), deleteAction(store, record, close), std::move(navigation), {m_play, copy},
                            std::move(menu), m_editor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_page);
    connect(m_page, &DetailPage::titleEdited, this, [this](const QString& title) {
        if (m_store)
            m_store->edit(m_record.id, title, std::nullopt);
    });
    connect(m_editor, &page::DetailEditor::edited, this, [this](const QString& text) {
        if (m_store)
            m_store->edit(m_record.id, std::nullopt, text);
    });
    refreshState();
}

void IdeaDetail::refresh(const IdeaRecord& record, const QStringList& ids, const QString& formatter)
{
    m_record = record;
    m_ids = ids;
    m_formatter = formatter;
    if (m_page->titleField() && m_page->titleField()->text() != record.title)
        m_page->setTitleText(record.title);
    m_editor->setTextFromStore(record.text);
    refreshState();
}

void IdeaDetail::leave()
{
    if (std::exchange(m_left, true) || !m_store)
        return;
    m_store->autoTitle(m_record.id);
}

QString IdeaDetail::subtitle() const
{
    QStringList parts{page::dateAndTime(m_record.date)};
    if (m_record.seconds)
        parts.append(ListTime::duration(*m_record.seconds));
    if (m_store && m_store->retrying().contains(m_record.id))
        parts.append(tr("transcribing again…"));
    return parts.join(u" · "_s);
}

void IdeaDetail::refreshState()
{
    const bool playing = m_store && m_store->playing() == m_record.id;
    m_play->setSymbol(playing ? u"stop.fill"_s : u"play.fill"_s);
    m_play->setToolTip(playing ? tr("Stop") : tr("Play the audio"));
    m_play->setEnabled(m_store && m_store->hasAudio(m_record));
    m_page->setSubtitle(subtitle());
    page::updateNeighbours(*m_page, m_ids, m_record.id);
}

// ---- page

IdeasView::IdeasView(IdeaStore& store, PageCoordinator& coordinator, QWidget* parent)
    : QWidget(parent), m_store(store), m_coordinator(coordinator)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_allIds = store.syncIDs();
    refreshFiltered();
    present();
    connect(&store, &VoiceRecordStore::recordsChanged, this, &IdeasView::recordsChanged);
    auto followState = [this] {
        if (m_detail)
            if (const auto record = m_store.record(m_detail->id()))
                m_detail->refresh(*record, m_filteredIds, m_coordinator.dictationFormatter());
    };
    connect(&store, &VoiceRecordStore::playingChanged, this, followState);
    connect(&store, &VoiceRecordStore::retryingChanged, this, followState);
    connect(&coordinator, &PageCoordinator::dictationChoiceChanged, this, followState);
    connect(&coordinator, &PageCoordinator::shortcutsChanged, this, [this] {
        if (!m_detail)
            showList();
    });
}

IdeasView::~IdeasView()
{
    if (m_detail)
        m_detail->leave();  // the page disappears: the shown idea is left
}

void IdeasView::setSearch(const QString& search)
{
    if (m_header)
        m_header->setSearch(search);
    if (search == m_search)
        return;
    m_search = search;
    refreshFiltered();
    if (!m_detail) {
        rebuildContent();
        refreshBar();
    }
}

void IdeasView::open(const QString& id)
{
    m_openID = id;
    present();
}

void IdeasView::close()
{
    m_openID.reset();
    present();
}

void IdeasView::addWritten()
{
    const IdeaRecord made = m_store.addWritten();
    open(made.id);
}

ItemRow* IdeasView::row(const QString& id) const
{
    return m_rows.value(id).data();
}

void IdeasView::recordsChanged()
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
            m_detail->refresh(*record, m_filteredIds, m_coordinator.dictationFormatter());
            return;
        }
    }
    present();
}

void IdeasView::dropDetail()
{
    if (!m_detail)
        return;
    m_detail->leave();
    page::discard(m_detail);
    m_detail = nullptr;
}

void IdeasView::present()
{
    std::optional<IdeaRecord> record;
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
        m_detail->refresh(*record, m_filteredIds, m_coordinator.dictationFormatter());
        return;
    }
    page::discard(m_list);
    m_list = nullptr;
    m_header = nullptr;
    m_mainButton = nullptr;
    m_bar = nullptr;
    m_content = nullptr;
    m_rows.clear();
    dropDetail();
    m_detail = new IdeaDetail(
        m_store, *record, m_filteredIds, m_coordinator.dictationFormatter(), [this](const QString& id) { open(id); },
        [this] { close(); });
    m_layout->addWidget(m_detail);
}

void IdeasView::showList()
{
    dropDetail();
    page::discard(m_list);
    m_rows.clear();
    m_bar = nullptr;
    m_content = nullptr;
    m_list = new ListPage(m_store.records().isEmpty());
    m_mainButton = new PrimaryAction(tr("New idea"), u"lightbulb"_s, false, [this] { addWritten(); });
    m_header = new PageHeader(tr("Ideas"), tr("Search ideas"), m_mainButton);
    m_header->setSearch(m_search);
    connect(m_header, &PageHeader::searchChanged, this, &IdeasView::setSearch);
    m_list->addSection(m_header);
    m_list->addSection(new IntroCard(
        tr("Say an idea, keep it"), new IdeaDemo(),
        new ShortcutSentence(tr("Press"), m_coordinator.keyLabels(ShortcutAction::Idea),
                             tr("say your idea, and press it again. It's saved here with a title."))));
    m_layout->addWidget(m_list);
    rebuildContent();
    refreshBar();
}

void IdeasView::refreshFiltered()
{
    const QString query = page::trimmedQuery(m_search);
    m_filteredIds.clear();
    m_filtered.clear();
    const SearchQuery search{query};
    qsizetype index = 0;
    for (const IdeaRecord& record : m_store.records()) {
        if (query.isEmpty() || search.matches(record.title) || search.matches(record.text)) {
            m_filteredIds.append(record.id);
            m_filtered.append(index);
        }
        ++index;
    }
}

void IdeasView::rebuildContent()
{
    if (!m_list)
        return;
    const int scrolled = m_list->verticalScrollBar()->value();
    page::discard(m_content);
    m_rows.clear();
    m_list->setEmpty(m_store.records().isEmpty());
    if (m_store.records().isEmpty()) {
        m_content = new EmptyState(u"lightbulb"_s, tr("No ideas yet"),
                                   tr("Say one with the shortcut, or write one with New idea."));
    } else if (m_filteredIds.isEmpty()) {
        m_content = new NoMatches(tr("ideas"), m_search);
    } else {
        if (m_localDates.size() != m_store.records().size()) {
            // Converted once per change of the records, not on every keystroke of the search.
            m_localDates.clear();
            m_localDates.reserve(m_store.records().size());
            for (const IdeaRecord& record : m_store.records())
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
            const IdeaRecord record = m_store.records().at(shown.at(position));
            std::optional<StyledText> hit;
            if (!query.text.isEmpty())
                if (const auto found = SearchHit::first(
                        {{SearchHit::Field::Title, record.title}, {SearchHit::Field::Text, record.text}}, query))
                    hit = found->preview(query);
            const QString id = record.id;
            auto* copy = new RowIconButton(u"doc.on.doc"_s, tr("Copy"), [this, id] {
                if (const auto current = m_store.record(id))
                    m_store.copy(*current);
            });
            MenuEntries menu = [this, id](QMenu& into) {
                fillIdeaMenu(into, m_store, m_coordinator.dictationFormatter(), id, [this, id] { open(id); });
            };
            auto* made = new ItemRow(rowSelection(id), false, deleteAction(m_store, record), [this, id] { open(id); },
                                     new RowText(record.title, std::nullopt, record.text, 2, std::move(hit),
                                                 page::timeOfDay(record.date)),
                                     {copy}, std::move(menu));
            m_rows.insert(id, made);
            return made;
        });
    }
    m_list->addSection(m_content);
    m_list->verticalScrollBar()->setValue(scrolled);
}

void IdeasView::refreshBar()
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
    m_bar = new SelectionBar(int(m_selection.size()), int(m_filteredIds.size()), tr("idea"),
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

void IdeasView::toggle(const QString& id)
{
    QSet<QString> selection = m_selection;
    if (!selection.remove(id))
        selection.insert(id);
    setSelection(std::move(selection));
}

void IdeasView::setSelection(QSet<QString> selection)
{
    m_selection = std::move(selection);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        if (it.value())
            it.value()->setSelection(rowSelection(it.key()));
    refreshBar();
}

RowSelection IdeasView::rowSelection(const QString& id)
{
    return RowSelection{m_selection.contains(id), !m_selection.isEmpty(), [this, id] { toggle(id); }};
}

}  // namespace corvane
