/*
 * Shows the stored dictations as a searchable list, and one of them as an editable detail.
 * DictationView supplies the rows, the detail, the intro and the main button to its StoreListPage
 * base. Rows and detail act on the store directly, and the store's playing and retrying signals
 * come back through DictationView, which has whichever is on screen redraw itself. Records are
 * looked up again by id when an action runs, as the text may have changed since the widget was
 * made.
 */
#include "pages/DictationPage.h"

#include "foundation/Clock.h"
#include "pages/PageCoordinator.h"
#include "pages/PageSupport.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/DemoVignettes.h"
#include "ui/DetailPage.h"
#include "ui/IntroCard.h"
#include "ui/ListFormat.h"
#include "ui/ListPage.h"
#include "ui/SelectionControls.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

// Bundles the question and the deletion for rows and detail alike. The action holds a guarded
// pointer and a copy of the id, so it can outlive both the store and the record reference; `then`
// runs even when the store is gone.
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

// `edit` also chooses the menu's length: a list row passes one and gets Copy, Edit, the audio
// entry and Retry, while the detail passes an empty one and gets Retry alone, having its own
// editor and toolbar buttons for the rest.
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
    // Read once, as the menu is filled: a retry that starts or ends later does not change this
    // entry.
    retry->setEnabled(!store.retrying().contains(id));
}

// ---- row

DictationRow::DictationRow(DictationStore& store, PageCoordinator& coordinator, Clock& clock,
                           const DictationRecord& record, std::optional<StyledText> hit, RowSelection selection,
                           std::function<void()> edit, QWidget* parent)
    : QWidget(parent), m_store(store), m_coordinator(&coordinator), m_clock(clock), m_id(record.id),
      m_text(record.text), m_failed(record.transcriptFailed)
{
    auto* content = new QWidget();
    auto* across = new QHBoxLayout(content);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(8);
    across->addWidget(new RowText(std::nullopt, std::nullopt, m_failed ? page::transcriptFailedText() : record.text,
                                  3, std::move(hit), page::timeOfDay(record.date)),
                      1);
    m_spinner = new BusySpinner(tr("Transcribing again…"));
    across->addWidget(m_spinner, 0, Qt::AlignVCenter);
    if (m_failed) {
        m_failedMark = page::transcriptFailedMark();
        across->addWidget(m_failedMark, 0, Qt::AlignVCenter);
    }

    // Which button the row gets is settled here from m_failed, which refreshState() does not read
    // again from the store. A record whose retry succeeded therefore needs a new row.
    m_copyButton = m_failed ? new RowIconButton(u"arrow.clockwise"_s, tr("Retry transcript"), [this] { retry(); })
                            : new RowIconButton(u"doc.on.doc"_s, tr("Copy"), [this] { copy(); });
    MenuEntries menu = [this, edit = std::move(edit)](QMenu& into) {
        if (m_coordinator)
            fillDictationMenu(into, m_store, *m_coordinator, m_id, edit);
    };
    // A click on the row does the same as its button: retry for a failed dictation, copy for any
    // other.
    m_item = new ItemRow(std::move(selection), false, deleteAction(store, record), [this] {
        if (m_failed)
            retry();
        else
            copy();
    }, page::withRetryNotice(content, store, m_id), {m_copyButton}, std::move(menu));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_item);
    refreshState();
}

void DictationRow::setSelection(RowSelection selection)
{
    m_item->setSelection(std::move(selection));
}

// Redraws what can change during the row's life: the spinner, the failed mark, the Retry button
// and whether the actions stay in view. For a failed row the spinner takes the mark's place while
// a retry runs.
void DictationRow::refreshState()
{
    const bool retrying = m_store.retrying().contains(m_id);
    m_spinner->setVisible(retrying);
    if (m_failed) {
        m_copyButton->setEnabled(!retrying);
        m_failedMark->setVisible(!retrying);
    }
    // A failed dictation keeps its Retry in view.
    m_item->setPinsActions(m_store.playing() == m_id || m_copied || m_failed);
}

void DictationRow::retry()
{
    if (!m_coordinator)
        return;
    if (const auto record = m_store.record(m_id))
        (void)m_store.retry(*record, m_coordinator->dictationASR(), m_coordinator->dictationFormatter());
}

void DictationRow::copy()
{
    page::copyPlainText(m_text);
    setCopied(true);
    // Each copy runs its own reset; the row is the timer's context, so a row gone first is never touched.
    m_clock.schedule(copiedFor, this, [this] { setCopied(false); });
}

// Reached through copy(), which a failed row's click and button never call, so the Retry symbol
// and tooltip are not overwritten here. refreshState() comes last because the pinning depends on
// m_copied.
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
    m_editor = new page::DetailEditor(record.text, record.transcriptFailed ? page::transcriptFailedText() : QString());
    m_play = new ToolbarIconButton(u"play.fill"_s, tr("Play the audio"), [this] { m_store.togglePlay(m_record.id); });
    // Reads m_record at the click, so after a refresh() it copies the new text and not the one the
    // page was opened with.
    auto* copy = new ToolbarIconButton(u"doc.on.doc"_s, tr("Copy"), [this] { page::copyPlainText(m_record.text); });
    QPointer<PageCoordinator> guardedCoordinator(&coordinator);
    MenuEntries menu = [this, guardedCoordinator](QMenu& into) {
        if (guardedCoordinator)
            fillDictationMenu(into, m_store, *guardedCoordinator, m_record.id, {});
    };
    // `close` is used twice: as what follows a deletion, and as the way back to the list.
    m_page = new DetailPage(tr("Back to dictations"), DetailTitle::none(), subtitle(),
                            deleteAction(store, record, close),
                            page::stepping(close, m_ids, m_record.id, std::move(open)), {m_play, copy},
                            std::move(menu), m_editor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_page);
    connect(m_editor, &page::DetailEditor::edited, this, [this](const QString& text) {
        m_store.edit(m_record.id, text);  // saved and reported before it returns
    });
    refreshState();
}

// The record and the ids are replaced before refreshState(), which builds the subtitle and the
// neighbours from them.
void DictationDetail::refresh(const DictationRecord& record, const QStringList& ids)
{
    m_record = record;
    m_ids = ids;
    m_editor->setTextFromStore(record.text);
    refreshState();
}

// Joins date, duration, state and notice. A running retry hides the failed note, so a failed
// dictation being retried reads "date · duration · transcribing again…"; a notice from the store
// is added after either, and an empty one leaves no separator behind.
QString DictationDetail::subtitle() const
{
    QStringList parts{page::dateAndTime(m_record.date), ListTime::duration(m_record.seconds)};
    if (m_store.retrying().contains(m_record.id))
        parts.append(tr("transcribing again…"));
    else if (m_record.transcriptFailed)
        parts.append(page::transcriptFailedNote());
    if (const QString notice = m_store.retryNotice(m_record.id); !notice.isEmpty())
        parts.append(notice);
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
    : StoreListPage(store,
                    {tr("Dictation"), tr("Search dictations"), tr("dictation"), tr("dictations"),
                     tr("They're deleted with their audio. This can't be undone.")},
                    parent),
      m_coordinator(coordinator), m_clock(clock)
{
    // Called in the body, once m_coordinator and m_clock are bound: the makers below read both,
    // and a virtual call made from the base's constructor would not reach this class.
    start();
    // With a detail open only the detail is refreshed; otherwise each row still alive redraws
    // itself. The rows are guarded pointers, so one already deleted is skipped.
    auto followState = [this] {
        if (detail()) {
            refreshDetail();
            return;
        }
        for (const QPointer<QWidget>& row : rows())
            if (row)
                static_cast<DictationRow*>(row.data())->refreshState();
    };
    connect(&store, &VoiceRecordStore::playingChanged, this, followState);
    connect(&store, &VoiceRecordStore::retryingChanged, this, followState);
    connect(&coordinator, &PageCoordinator::listeningChanged, this, &DictationView::refreshMainButton);
    // The intro and the empty state take their key labels when they are made, so changed shortcuts
    // call for the list to be shown anew.
    connect(&coordinator, &PageCoordinator::shortcutsChanged, this, [this] {
        if (!detail())
            showList();
    });
}

DictationRow* DictationView::row(const QString& id) const
{
    // The cast is unchecked and holds because makeRow() returns nothing but DictationRow; a null
    // stays null.
    return static_cast<DictationRow*>(rowWidget(id));
}

RecordListPage::SearchedFields DictationView::searchedFields(qsizetype index) const
{
    return {{SearchHit::Field::Text, m_store.records().at(index).text}};
}

PrimaryAction* DictationView::makeMainButton()
{
    // One button both starts and stops: the click toggles, and refreshMainButton() sets the
    // matching text.
    auto* button = new PrimaryAction(tr("New dictation"), u"mic"_s, false, [this] { m_coordinator.toggleDictation(); });
    button->setToolTip(tr("Dictate without the shortcut. The text is copied and saved here."));
    return button;
}

QWidget* DictationView::makeIntro()
{
    return new IntroCard(tr("Dictate anywhere"), new DictationDemo(),
                         new ShortcutSentence(tr("Hold"), m_coordinator.keyLabels(ShortcutAction::PushToTalk),
                                              tr("speak, and let go. The text is pasted where your cursor is.")));
}

QWidget* DictationView::makeEmptyState()
{
    return new EmptyState(u"mic"_s, tr("No dictations yet"),
                          tr("Hold %1, say something, and let go. Your dictations show up here.")
                              .arg(m_coordinator.shortcutLabel()));
}

// `index` counts in the store's records, as in searchedFields(). The id is copied into the
// callback because the reference to the record is not meant to last beyond this call.
QWidget* DictationView::makeRow(qsizetype index, std::optional<StyledText> hit, RowSelection selection)
{
    const DictationRecord& record = m_store.records().at(index);
    return new DictationRow(m_store, m_coordinator, m_clock, record, std::move(hit), std::move(selection),
                            [this, id = record.id] { open(id); });
}

void DictationView::setRowSelection(QWidget* row, RowSelection selection)
{
    static_cast<DictationRow*>(row)->setSelection(std::move(selection));
}

void DictationView::listShown()
{
    // The button is made with its idle text, so one made while a dictation is running gets its
    // Stop text here.
    refreshMainButton();
}

// The store must hold `id`. The ids handed over are the filtered ones, so stepping to a neighbour
// stays within the current search.
QWidget* DictationView::makeDetail(const QString& id)
{
    return new DictationDetail(
        m_store, m_coordinator, *m_store.record(id), filteredIds(), [this](const QString& next) { open(next); },
        [this] { close(); });
}

// False tells the caller that the record is no longer in the store; the detail is then left as it
// was. A detail must be open, since its id is read first.
bool DictationView::refreshDetail()
{
    const auto record = m_store.record(detail()->id());
    if (record)
        detail()->refresh(*record, filteredIds());
    return record.has_value();
}

// The purpose counts only while listening. Listening for a dictation gives an enabled "Stop
// dictation"; listening for anything else gives a disabled "New dictation", so a click cannot
// disturb that recording; not listening gives an enabled "New dictation".
void DictationView::refreshMainButton()
{
    if (!mainButton())
        return;
    const bool listening = m_coordinator.isListening();
    const PageCoordinator::Purpose purpose = m_coordinator.purpose();
    const bool dictating = listening && purpose == PageCoordinator::Purpose::Dictation;
    mainButton()->setText(dictating ? tr("Stop dictation") : tr("New dictation"));
    mainButton()->setStops(dictating);
    mainButton()->setEnabled(!(listening && purpose != PageCoordinator::Purpose::Dictation));
}

}  // namespace corvane
