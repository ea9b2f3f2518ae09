/*
 * Builds the parts of a modal sheet's form: its title, labelled fields and the closing row of two
 * buttons. The callbacks hang on the buttons' clicks alone, and the keyboard shortcuts click the
 * buttons, so mouse and keys share one path and the confirm button's enabled state gates both.
 */
#include "ui/ModalActions.h"

#include "ui/CorvaneButton.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

namespace corvane {

ModalTitle::ModalTitle(const QString& text, QWidget* parent)
    : ThemedLabel(text, Theme::Fonts::modalTitle(), Theme::Colors::textPrimary, parent)
{
}

QWidget* labelledField(const QString& label, QWidget* field)
{
    // The box has no parent yet: the caller must place it. The label and the field become its
    // children through the layout.
    auto* box = new QWidget();
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(new FieldLabel(label), 0, Qt::AlignLeft);
    // An empty alignment lets the field fill the box's width. The size policy is read once, here,
    // so it must be set before the call.
    stack->addWidget(field, 0,
                     field->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? Qt::AlignLeft : Qt::Alignment());
    return box;
}

ModalActions::ModalActions(const QString& action, bool disabled, std::function<void()> cancel,
                           std::function<void()> confirm, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addStretch(1);
    m_cancel = new CorvaneButton(tr("Cancel"), {CorvaneButtonStyle::Kind::Outline, CorvaneButtonStyle::Size::Small});
    m_confirm = new CorvaneButton(action, {CorvaneButtonStyle::Kind::Primary, CorvaneButtonStyle::Size::Small});
    m_confirm->setEnabled(!disabled);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    row->addWidget(m_confirm, 0, Qt::AlignVCenter);
    // Calling an empty std::function throws, so a missing callback is skipped.
    connect(m_cancel, &QAbstractButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel)
            cancel();
    });
    connect(m_confirm, &QAbstractButton::clicked, this, [confirm = std::move(confirm)] {
        if (confirm)
            confirm();
    });
    // The keys work anywhere in the window while the sheet shows; only one sheet shows at a time.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_cancel, &QAbstractButton::click);
    // Return and the keypad's Enter are separate key codes, and each needs its own shortcut.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        // click() does nothing on a disabled button.
        connect(enter, &QShortcut::activated, m_confirm, &QAbstractButton::click);
    }
}

void ModalActions::setActionDisabled(bool disabled)
{
    m_confirm->setEnabled(!disabled);
}

}  // namespace corvane
