#include "pages/MeetingRow.h"

#include "foundation/Clock.h"
#include "pages/MeetingActions.h"
#include "pages/PageSupport.h"
#include "ui/BasicViews.h"

#include <QHBoxLayout>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

MeetingRow::MeetingRow(MeetingStore& store, Clock& clock, const MeetingStore::Record& record, Setup setup,
                       QWidget* parent)
    : QWidget(parent), m_store(store), m_clock(clock), m_id(record.id)
{
    auto* content = new QWidget();
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (setup.recording) {
        m_mark = new SymbolView(u"record.circle"_s, 13, QFont::Normal, Theme::Colors::accent);
        m_mark->setFixedWidth(16);
        m_mark->setToolTip(tr("Recording now"));
        line->addWidget(m_mark, 0, Qt::AlignVCenter);
    }
    m_text = new RowText(record.title, std::nullopt, std::nullopt, 2, std::move(setup.hit),
                         page::timeOfDay(record.startedAt));
    line->addWidget(m_text, 1);

    QList<QWidget*> quick;
    std::optional<DeleteAction> remove;
    if (!setup.recording) {
        m_link = new RowIconButton(u"link"_s, {}, [this] { (void)copyLink(); });
        quick.append(m_link);
        remove = deleteAction(store, record);
    }
    m_open = std::move(setup.open);
    // Both read the note the row shows now: a row is given other notes as a search changes.
    MenuEntries menu = [this](QMenu& into) { fillMeetingMenu(into, m_store, m_id, m_open); };
    auto open = [this] {
        if (m_open)
            m_open();
    };
    m_row = new ItemRow(std::move(setup.selection), false, std::move(remove), std::move(open), content, quick,
                        std::move(menu));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_row);
    if (m_link)
        setLinkCopied(false);
}

bool MeetingRow::bind(const MeetingStore::Record& record, Setup setup)
{
    if (setup.recording != (m_mark != nullptr))
        return false;
    if (!m_text->setTexts(record.title, std::nullopt, std::nullopt, std::move(setup.hit),
                          page::timeOfDay(record.startedAt)))
        return false;
    if (record.id != m_id) {
        m_id = record.id;
        if (m_link)
            setLinkCopied(false);  // the mark was the other note's; its timer only clears it again
    }
    m_open = std::move(setup.open);
    if (m_link) {
        m_row->setDeleteAction(deleteAction(m_store, record));
        m_row->setSelection(std::move(setup.selection));
    }
    return true;
}

void MeetingRow::setSelection(std::optional<RowSelection> selection)
{
    if (!m_mark)  // the note being recorded is never selected
        m_row->setSelection(std::move(selection));
}

QCoro::Task<> MeetingRow::copyLink()
{
    QPointer guard(this);
    const std::optional<MeetingStore::Record> record = m_store.record(m_id);
    if (!record)
        co_return;
    const bool copied = co_await m_store.copyLink(*record);
    // The row may have been rebuilt or given another note meanwhile: then there is nothing to show.
    if (!guard || !copied || m_id != record->id)
        co_return;
    setLinkCopied(true);
    // Each copy clears the mark after its own 1.5 s; a later copy does not extend an earlier one.
    m_clock.schedule(linkCopiedFor, this, [this] { setLinkCopied(false); });
}

void MeetingRow::setLinkCopied(bool copied)
{
    m_linkCopied = copied;
    m_link->setSymbol(copied ? u"checkmark"_s : u"link"_s);
    m_link->setToolTip(copied ? tr("Link copied")
                              : tr("Copy link. Anyone with the link sees the summary and the transcript."));
    m_row->setPinsActions(copied);
}

}  // namespace corvane
