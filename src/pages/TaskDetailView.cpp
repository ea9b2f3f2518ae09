#include "pages/TaskDetailView.h"

#include "pages/TaskRow.h"
#include "ui/Appearance.h"
#include "ui/DetailPage.h"
#include "ui/ListFormat.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

class Divider final : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::Colors::border.resolve(this));
    }
};

}  // namespace

QString TaskDetailView::subtitle(const TaskStore& store, const TaskStore::Record& record)
{
    const QLocale locale;
    QStringList parts{locale.toString(record.date.toLocalTime().date(), QLocale::ShortFormat) + u' '
                      + locale.toString(record.date.toLocalTime().time(), QLocale::ShortFormat)};
    if (record.seconds)
        parts << ListTime::duration(*record.seconds);
    if (store.retrying().contains(record.id))
        parts << u"transcribing again\u2026"_s;
    return parts.join(u" \u00B7 "_s);
}

std::optional<QString> TaskDetailView::neighbor(const QStringList& ids, const QString& id, int offset)
{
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
    stack->addSpacing(18);
    stack->addWidget(new Divider());

    auto* area = new QWidget();
    auto* layers = new QGridLayout(area);
    layers->setContentsMargins(-5, 0, -5, 0);
    m_placeholder = new ThemedLabel(u"Add details\u2026"_s, Theme::systemFont(14), Theme::Colors::textTertiary);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setContentsMargins(5, 20, 0, 0);
    layers->addWidget(m_placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    m_details = new QPlainTextEdit();
    m_details->setFrameShape(QFrame::NoFrame);
    m_details->setFont(Theme::systemFont(14));
    m_details->viewport()->setAutoFillBackground(false);
    m_details->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    m_details->setContentsMargins(0, 16 - 4, 0, 0);  // the document keeps its own 4-point margin
    m_details->setPlainText(record.text);
    layers->addWidget(m_details, 0, 0);
    stack->addWidget(area, 1);

    connect(m_details, &QPlainTextEdit::textChanged, this, [this] {
        m_placeholder->setVisible(m_details->toPlainText().isEmpty());
        m_store.edit(m_id, std::nullopt, m_details->toPlainText());
    });

    m_play = new ToolbarIconButton(u"play.fill"_s, u"Play the audio"_s, [this] { m_store.togglePlay(m_id); });
    auto* copy = new ToolbarIconButton(u"doc.on.doc"_s, u"Copy"_s, [this] {
        if (const auto current = m_store.record(m_id))
            m_store.copy(*current);
    });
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
    refresh();
}

TaskDetailView::~TaskDetailView()
{
    leave();
}

bool TaskDetailView::event(QEvent* event)
{
    if (isAppearanceChange(event) || event->type() == QEvent::Show) {
        QPalette colours = m_details->palette();
        colours.setColor(QPalette::Text, Theme::Colors::textPrimary.resolve(this));
        m_details->setPalette(colours);
    }
    return QWidget::event(event);
}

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
    if (!record)
        return;
    m_page->setTitleText(record->title);
    m_page->setSubtitle(subtitle(m_store, *record));
    // Only text from elsewhere replaces what the editor holds, so the cursor and undo stay.
    if (m_details->toPlainText() != record->text) {
        const QSignalBlocker quiet(m_details);
        m_details->setPlainText(record->text);
    }
    m_placeholder->setVisible(record->text.isEmpty());
    if (!m_picker || m_picker->status() != record->status) {
        delete m_picker;
        const QString id = m_id;
        m_picker = new TaskStatusPicker(record->status, [this, id](TaskStatus status) {
            QMetaObject::invokeMethod(this, [this, id, status] { m_store.move({id}, status, std::nullopt, false); },
                                      Qt::QueuedConnection);
        });
        m_pickerSlot->layout()->addWidget(m_picker);
    }
    const bool playing = m_store.playing() == m_id;
    m_play->setToolTip(playing ? u"Stop"_s : u"Play the audio"_s);
    m_play->setSymbol(playing ? u"stop.fill"_s : u"play.fill"_s);
    m_play->setEnabled(m_store.hasAudio(*record));
    const QStringList ids = m_ids(record->status);
    m_page->previousButton()->setEnabled(neighbor(ids, m_id, -1).has_value());
    m_page->nextButton()->setEnabled(neighbor(ids, m_id, 1).has_value());
}

}  // namespace corvane
