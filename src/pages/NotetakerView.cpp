/*
 * Supplies RecordListPage with the store's notes: two functions give it the ids and the change
 * signal, and the overrides answer its questions about a note by id or by position in the store's
 * records. Positions therefore have to follow the order in which the ids were listed. Changes to a
 * note's side states, such as transcribing again, refresh an open detail, while a change of the
 * recording state shows the list again if no detail is open.
 */
#include "pages/NotetakerView.h"

#include "notetaker/LiveNoteControl.h"
#include "pages/MeetingActions.h"
#include "pages/PageSupport.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"

using namespace Qt::StringLiterals;

namespace corvane {

// The source functions capture the parameter, not m_store: the base is constructed before this
// class's members, so m_store isn't bound yet at that point.
NotetakerView::NotetakerView(MeetingStore& store, LiveNoteControl& control, SummaryTab::Services services,
                             QWidget* parent)
    : RecordListPage(RecordSource{[&store] {
                                       QStringList ids;  // every listed note, unfinished ones too
                                       for (const MeetingStore::Record& record : store.records())
                                           ids.append(record.id);
                                       return ids;
                                   },
                                   [&store](QObject* context, std::function<void()> changed) {
                                       // Connected with the given context, so the connection ends
                                       // when that object is destroyed.
                                       connect(&store, &MeetingStore::recordsChanged, context,
                                               [changed = std::move(changed)] { changed(); });
                                   }},
                     {tr("Notetaker"), tr("Search notes"), tr("note"), tr("notes"),
                      tr("They're deleted with their audio. This can't be undone.")},
                     parent),
      m_store(store), m_control(control), m_services(std::move(services))
{
    // Called in the body because the overrides work only once the base constructor has returned
    // and the members they read are set.
    start();
    // Only the detail needs this: rows listen for file state changes themselves and don't show the
    // other two states.
    auto followState = [this] {
        if (detail())
            refreshDetail();
    };
    connect(&store, &MeetingStore::retranscribingChanged, this, followState);
    connect(&store, &MeetingStore::transcriptErrorsChanged, this, followState);
    connect(&store, &MeetingStore::fileStatesChanged, this, followState);
    // The button's title and the recording mark follow the note being recorded.
    connect(&control, &LiveNoteControl::stateChanged, this, [this] {
        if (!detail())
            showList();
    });
}

void NotetakerView::reloadRecords()
{
    // Compares the store with the copies from the last reload, so that unchanged notes keep their
    // search texts. If a and b were known and the store now has a, an edited b and a new c,
    // changed is {b, c}. A deleted note isn't listed as changed; it just drops out of m_known.
    QSet<QString> changed;
    QHash<QString, MeetingStore::Record> known;
    known.reserve(m_store.records().size());
    for (const MeetingStore::Record& record : m_store.records()) {
        const auto before = m_known.constFind(record.id);
        if (before == m_known.cend() || !(*before == record))
            changed.insert(record.id);
        known.insert(record.id, record);
    }
    // Replaced only after the loop, which still reads the old copies.
    m_known = std::move(known);
    keepSearchTextsExcept(changed);
}

RecordListPage::SearchedFields NotetakerView::searchedFields(qsizetype index) const
{
    SearchedFields fields;
    // Candidates without a text are left out. As only the last can lack one, the rest keep their
    // positions: of four candidates without a summary text, 0 to 2 stay the same here and in
    // searchedField().
    for (const SearchHit::Candidate& candidate : searchCandidates(m_store.records().at(index)))
        if (candidate.text)
            fields.append({candidate.field, *candidate.text, candidate.time});
    return fields;
}

RecordListPage::SearchedField NotetakerView::searchedField(qsizetype index, qsizetype position) const
{
    // Only the last candidate, the summary, can lack a text: the positions are the candidates'.
    const SearchHit::Candidate candidate = searchCandidate(m_store.records().at(index), position);
    return {candidate.field, candidate.text.value_or(QString()), candidate.time};
}

std::optional<QString> NotetakerView::storedID(const QString& id) const
{
    if (const auto record = m_store.record(id))
        return record->id;
    return std::nullopt;
}

void NotetakerView::deleteRecords(const QSet<QString>& ids)
{
    m_store.deleteNotes(ids);
}

bool NotetakerView::selectable(const QString& id) const
{
    // rowSetup() takes its recording flag from this too, so the mark and the ban on selecting
    // can't disagree.
    return m_control.runningNoteID() != id;
}

MeetingRow* NotetakerView::row(const QString& id) const
{
    // The cast relies on makeRow() building nothing but MeetingRow; a null widget stays null.
    return static_cast<MeetingRow*>(rowWidget(id));
}

PrimaryAction* NotetakerView::makeMainButton()
{
    // The title is fixed when the button is made, so a change of state needs a new button. Any
    // state but Idle reads "Show notes"; the action is the same for both.
    const bool idle = m_control.state() == LiveNoteControl::State::Idle;
    return new PrimaryAction(idle ? tr("New note") : tr("Show notes"), u"note.text"_s, false,
                             [this] { m_control.startOrShow(); });
}

QWidget* NotetakerView::makeIntro()
{
    return new IntroCard(tr("Notes for your meetings"), new NotetakerDemo(),
                         introMessage(tr("When a call starts, Corvane offers to take notes. Write your thoughts during "
                                         "the call, and the note lands here with both audio tracks when you end it.")));
}

QWidget* NotetakerView::makeEmptyState()
{
    return new EmptyState(u"note.text"_s, tr("No notes yet"), tr("Your notes show up here when you end them."));
}

MeetingRow::Setup NotetakerView::rowSetup(const QString& id, std::optional<StyledText> hit, RowSelection selection)
{
    // Shared by makeRow() and rebindRow(), so a reused row gets the same setup as a new one. The
    // open action holds its own copy of the id because it is stored in the row and outlives this
    // call.
    MeetingRow::Setup setup;
    setup.recording = !selectable(id);
    setup.hit = std::move(hit);
    if (!setup.recording)
        setup.selection = std::move(selection);
    setup.open = [this, id] { open(id); };
    return setup;
}

QWidget* NotetakerView::makeRow(qsizetype index, std::optional<StyledText> hit, RowSelection selection)
{
    const MeetingStore::Record& record = m_store.records().at(index);
    return new MeetingRow(m_store, m_services.clock, record, rowSetup(record.id, std::move(hit), std::move(selection)));
}

bool NotetakerView::rebindRow(QWidget* row, qsizetype index, const std::optional<StyledText>& hit,
                              RowSelection selection)
{
    // The hit is copied, not moved, so the caller still has it if bind() returns false and a new
    // row has to be made.
    const MeetingStore::Record& record = m_store.records().at(index);
    return static_cast<MeetingRow*>(row)->bind(record, rowSetup(record.id, hit, std::move(selection)));
}

void NotetakerView::setRowSelection(QWidget* row, RowSelection selection)
{
    static_cast<MeetingRow*>(row)->setSelection(std::move(selection));
}

QWidget* NotetakerView::makeDetail(const QString& id)
{
    // The query is fixed at opening, where it picks the first tab; the ids for stepping are
    // renewed by refreshDetail().
    return new MeetingDetailView(
        m_store, id, filteredIds(), SearchQuery{page::trimmedQuery(search())}, m_services,
        [this](const QString& next) { open(next); }, [this] { close(); });
}

bool NotetakerView::refreshDetail()
{
    // Requires an open detail, which the state handler checks before calling. False means the note
    // is gone from the store.
    return detail()->refresh(filteredIds());
}

}  // namespace corvane
