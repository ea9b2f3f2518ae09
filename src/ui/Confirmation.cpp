#include "ui/Confirmation.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {
const QString objectName = u"corvaneConfirmation"_s;
}

QMessageBox* Confirmation::ask(QWidget* anchor, const QString& title, const QString& message, const QString& action,
                               std::function<void()> perform, std::function<void()> closed)
{
    auto* box = new QMessageBox(anchor->window());
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* destructive = box->addButton(action, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    QPointer<QWidget> guard(anchor);
    QPointer<QPushButton> confirmButton(destructive);
    QObject::connect(box, &QMessageBox::finished, anchor,
                     [box, guard, confirmButton, perform = std::move(perform), closed = std::move(closed)] {
                         const bool confirmed = confirmButton && box->clickedButton() == confirmButton;
                         if (!guard)
                             return;
                         if (closed)
                             closed();
                         if (confirmed && guard && perform)
                             perform();
                     });
    // An anchor that goes away takes its question with it.
    QObject::connect(anchor, &QObject::destroyed, box, &QMessageBox::close);
    box->open();
    return box;
}

QMessageBox* Confirmation::pending(const QWidget* widget)
{
    const QWidget* window = widget->window();
    for (QMessageBox* box : window->findChildren<QMessageBox*>(objectName, Qt::FindDirectChildrenOnly))
        if (box->isVisible())
            return box;
    return nullptr;
}

void Confirmation::answer(QMessageBox* box, bool confirm)
{
    for (QAbstractButton* button : box->buttons()) {
        const QMessageBox::ButtonRole role = box->buttonRole(button);
        if ((confirm && role == QMessageBox::DestructiveRole) || (!confirm && role == QMessageBox::RejectRole)) {
            button->click();
            return;
        }
    }
}

}  // namespace corvane
