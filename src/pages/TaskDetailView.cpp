/*
 * Shows one task as a page with an editable title, its text, a status picker, a play button and
 * steps to the tasks beside it. The constructor builds the widgets once and ties three store
 * signals to refresh, which reads the record again and brings the widgets in line. Edits go the
 * other way, from the title and the editor into the store under the task's id. The view keeps the
 * id rather than a record, so its handlers look the task up when they run.
 */
#include "pages/TaskDetailView.h"

#include "pages/PageSupport.h"
#include "pages/TaskRow.h"
#include "ui/DetailPage.h"
#include "ui/ListFormat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

// Joins the parts that apply with a middle dot. A retry under way hides the note of the earlier
// failure, while the store's retry notice is added on its own account.
QString TaskDetailView::subtitle(const TaskStore& store, const TaskStore::Record& record)
{
    // The date as every detail page writes it.
    QStringList parts{page::dateAndTime(record.date)};
    if (record.seconds)
        parts << ListTime::duration(*record.seconds);
    if (store.retrying().contains(record.id))
        parts << u"transcribing again\u2026"_s;
    else if (record.transcriptFailed)
        parts << page::transcriptFailedNote();
    if (const QString notice = store.retryNotice(record.id); !notice.isEmpty())
        parts << notice;
    return parts.join(u" \u00B7 "_s);
}

std::optional<QString> TaskDetailView::neighbor(const QStringList& ids, const QString& id, int offset)
{
    // A missing id gives -1 and has to be caught before the offset is added: -1 + 1 would be 0 and
    // pass for the first task. With ids a, b, c, going 1 on from b gives index 2, c; going -1 from
    // a gives -1, so nothing.
    const qsizetype at = ids.indexOf(id);
    if (at < 0)
        return std::nullopt;
    const qsizetype next = at + offset;
    if (next < 0 || next >= ids.size())
        return std::nullopt;
    return ids.at(next);
}

TaskDetailView::TaskDetailView(TaskStore& store, const QString& id, IdsOf ids, QString formatter,
                               std::function<void(const QString&)> open, std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_store(store), m_id(id), m_ids(std::move(ids)), m_formatter(std::move(formatter)),
      m_open(std::move(open)), m_close(std::move(close))
{
    // Read without a check, so the id must be in the store when the view is made.
    const TaskStore::Record record = *m_store.record(m_id);

    auto* content = new QWidget();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addSpacing(12);
    m_pickerSlot = new QWidget();
    auto* pickerRow = new QHBoxLayout(m_pickerSlot);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setAlignment(Qt::AlignLeft);
    stack->addWidget(m_pickerSlot);
    // The divider and the editor every detail page has, the text starting at the title's edge.
    m_details = new page::DetailEditor(record.text, record.transcriptFailed ? page::transcriptFailedText()
                                                                            : u"Add details\u2026"_s);
    stack->addWidget(m_details, 1);
    connect(m_details, &page::DetailEditor::edited, this,
            [this](const QString& text) { m_store.edit(m_id, std::nullopt, text); });

    m_play = new ToolbarIconButton(u"play.fill"_s, u"Play the audio"_s, [this] { m_store.togglePlay(m_id); });
    auto* copy = new ToolbarIconButton(u"doc.on.doc"_s, u"Copy"_s, [this] {
        if (const auto current = m_store.record(m_id))
            m_store.copy(*current);
    });
    // The status is read at the click, so a task moved since the page was built steps through the
    // list of its new status.
    const auto step = [this](int offset) {
        return [this, offset] {
            if (const auto target = neighbor(m_ids(m_store.record(m_id)->status), m_id, offset))
                m_open(*target);
        };
    };
    m_page = new DetailPage(u"Back to tasks"_s, DetailTitle::editable(record.title, u"New task"_s),
                            subtitle(m_store, record), taskDeleteAction(m_store, record, m_close),
                            DetailPage::Navigation{m_close, step(-1), step(1)}, {m_play, copy},
                            [this](QMenu& menu) {
                                if (const auto current = m_store.record(m_id))
                                    fillTaskMenu(menu, m_store, *current, m_formatter, {});
                            },
                            content);
    connect(m_page, &DetailPage::titleEdited, this,
            [this](const QString& text) { m_store.edit(m_id, text, std::nullopt); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_page);

    connect(&m_store, &TaskStore::recordsChanged, this, &TaskDetailView::refresh);
    connect(&m_store, &VoiceRecordStore::playingChanged, this, &TaskDetailView::refresh);
    connect(&m_store, &VoiceRecordStore::retryingChanged, this, &TaskDetailView::refresh);
    // Comes last because it uses the page, the play button and the picker's slot; it also makes
    // the first picker.
    refresh();
}

TaskDetailView::~TaskDetailView()
{
    leave();
}

QTextEdit* TaskDetailView::detailsEditor() const
{
    return m_details->editor();
}

QLabel* TaskDetailView::placeholder() const
{
    return m_details->placeholder();
}

// The flag lets the automatic title be asked for once per view, however often this is called, the
// destructor's call included.
void TaskDetailView::leave()
{
    if (m_left)
        return;
    m_left = true;
    m_store.autoTitle(m_id);
}

void TaskDetailView::refresh()
{
    const std::optional<TaskStore::Record> record = m_store.record(m_id);
    // A task gone from the store leaves the widgets as they were.
    if (!record)
        return;
    m_page->setTitleText(record->title);
    m_page->setSubtitle(subtitle(m_store, *record));
    // Only text from elsewhere replaces what the editor holds, so the cursor and undo stay.
    m_details->setTextFromStore(record->text);
    if (!m_picker || m_picker->status() != record->status) {
        delete m_picker;
        const QString id = m_id;
        m_picker = new TaskStatusPicker(record->status, [this, id](TaskStatus status) {
            // Queued because the move can lead back to refresh, which deletes the picker whose
            // callback is still running. With the view as context, the call is dropped if the view
            // goes first.
            QMetaObject::invokeMethod(this, [this, id, status] { m_store.move({id}, status, std::nullopt, false); },
                                      Qt::QueuedConnection);
        });
        m_pickerSlot->layout()->addWidget(m_picker);
    }
    const bool playing = m_store.playing() == m_id;
    m_play->setToolTip(playing ? u"Stop"_s : u"Play the audio"_s);
    m_play->setSymbol(playing ? u"stop.fill"_s : u"play.fill"_s);
    m_play->setEnabled(m_store.hasAudio(*record));
    // The same lookup as the steps use, so a button is off just where its step would find no task.
    const QStringList ids = m_ids(record->status);
    m_page->previousButton()->setEnabled(neighbor(ids, m_id, -1).has_value());
    m_page->nextButton()->setEnabled(neighbor(ids, m_id, 1).has_value());
}

}  // namespace corvane
