#include "pages/TasksView.h"

#include "pages/TaskCard.h"
#include "pages/TaskDetailView.h"
#include "pages/TaskRow.h"
#include "pages/TaskSheet.h"
#include "foundation/BackgroundPool.h"
#include "ui/BasicViews.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/ModalCenter.h"
#include "ui/SegmentedPicker.h"
#include "ui/SelectionControls.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The visible part of the content as it was before a drop, fading out over the new content with
// ease-out timing; it takes no clicks and goes when done.
class DropFade final : public QWidget {
public:
    DropFade(QPixmap picture, QWidget* parent) : QWidget(parent), m_picture(std::move(picture))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setDuration(TasksView::dropAnimationMilliseconds);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_opacity = value.toReal();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    qreal m_opacity = 1;
};

void replaceIn(QVBoxLayout* slot, QWidget*& current, QWidget* next)
{
    if (current) {
        current->hide();
        slot->removeWidget(current);
        current->deleteLater();
    }
    current = next;
    if (next)
        slot->addWidget(next);
}

QVBoxLayout* slotSection(ListPage* page)
{
    auto* holder = new QWidget();
    auto* slot = new QVBoxLayout(holder);
    slot->setContentsMargins(0, 0, 0, 0);
    page->addSection(holder);
    return slot;
}

}  // namespace

TasksView::TasksView(TaskStore& store, Defaults& defaults, Clock& clock, QStringList shortcutKeys, QString formatter,
                     QWidget* parent)
    : QWidget(parent), m_model(store, defaults, clock), m_shortcutKeys(std::move(shortcutKeys)),
      m_formatter(std::move(formatter))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_page = new ListPage(store.records().isEmpty());
    outer->addWidget(m_page);

    auto* actions = new QWidget();
    auto* across = new QHBoxLayout(actions);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(12);
    m_layoutPicker = new SegmentedPicker(u"View"_s);
    m_layoutPicker->setToolTip(u"View"_s);
    m_layoutPicker->setItems({{label(TasksLayout::List), QVariant(static_cast<int>(TasksLayout::List))},
                              {label(TasksLayout::Board), QVariant(static_cast<int>(TasksLayout::Board))}});
    m_layoutPicker->setValue(QVariant(static_cast<int>(m_model.layout())));
    connect(m_layoutPicker, &SegmentedPicker::activated, this,
            [this](const QVariant& value) { m_model.setLayout(static_cast<TasksLayout>(value.toInt())); });
    auto* picker = m_layoutPicker;
    across->addWidget(picker, 0, Qt::AlignVCenter);
    across->addWidget(new PrimaryAction(u"New task"_s, u"checklist"_s, false, [this] { setCreating(true); }), 0,
                      Qt::AlignVCenter);
    m_header = new PageHeader(u"Tasks"_s, u"Search tasks"_s, actions);
    connect(m_header, &PageHeader::searchChanged, &m_model, &TasksViewModel::setSearch);
    m_page->addSection(m_header);

    m_introSlot = slotSection(m_page);
    m_barSlot = slotSection(m_page);
    m_barSlot->parentWidget()->hide();
    m_contentSlot = slotSection(m_page);

    m_sheetPresenter = new ModalPresenter(this, 460, [this](const DismissModal& dismiss) -> QWidget* {
        return new NewTaskSheet([this](const QString& title, const QString& details,
                                       TaskStatus status) { m_model.saveTyped(title, details, status); },
                                dismiss);
    });
    connect(m_sheetPresenter, &ModalPresenter::presentedChanged, this, [this](bool presented) { m_creating = presented; });

    connect(&m_model, &TasksViewModel::changed, this, &TasksView::rebuild);
    connect(&m_model, &TasksViewModel::selectionChanged, this, &TasksView::followSelection);
    connect(&m_model, &TasksViewModel::aboutToMove, this, &TasksView::fadeFromCurrent);
    rebuildIntro();
    rebuild();
}

QAbstractButton* TasksView::layoutButton(TasksLayout layout) const
{
    return m_layoutPicker->segment(layout == TasksLayout::Board ? 1 : 0);
}

void TasksView::setShortcutKeys(const QStringList& keys)
{
    if (keys == m_shortcutKeys)
        return;
    m_shortcutKeys = keys;
    rebuildIntro();
}

void TasksView::setFormatter(const QString& formatter)
{
    m_formatter = formatter;
    rebuild();
}

void TasksView::setCreating(bool creating)
{
    m_creating = creating;
    m_sheetPresenter->setPresented(creating);
}

void TasksView::setOpenID(const std::optional<QString>& id)
{
    m_openID = id;
    showDetail();
}

void TasksView::showDetail()
{
    const bool exists = m_openID && m_model.store().record(*m_openID).has_value();
    if (m_detail && (!exists || m_detail->id() != *m_openID)) {
        // Possibly called from the detail's own buttons: it goes once they have returned.
        m_detail->leave();
        m_detail->hide();
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    if (exists && !m_detail) {
        m_detail = new TaskDetailView(
            m_model.store(), *m_openID,
            [this](TaskStatus status) {
                QStringList ids;
                for (const TaskRecord& task : m_model.tasks(status))
                    ids << task.id;
                return ids;
            },
            m_formatter, [this](const QString& next) { setOpenID(next); }, [this] { setOpenID(std::nullopt); });
        layout()->addWidget(m_detail);
    }
    m_page->setVisible(!m_detail);
}

void TasksView::rebuildIntro()
{
    replaceIn(m_introSlot, m_intro,
              new IntroCard(u"Say a task, move it along"_s, new TaskDemo(),
                            new ShortcutSentence(u"Press"_s, m_shortcutKeys,
                                                 u"say what you need to do, and press it again. Say the status too, if you want."_s)));
}

void TasksView::rebuild()
{
    // A task deleted while it was open returns to the page.
    if (m_detail && !m_model.store().record(m_detail->id()))
        setOpenID(std::nullopt);
    const TaskStore& store = m_model.store();
    m_page->setEmpty(store.records().isEmpty());
    const TasksLayout layout = m_model.layout();
    m_layoutPicker->setValue(QVariant(static_cast<int>(layout)));

    bool anyMatch = false;
    for (const TaskStatus status : allTaskStatuses)
        anyMatch = anyMatch || !m_model.tasks(status).isEmpty();
    m_shownSelection = m_model.selection();
    const int kind = store.records().isEmpty() || (!m_model.query().isEmpty() && !anyMatch) ? 0
                     : layout == TasksLayout::Board                                         ? 2
                                                                                             : 1;
    if (kind != 0 && kind == m_contentKind && m_content) {
        updateSections(false);
    } else {
        for (auto& items : m_items)
            items.clear();
        m_sections = {};
        m_sectionStates = {};
        m_rowLists = {};
        QWidget* next = nullptr;
        if (store.records().isEmpty()) {
            next = new EmptyState(u"checklist"_s, u"No tasks yet"_s, u"Say one with the shortcut, or add one with New task."_s);
        } else if (kind == 0) {
            next = new NoMatches(u"tasks"_s, m_model.search());
        } else {
            next = new QWidget();
            QBoxLayout* sections = kind == 2 ? static_cast<QBoxLayout*>(new QHBoxLayout(next)) : new QVBoxLayout(next);
            sections->setContentsMargins(0, 0, 0, 0);
            sections->setSpacing(kind == 2 ? 14 : 6);
        }
        m_contentKind = kind;
        replaceIn(m_contentSlot, m_content, next);
        if (kind != 0)
            updateSections(true);
    }
    if (m_dropFade)
        m_dropFade->raise();  // over the content that replaced the pictured one
    applySelection();
}

template <typename Item>
Item* TasksView::track(TaskStatus status, Item* item)
{
    m_items.at(std::size_t(status)).insert(item->id(), item);
    return item;
}

template <typename Item>
Item* TasksView::reuse(TaskStatus status, Reusable& reusable, const TaskRecord& task)
{
    const auto found = reusable.constFind(task.id);
    if (found == reusable.cend())
        return nullptr;
    auto* item = qobject_cast<Item*>(found->data());
    reusable.erase(found);
    if (!item || !(item->record() == task))
        return nullptr;
    item->setSelection(m_model.rowSelection(task));
    return track(status, item);
}

QList<QWidget*> TasksView::builtItems() const
{
    QList<QWidget*> items;
    for (const auto& byID : m_items)
        for (const QPointer<QWidget>& item : byID)
            if (item)
                items << item.data();
    return items;
}

TasksView::SectionState TasksView::sectionState(TaskStatus status) const
{
    SectionState state;
    const QList<TaskRecord> matching = m_model.tasks(status);
    state.count = int(matching.size());
    state.query = m_model.query();
    state.formatter = m_formatter;
    if (m_contentKind == 2) {
        state.open = true;
        state.shown = status == TaskStatus::Done ? m_model.boardDone() : matching;
        // What offersShowAll() says, from the window just taken rather than a second pass over Done.
        state.offersShowAll = status == TaskStatus::Done && !m_model.showsAllDone() && state.query.isEmpty()
                              && state.shown.size() < matching.size();
    } else {
        state.open = m_model.isOpen(status);
        if (state.open)
            state.shown = matching;
    }
    return state;
}

void TasksView::updateSections(bool fresh)
{
    auto* sections = static_cast<QBoxLayout*>(m_content->layout());
    // Sections shown one by one would lay the page out once each, and rows of a section below one
    // not placed yet would seem near the view and be made for nothing: shown content is hidden
    // meanwhile and laid out once when it shows again.
    const bool batch = !fresh && m_content->isVisible();
    QWidget* focus = QApplication::focusWidget();
    const bool focusInside = batch && focus && m_content->isAncestorOf(focus);
    bool hidden = false;
    for (const TaskStatus status : allTaskStatuses) {
        const std::size_t at = std::size_t(status);
        SectionState state = sectionState(status);
        if (!fresh && m_sectionStates.at(at) == state)
            continue;  // a drop between two statuses leaves the third as it is
        if (!fresh && (refreshHits(status, state) || refreshTasks(status, state))) {
            m_sectionStates.at(at) = std::move(state);
            continue;
        }
        if (batch && !hidden) {
            m_content->hide();
            hidden = true;
        }
        QWidget* next = makeSection(status, state);
        if (QWidget* old = m_sections.at(at)) {
            delete sections->replaceWidget(old, next);
            // Possibly called from a drop on one of its rows: it goes once that has returned.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        } else if (m_contentKind == 2) {
            sections->addWidget(next, 1, Qt::AlignTop);
        } else {
            sections->addWidget(next);
        }
        m_sections.at(at) = next;
        m_sectionStates.at(at) = std::move(state);
    }
    for (const TaskStatus status : allTaskStatuses)
        if (TaskRowList* rows = m_rowLists.at(std::size_t(status)))
            rows->setRowsAbove(rowListAbove(status));
    if (hidden)
        m_content->show();
    if (focusInside && focus->isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}

bool TasksView::refreshHits(TaskStatus status, const SectionState& state)
{
    const std::optional<SectionState>& old = m_sectionStates.at(std::size_t(status));
    if (!old || old->formatter != state.formatter || old->count != state.count || old->open != state.open
        || old->offersShowAll != state.offersShowAll || old->shown != state.shown)
        return false;
    // The same tasks in the same places, another search: a keystroke that every task matches. The
    // rows or cards made are the first of the shown ones; only their excerpts change.
    const QHash<QString, QPointer<QWidget>>& items = m_items.at(std::size_t(status));
    qsizetype found = 0;
    for (const TaskRecord& task : state.shown) {
        if (found == items.size())
            break;
        QWidget* item = items.value(task.id);
        if (!item)
            continue;
        ++found;
        RowText* text = nullptr;
        if (auto* card = qobject_cast<TaskCard*>(item))
            text = card->text();
        else if (auto* row = qobject_cast<TaskRow*>(item))
            text = row->text();
        if (!text || !text->setHit(m_model.hit(task)))
            return false;
    }
    return true;
}

TaskRowList* TasksView::rowListAbove(TaskStatus status) const
{
    TaskRowList* above = nullptr;
    for (const TaskStatus each : allTaskStatuses) {
        if (each == status)
            break;
        if (TaskRowList* rows = m_rowLists.at(std::size_t(each)))
            above = rows;
    }
    return above;
}

QWidget* TasksView::makeSection(TaskStatus status, const SectionState& state)
{
    const std::size_t at = std::size_t(status);
    // A drop changes a task or two of a section: the items that show the others as they are, with
    // the same search and formatter, are taken over rather than made again.
    auto reusable = std::make_shared<Reusable>();
    const std::optional<SectionState>& before = m_sectionStates.at(at);
    if (before && before->query == state.query && before->formatter == state.formatter)
        *reusable = std::move(m_items.at(at));
    m_items.at(at).clear();
    m_rowLists.at(at) = nullptr;
    const auto item = itemMaker(status, state.shown, reusable);
    if (m_contentKind == 2) {
        std::optional<std::pair<int, std::function<void()>>> showAll;
        if (state.offersShowAll)
            showAll = std::pair{state.count, [this] { m_model.showAllDone(); }};
        return new TaskBoardColumn(status, state.count, state.shown.size(), item, showAll,
                                   m_model.drop(status, std::nullopt, false), m_model.drop(status, std::nullopt, true));
    }
    // The group's header and its rows, as far apart as the groups.
    auto* section = new QWidget();
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(new TaskGroupHeader(status, state.count, state.open, [this, status] { m_model.toggleOpen(status); },
                                         m_model.drop(status, std::nullopt, false)));
    if (!state.open || state.shown.isEmpty())
        return section;
    // Rows of a group above that are still to be made fill the view first: this group then makes
    // its rows only once scrolling brings it near.
    const TaskRowList* above = rowListAbove(status);
    const qsizetype initialRows = above && !above->isComplete() ? 0 : TaskRowList::batch;
    auto* rows = new TaskRowList(state.shown.size(), item, initialRows);
    m_rowLists.at(std::size_t(status)) = rows;
    auto* indented = new QWidget();
    auto* indent = new QVBoxLayout(indented);
    indent->setContentsMargins(28, 0, 0, 0);
    indent->addWidget(rows);
    stack->addWidget(indented);
    return section;
}

std::function<QWidget*(qsizetype)> TasksView::itemMaker(TaskStatus status, const QList<TaskRecord>& tasks,
                                                       std::shared_ptr<Reusable> reusable)
{
    // The section keeps its tasks while it lives. When it goes after a drop its copy is mostly the
    // last one of thousands of records: they are freed on a worker thread, not between two frames.
    const std::shared_ptr<const QList<TaskRecord>> shown(new QList<TaskRecord>(tasks), [](const QList<TaskRecord>* list) {
        backgroundPool().start([list] { delete list; });
    });
    if (m_contentKind == 2) {
        return [this, shown, status, reusable](qsizetype index) -> QWidget* {
            const TaskRecord& task = shown->at(index);
            if (TaskCard* kept = reuse<TaskCard>(status, *reusable, task))
                return kept;
            return track(status, new TaskCard(task, m_model.store(), m_formatter, m_model.hit(task),
                                              m_model.rowSelection(task), m_model.drop(status, task.id, false),
                                              [this, id = task.id] { setOpenID(id); }));
        };
    }
    return [this, shown, status, reusable](qsizetype index) -> QWidget* {
        const TaskRecord& task = shown->at(index);
        if (TaskRow* kept = reuse<TaskRow>(status, *reusable, task))
            return kept;
        return track(status, new TaskRow(task, m_model.store(), m_formatter, m_model.hit(task), m_model.rowSelection(task),
                                         m_model.drop(status, task.id, false), [this, id = task.id] { setOpenID(id); }));
    };
}

bool TasksView::refreshTasks(TaskStatus status, const SectionState& state)
{
    const std::size_t at = std::size_t(status);
    const std::optional<SectionState>& old = m_sectionStates.at(at);
    // Hidden content costs no layout passes: it is made again, as it was first.
    if (!m_content->isVisible() || !old || old->query != state.query || old->formatter != state.formatter
        || old->open != state.open || old->offersShowAll != state.offersShowAll || !state.open || state.shown.isEmpty())
        return false;
    QWidget* section = m_sections.at(at);
    auto* column = m_contentKind == 2 ? qobject_cast<TaskBoardColumn*>(section) : nullptr;
    TaskRowList* rows = m_contentKind == 1 ? m_rowLists.at(at).data() : nullptr;
    auto* header = rows ? section->findChild<TaskGroupHeader*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    const LazyRows* list = column ? static_cast<LazyRows*>(column) : rows;
    if (!list || list->builtRows() == 0 || (rows && !header))
        return false;
    // Down to the last old item still shown near there, and no fewer than a batch: a task dropped on
    // top pushes the others down by one, and they are kept rather than made again.
    auto reusable = std::make_shared<Reusable>(std::move(m_items.at(at)));
    m_items.at(at).clear();
    const qsizetype before = list->builtRows();
    qsizetype wanted = std::min(before, TaskRowList::batch);
    for (qsizetype index = 0; index < std::min(before + TaskRowList::batch, state.shown.size()); ++index)
        if (reusable->contains(state.shown.at(index).id))
            wanted = std::max(wanted, index + 1);
    wanted = std::min(wanted, state.shown.size());
    const auto item = itemMaker(status, state.shown, reusable);
    QList<QWidget*> items;
    items.reserve(wanted);
    for (qsizetype index = 0; index < wanted; ++index)
        items.append(item(index));
    // What is left of the old items goes with the rows the list drops; later ones are made anew.
    reusable->clear();
    // The old state lets go of its tasks before the old maker does, whose copy is then the last and
    // is freed on a worker thread.
    m_sectionStates.at(at).reset();
    if (column) {
        column->setCards(state.count, state.shown.size(), item, items,
                         state.offersShowAll ? std::optional(state.count) : std::nullopt);
    } else {
        header->setCount(state.count);
        rows->setRows(state.shown.size(), item, items);
    }
    return true;
}

void TasksView::fadeFromCurrent()
{
    if (!Motion::isEnabled() || !m_content || !m_content->isVisible())
        return;
    const QRect shown = m_content->visibleRegion().boundingRect();
    if (shown.isEmpty())
        return;
    delete m_dropFade.data();
    auto* fade = new DropFade(m_content->grab(shown), m_contentSlot->parentWidget());
    fade->setGeometry(shown.translated(m_content->pos()));
    fade->show();
    fade->raise();
    m_dropFade = fade;
}

void TasksView::followSelection()
{
    // Only the rows or cards whose tick changed are touched, and all of them only when the page
    // starts or stops selecting: the content is not rebuilt.
    const QSet<QString>& now = m_model.selection();
    const bool selectingChanged = m_shownSelection.isEmpty() != now.isEmpty();
    const QSet<QString> changed = (m_shownSelection - now) + (now - m_shownSelection);
    m_shownSelection = now;
    const auto refresh = [this](const QString& id, QWidget* item) {
        if (auto* card = qobject_cast<TaskCard*>(item))
            card->setSelection(m_model.rowSelection(id));
        else if (auto* row = qobject_cast<TaskRow*>(item))
            row->setSelection(m_model.rowSelection(id));
    };
    if (selectingChanged) {
        // Every box appears or goes. Showing a widget lays out all its ancestors at once, so shown
        // content is hidden meanwhile and laid out a single time when it shows again. Content not
        // shown yet (its show is queued) costs nothing and is left alone.
        const bool batch = m_content && m_content->isVisible();
        QWidget* focus = QApplication::focusWidget();
        const bool focusInside = batch && focus && m_content->isAncestorOf(focus);
        if (batch)
            m_content->hide();
        for (const auto& byID : m_items)
            for (auto it = byID.cbegin(); it != byID.cend(); ++it)
                if (it.value())
                    refresh(it.key(), it.value());
        if (batch)
            m_content->show();
        if (focusInside && focus->isVisible())
            focus->setFocus(Qt::OtherFocusReason);
    } else {
        for (const QString& id : changed)
            for (const auto& byID : m_items)
                if (QWidget* item = byID.value(id))
                    refresh(id, item);
    }
    applySelection();
}

void TasksView::applySelection()
{
    const int count = int(m_model.selection().size());
    if (count == 0) {
        if (m_bar) {
            // Deleted later: the bar's own button may be what cleared the selection.
            m_barSlot->parentWidget()->hide();
            m_bar->hide();
            m_barSlot->removeWidget(m_bar);
            m_bar->deleteLater();
            m_bar = nullptr;
        }
        return;
    }
    const int total = int(m_model.visibleCount());
    if (m_bar) {
        m_bar->setCounts(count, total);
        return;
    }
    ActionMenu moveTo{u"Move to"_s, {}};
    for (const TaskStatus status : allTaskStatuses)
        moveTo.items.append({taskStatusLabel(status), [this, status] { m_model.moveSelection(status); }});
    SelectionBar::Handlers handlers;
    handlers.selectAll = [this] { m_model.selectAll(); };
    handlers.clear = [this] { m_model.clearSelection(); };
    handlers.remove = [this] { m_model.deleteSelection(); };
    m_bar = new SelectionBar(count, total, u"task"_s, u"They're deleted with their audio. This can't be undone."_s,
                             u"Delete"_s, moveTo, std::move(handlers));
    m_barSlot->addWidget(m_bar);
    m_barSlot->parentWidget()->show();
}

}  // namespace corvane
