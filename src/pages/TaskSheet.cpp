/*
 * Lets the user type a new task and hands its title, details and status to a save callback.
 * Buttons, Return in the title and keyboard shortcuts lead to one add method, which saves and then
 * either dismisses the sheet or clears it for the next task. Edits to either text field run a
 * check that keeps the add buttons disabled while both are blank. The status lives in the sheet,
 * and its picker is replaced when another is chosen.
 */
#include "pages/TaskSheet.h"

#include "pages/TaskRow.h"
#include "stores/TaskStore.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/EditorBox.h"
#include "ui/ModalActions.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

NewTaskSheet::NewTaskSheet(Save save, DismissModal dismiss, QWidget* parent)
    : QWidget(parent), m_save(std::move(save)), m_dismiss(std::move(dismiss))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new ModalTitle(u"New task"_s), 0, Qt::AlignLeft);

    m_title = new CorvaneField(nullptr, false);
    m_title->setPlaceholderText(u"Leave it empty and AI names it from the details"_s);
    stack->addWidget(labelledField(u"Title"_s, m_title));

    m_details = new QPlainTextEdit();
    stack->addWidget(labelledField(u"Details"_s, new EditorBox(m_details, detailsHeight)));

    // A fixed place for the picker, so that setStatus can swap it without touching the rest of the
    // form.
    m_pickerSlot = new QWidget();
    auto* pickerRow = new QHBoxLayout(m_pickerSlot);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setAlignment(Qt::AlignLeft);
    stack->addWidget(labelledField(u"Status"_s, m_pickerSlot));

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    m_note = new ThemedLabel({}, Theme::Fonts::caption(), Theme::Colors::textTertiary);
    // Lets a note with a long title shrink instead of widening the sheet.
    m_note->setMinimumWidth(1);
    m_note->hide();
    actions->addWidget(m_note, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    using Style = CorvaneButtonStyle;
    m_cancel = new CorvaneButton(u"Cancel"_s, Style{Style::Kind::Outline, Style::Size::Small});
    m_addAnother = new CorvaneButton(u"Add another"_s, Style{Style::Kind::Outline, Style::Size::Small});
    m_add = new CorvaneButton(u"Add"_s, Style{Style::Kind::Primary, Style::Size::Small});
    for (CorvaneButton* button : {m_cancel, m_addAnother, m_add})
        actions->addWidget(button, 0, Qt::AlignVCenter);
    stack->addLayout(actions);

    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_dismiss(); });
    connect(m_addAnother, &QAbstractButton::clicked, this, [this] { add(true); });
    connect(m_add, &QAbstractButton::clicked, this, [this] { add(false); });
    connect(m_title, &QLineEdit::returnPressed, this, [this] { add(false); });
    connect(m_title, &QLineEdit::textChanged, this, &NewTaskSheet::apply);
    connect(m_details, &QPlainTextEdit::textChanged, this, &NewTaskSheet::apply);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Keeps the shortcut to times when the focus is in this sheet or one of its children.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, m_cancel, &QAbstractButton::click);
    // Return and the keypad's Enter are different keys to Qt, so each needs its own shortcut.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* another = new QShortcut(keys, this);
        another->setContext(Qt::WidgetWithChildrenShortcut);
        connect(another, &QShortcut::activated, this, [this] { add(true); });
    }
    // Needs the slot's layout, so it comes after that is made. The apply that follows disables
    // both add buttons for the empty form.
    setStatus(TaskStatus::Backlog);
    apply();
}

bool NewTaskSheet::isEmpty() const
{
    return m_title->text().trimmed().isEmpty() && m_details->toPlainText().trimmed().isEmpty();
}

// Deletes the old picker at once, so it must not be called directly from that picker's own
// callback.
void NewTaskSheet::setStatus(TaskStatus status)
{
    m_status = status;
    delete m_picker;
    m_picker = new TaskStatusPicker(status, [this](TaskStatus chosen) {
        // Replaced after the menu has closed: the picker is what runs this.
        QMetaObject::invokeMethod(this, [this, chosen] { setStatus(chosen); }, Qt::QueuedConnection);
    });
    m_pickerSlot->layout()->addWidget(m_picker);
}

void NewTaskSheet::apply()
{
    const bool empty = isEmpty();
    m_add->setEnabled(!empty);
    m_addAnother->setEnabled(!empty);
}

// Return and the shortcuts do not go through the buttons, so their disabled state does not stop
// them and emptiness is checked again here.
void NewTaskSheet::add(bool keepOpen)
{
    if (isEmpty())
        return;
    const QString trimmed = m_title->text().trimmed();
    // The title is passed as typed; trimming serves only the note. "  Buy milk " is saved with its
    // spaces and noted as “Buy milk”.
    m_save(m_title->text(), m_details->toPlainText(), m_status);
    if (!keepOpen) {
        m_dismiss();
        return;
    }
    m_note->setText(u"Added \u201C"_s + (trimmed.isEmpty() ? TaskStore::placeholderTitle : trimmed) + u"\u201D"_s);
    m_note->show();
    // Clearing the fields runs apply through textChanged, which disables the add buttons again.
    // m_status is left alone, so the next task starts with the same status.
    m_title->clear();
    m_details->clear();
    m_title->setFocus(Qt::OtherFocusReason);
}

void NewTaskSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_title->setFocus(Qt::OtherFocusReason);
}

}  // namespace corvane
