/*
 * Shows ideas as a searchable list and one idea at a time in an editable detail page, both fed
 * from the idea store. The view builds rows, menus and the detail, and hands them callbacks that
 * mostly carry an id, so that a click acts on the record as it is then. Store signals for playing
 * and retrying flow back into the open detail and the rows' retry buttons. An idea that stops
 * being shown has to go through leave(), which lets the store title it.
 */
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

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

DeleteAction deleteAction(IdeaStore& store, const IdeaRecord& record, std::function<void()> then)
{
    // The action may be confirmed long after it was made, so it holds a guarded store and a copy
    // of the id, not the record reference.
    QPointer<IdeaStore> guarded(&store);
    return DeleteAction{QObject::tr("Delete “%1”?").arg(record.title),
                        store.hasAudio(record) ? QObject::tr("The idea and its audio are deleted. This can't be undone.")
                                               : QObject::tr("This can't be undone."),
                        [guarded, id = record.id, then = std::move(then)] {
                            if (guarded)
                                guarded->deleteRecords({id});
                            // Runs even when the store is gone, so a detail page passing its close
                            // callback still closes.
                            if (then)
                                then();
                        }};
}

void fillIdeaMenu(QMenu& menu, IdeaStore& store, const QString& formatter, const QString& id,
                  const std::function<void()>& edit)
{
    // An id the store no longer has leaves the menu as it was, without entries.
    const std::optional<IdeaRecord> record = store.record(id);
    if (!record)
        return;
    const bool hasAudio = store.hasAudio(*record);
    QPointer<IdeaStore> guarded(&store);
    // Rows pass `edit` and get the full menu. The detail page passes none, as it has its own copy
    // and play buttons and is already the editor.
    if (edit) {
        menu.addAction(QObject::tr("Copy"), [guarded, id] {
            // Looked up again at the click, so an edit made since the menu was filled is what gets
            // copied.
            if (guarded)
                if (const auto current = guarded->record(id))
                    guarded->copy(*current);
        });
        menu.addAction(QObject::tr("Edit"), edit);
        menu.addSeparator();
        // The wording is fixed when the menu is filled, while the click toggles whatever state the
        // store is in by then.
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
    // A retry needs the audio to read again, and a second one cannot be started from here while
    // the first runs.
    retry->setEnabled(hasAudio && !store.retrying().contains(id));
}

// ---- detail

IdeaDetail::IdeaDetail(IdeaStore& store, const IdeaRecord& record, QStringList ids, QString formatter,
                       std::function<void(const QString&)> open, std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_store(&store), m_record(record), m_ids(std::move(ids)), m_formatter(std::move(formatter))
{
    m_editor = new page::DetailEditor(record.text,
                                      record.transcriptFailed ? page::transcriptFailedText() : tr("Write your idea…"));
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
    // subtitle() already reads m_store and m_record here, which the initializer list has set. The
    // close callback serves twice: for the back button's stepping and as the step after a
    // confirmed delete.
    m_page = new DetailPage(tr("Back to ideas"), DetailTitle::editable(record.title, IdeaStore::placeholderTitle),
                            subtitle(), deleteAction(store, record, close),
                            page::stepping(close, m_ids, m_record.id, std::move(open)), {m_play, copy}, std::move(menu),
                            m_editor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_page);
    // Each editor sends only its own field and passes nullopt for the other, so a title edit
    // carries no text that might be out of date.
    connect(m_page, &DetailPage::titleEdited, this, [this](const QString& title) {
        if (m_store)
            m_store->edit(m_record.id, title, std::nullopt);
    });
    connect(m_editor, &page::DetailEditor::edited, this, [this](const QString& text) {
        if (m_store)
            m_store->edit(m_record.id, std::nullopt, text);
    });
    // Comes last because it writes to both m_play and m_page.
    refreshState();
}

void IdeaDetail::refresh(const IdeaRecord& record, const QStringList& ids, const QString& formatter)
{
    m_record = record;
    m_ids = ids;
    m_formatter = formatter;
    // Written only when it differs, so a refresh that follows the user's own typing leaves the
    // field alone. The title field may be null.
    if (m_page->titleField() && m_page->titleField()->text() != record.title)
        m_page->setTitleText(record.title);
    m_editor->setTextFromStore(record.text);
    refreshState();
}

void IdeaDetail::leave()
{
    // The flag is set before the store is looked at, so the first call counts even without a
    // store. Both leaveDetail() and the view's destructor can get here, and the title must be
    // asked for once.
    if (std::exchange(m_left, true) || !m_store)
        return;
    m_store->autoTitle(m_record.id);
}

QString IdeaDetail::subtitle() const
{
    QStringList parts{page::dateAndTime(m_record.date)};
    if (m_record.seconds)
        parts.append(ListTime::duration(*m_record.seconds));
    // A running retry hides the failure note, as the record still counts as failed until the retry
    // succeeds. A spoken idea then reads: date, duration, "transcribing again…", joined by dots.
    if (m_store && m_store->retrying().contains(m_record.id))
        parts.append(tr("transcribing again…"));
    else if (m_record.transcriptFailed)
        parts.append(page::transcriptFailedNote());
    if (const QString notice = m_store ? m_store->retryNotice(m_record.id) : QString(); !notice.isEmpty())
        parts.append(notice);
    return parts.join(u" · "_s);
}

void IdeaDetail::refreshState()
{
    // Derived from the store each time instead of being kept, so audio started or stopped from a
    // row shows here too.
    const bool playing = m_store && m_store->playing() == m_record.id;
    m_play->setSymbol(playing ? u"stop.fill"_s : u"play.fill"_s);
    m_play->setToolTip(playing ? tr("Stop") : tr("Play the audio"));
    m_play->setEnabled(m_store && m_store->hasAudio(m_record));
    m_page->setSubtitle(subtitle());
    page::updateNeighbours(*m_page, m_ids, m_record.id);
}

// ---- page

IdeasView::IdeasView(IdeaStore& store, PageCoordinator& coordinator, QWidget* parent)
    : StoreListPage(store,
                    {tr("Ideas"), tr("Search ideas"), tr("idea"), tr("ideas"),
                     tr("They're deleted with their audio. This can't be undone.")},
                    parent),
      m_coordinator(coordinator)
{
    // Called in this constructor's body: virtual calls reach this class's overrides only from here
    // on, and m_coordinator, which makeIntro() reads, is set by now.
    start();
    auto followState = [this] {
        if (detail())
            refreshDetail();
    };
    connect(&store, &VoiceRecordStore::playingChanged, this, followState);
    connect(&store, &VoiceRecordStore::retryingChanged, this, followState);
    // A failed idea's Retry rests while its retry runs.
    connect(&store, &VoiceRecordStore::retryingChanged, this, [this] {
        // Entries without a widget are skipped. A row made later sets its own button in makeRow().
        for (auto row = rows().cbegin(); row != rows().cend(); ++row) {
            const auto current = row.value() ? m_store.record(row.key()) : std::nullopt;
            if (current && current->transcriptFailed)
                if (auto* retry = row.value()->findChild<RowIconButton*>())
                    retry->setEnabled(!m_store.retrying().contains(row.key()));
        }
    });
    connect(&coordinator, &PageCoordinator::dictationChoiceChanged, this, followState);
    // The intro spells out the shortcut's keys, so the list is shown anew. An open detail is not
    // disturbed.
    connect(&coordinator, &PageCoordinator::shortcutsChanged, this, [this] {
        if (!detail())
            showList();
    });
}

IdeasView::~IdeasView()
{
    if (detail())
        detail()->leave();  // the page disappears: the shown idea is left
}

void IdeasView::addWritten()
{
    const IdeaRecord made = m_store.addWritten();
    open(made.id);
}

ItemRow* IdeasView::row(const QString& id) const
{
    return static_cast<ItemRow*>(rowWidget(id));
}

RecordListPage::SearchedFields IdeasView::searchedFields(qsizetype index) const
{
    // The index counts in the store's own records, the same order makeRow() uses.
    const IdeaRecord& record = m_store.records().at(index);
    return {{SearchHit::Field::Title, record.title}, {SearchHit::Field::Text, record.text}};
}

PrimaryAction* IdeasView::makeMainButton()
{
    return new PrimaryAction(tr("New idea"), u"lightbulb"_s, false, [this] { addWritten(); });
}

QWidget* IdeasView::makeIntro()
{
    return new IntroCard(tr("Say an idea, keep it"), new IdeaDemo(),
                         new ShortcutSentence(tr("Press"), m_coordinator.keyLabels(ShortcutAction::Idea),
                                              tr("say your idea, and press it again. It's saved here with a title.")));
}

QWidget* IdeasView::makeEmptyState()
{
    return new EmptyState(u"lightbulb"_s, tr("No ideas yet"),
                          tr("Say one with the shortcut, or write one with New idea."));
}

QWidget* IdeasView::makeRow(qsizetype index, std::optional<StyledText> hit, RowSelection selection)
{
    const IdeaRecord& record = m_store.records().at(index);
    // Copied because the callbacks below outlive the reference into the store's list.
    const QString id = record.id;
    // A spoken idea whose recognition failed has nothing to copy yet: its quick action is the retry,
    // kept in view.
    const bool failed = record.transcriptFailed;
    auto* quick = failed ? new RowIconButton(u"arrow.clockwise"_s, tr("Retry transcript"), [this, id] {
        if (const auto current = m_store.record(id))
            (void)m_store.retry(*current, m_coordinator.dictationFormatter());
    }) : new RowIconButton(u"doc.on.doc"_s, tr("Copy"), [this, id] {
        if (const auto current = m_store.record(id))
            m_store.copy(*current);
    });
    // Covers a row built while its retry is already running; later changes arrive through
    // retryingChanged.
    if (failed)
        quick->setEnabled(!m_store.retrying().contains(id));
    MenuEntries menu = [this, id](QMenu& into) {
        fillIdeaMenu(into, m_store, m_coordinator.dictationFormatter(), id, [this, id] { open(id); });
    };
    QWidget* content = new RowText(record.title, std::nullopt, failed ? page::transcriptFailedText() : record.text, 2,
                                   std::move(hit), page::timeOfDay(record.date));
    // The failure mark sits at the right edge, with the text taking all the remaining width.
    if (failed) {
        auto* marked = new QWidget();
        auto* across = new QHBoxLayout(marked);
        across->setContentsMargins(0, 0, 0, 0);
        across->setSpacing(8);
        across->addWidget(content, 1);
        across->addWidget(page::transcriptFailedMark(), 0, Qt::AlignVCenter);
        content = marked;
    }
    // Wraps last, so the notice belongs to the whole content, mark included.
    content = page::withRetryNotice(content, m_store, id);
    auto* row = new ItemRow(std::move(selection), false, deleteAction(m_store, record), [this, id] { open(id); },
                            content, {quick}, std::move(menu));
    row->setPinsActions(failed);
    return row;
}

void IdeasView::setRowSelection(QWidget* row, RowSelection selection)
{
    // The cast rests on makeRow() returning an ItemRow in every case.
    static_cast<ItemRow*>(row)->setSelection(std::move(selection));
}

QWidget* IdeasView::makeDetail(const QString& id)
{
    // The id must be one the store holds, as the record is dereferenced without a check.
    return new IdeaDetail(
        m_store, *m_store.record(id), filteredIds(), m_coordinator.dictationFormatter(),
        [this](const QString& next) { open(next); }, [this] { close(); });
}

bool IdeasView::refreshDetail()
{
    // False tells the caller that the idea is gone; the detail then keeps what it last showed. A
    // detail must be open when this is called.
    const auto record = m_store.record(detail()->id());
    if (record)
        detail()->refresh(*record, filteredIds(), m_coordinator.dictationFormatter());
    return record.has_value();
}

void IdeasView::leaveDetail()
{
    detail()->leave();
}

}  // namespace corvane
