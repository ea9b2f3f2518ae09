/*
 * Builds one line of the notes list: an optional recording mark, the texts, a warning mark and the
 * link's note sit in a strip that an ItemRow wraps with its buttons and menu. The row keeps the
 * note's id and looks the note up in the store when a link is copied or a file state changes. That
 * lets bind() turn an existing row to another note, so callbacks read m_id and m_open when they
 * run instead of capturing a note.
 */
#include "pages/MeetingRow.h"

#include "backend/LinkCopy.h"
#include "foundation/Clock.h"
#include "pages/MeetingActions.h"
#include "pages/PageSupport.h"
#include "ui/BasicViews.h"
#include "ui/LinkNote.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

MeetingRow::MeetingRow(MeetingStore& store, Clock& clock, const MeetingStore::Record& record, Setup setup,
                       QWidget* parent)
    : QWidget(parent), m_store(store), m_copyLink(new CopyLinkControl(clock, u"note link"_s, this)), m_id(record.id)
{
    auto* content = new QWidget();
    auto* line = m_line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // Whether m_mark exists is later the row's only record of being the recording one: bind() and
    // setSelection() both test it.
    if (setup.recording) {
        m_mark = new SymbolView(u"record.circle"_s, 13, QFont::Normal, Theme::Colors::accent);
        m_mark->setFixedWidth(16);
        m_mark->setToolTip(tr("Recording now"));
        line->addWidget(m_mark, 0, Qt::AlignVCenter);
    }
    m_text = new RowText(record.title, std::nullopt, std::nullopt, 2, std::move(setup.hit), meta(record));
    line->addWidget(m_text, 1);
    static constexpr AdaptiveColor warning{0xFF9500, 0xFF9F0A};
    m_unsaved = new SymbolView(u"exclamationmark.triangle.fill"_s, 14, QFont::Normal, warning);
    line->addWidget(m_unsaved, 0, Qt::AlignVCenter);
    // Needs m_text, m_unsaved and m_id in place, since it writes to the first two for the note
    // named by the third.
    refreshFileState();
    connect(&store, &MeetingStore::fileStatesChanged, this, &MeetingRow::refreshFileState);

    QList<QWidget*> quick;
    std::optional<DeleteAction> remove;
    // A recording row leaves m_link null and the delete action empty; copyLink() and bind() take
    // the null link as their sign to skip that work.
    if (!setup.recording) {
        m_link = new RowIconButton(u"link"_s, {}, [this] { (void)copyLink(); });
        quick.append(m_link);
        remove = deleteAction(store, record);
    }
    m_open = std::move(setup.open);
    // Both read the note the row shows now: a row is given other notes as a search changes.
    MenuEntries menu = [this](QMenu& into) {
        // The guard covers a menu action that runs after the row was destroyed, and the link test
        // covers a recording row, where the entry does nothing.
        QPointer<MeetingRow> self(this);
        fillMeetingMenu(into, m_store, m_id, m_open, [self] {
            if (self && self->m_link)
                (void)self->copyLink();
        });
    };
    auto open = [this] {
        if (m_open)
            m_open();
    };
    m_row = new ItemRow(std::move(setup.selection), false, std::move(remove), std::move(open), content, quick,
                        std::move(menu));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_row);
    // Attached after m_row is set, because the pinning callback uses it and the member has no
    // initial value.
    if (m_link) {
        m_copyLink->attach({[this](const QString& symbol) { m_link->setSymbol(symbol); }, m_link,
                            tr("Copy link. Anyone with the link sees the summary and the transcript."),
                            [this](LinkNote* note) { m_line->addWidget(note, 0, Qt::AlignVCenter); },
                            [this](bool pinned) { m_row->setPinsActions(pinned); }});
    }
}

bool MeetingRow::bind(const MeetingStore::Record& record, Setup setup)
{
    // The mark, link and delete action are chosen in the constructor, so a row can't switch kinds:
    // a recording note offered to a row without a mark compares true with false and is refused.
    if (setup.recording != (m_mark != nullptr))
        return false;
    if (!m_text->setTexts(record.title, std::nullopt, std::nullopt, std::move(setup.hit), meta(record)))
        return false;
    // With the same id the link state stays, so a list refresh doesn't wipe a checkmark still on
    // show.
    if (record.id != m_id) {
        m_id = record.id;
        m_copyLink->reset();  // the state was the other note's
    }
    // Runs after m_id changes; earlier it would show the previous note's state.
    refreshFileState();
    m_open = std::move(setup.open);
    if (m_link) {
        m_row->setDeleteAction(deleteAction(m_store, record));
        m_row->setSelection(std::move(setup.selection));
    }
    return true;
}

QString MeetingRow::meta(const MeetingStore::Record& record) const
{
    // An empty file note leaves the time alone, without a trailing separator.
    const QString file = noteFileNote(m_store.fileState(record.id));
    return page::timeOfDay(record.startedAt) + (file.isEmpty() ? QString() : u" \u00B7 "_s + file);
}

void MeetingRow::refreshFileState()
{
    const MeetingStore::FileState state = m_store.fileState(m_id);
    // Every state but Written shows the mark. The tooltip is set even while the mark is hidden,
    // and any state other than WaitsForRoom gets the second text.
    m_unsaved->setVisible(state != MeetingStore::FileState::Written);
    m_unsaved->setToolTip(state == MeetingStore::FileState::WaitsForRoom
                              ? tr("This note isn't saved yet: there's no room left on the disk. It's saved as soon "
                                   "as there's room; keep Corvane open until then.")
                              : tr("This note isn't saved yet: it couldn't be written to the disk. It's tried again "
                                   "on its own; keep Corvane open until then."));
    // The store may no longer have the note and the label may be absent; either way the old text
    // stays. Equal text isn't set again.
    if (const std::optional<MeetingStore::Record> record = m_store.record(m_id))
        if (QLabel* label = m_text->metaLabel(); label && label->text() != meta(*record))
            label->setText(meta(*record));
}

void MeetingRow::setSelection(std::optional<RowSelection> selection)
{
    if (!m_mark)  // the note being recorded is never selected
        m_row->setSelection(std::move(selection));
}

QCoro::Task<> MeetingRow::copyLink()
{
    // Fetched at the click, so the link is made from the note as it is stored now, not as it was
    // when the row was built.
    const std::optional<MeetingStore::Record> record = m_store.record(m_id);
    if (!record || !m_link)
        co_return;
    // Not a coroutine itself: its captures would go before the making ends. Named: g++ 12 destroys a
    // temporary of a co_await's expression twice.
    std::function<LinkCopy::Making()> make = [store = &m_store, note = *record] { return store->shareLink(note); };
    co_await m_copyLink->copy(std::move(make));
}

}  // namespace corvane
