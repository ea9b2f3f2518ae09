/*
 * Builds a confirmation as modal content and makes sure its outcome is delivered at most once. The
 * buttons and the backdrop share one stored function, and whichever comes first empties it. The
 * caller's callbacks hang on the anchor: once it is destroyed, the modal is closed and neither of
 * them runs.
 */
#include "ui/Confirmation.h"

#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/ModalActions.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Theme.h"

#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Marks the content so that pending() can tell a confirmation from other modal content.
const QString objectName = u"corvaneConfirmation"_s;

// The window's modal centre; a window without one (a page shown on its own) gets one with its layer.
ModalCenter* centerFor(QWidget* anchor)
{
    if (ModalCenter* center = ModalCenter::of(anchor))
        return center;
    QWidget* window = anchor->window();
    auto* center = new ModalCenter(window);
    new ModalLayer(center, window);
    return center;
}

}  // namespace

QWidget* Confirmation::ask(QWidget* anchor, const QString& title, const QString& message, const QString& action,
                           std::function<void()> perform, std::function<void()> closed, const QString& cancel)
{
    ModalCenter* center = centerFor(anchor);
    // A fresh id per question lets the later close() calls name this one.
    const QUuid owner = QUuid::createUuid();
    QPointer<QWidget> guard(anchor);
    QPointer<ModalCenter> centerGuard(center);
    // Runs once, however the confirmation ends; the anchor may be gone by then.
    auto finish = std::make_shared<std::function<void(bool)>>(
        [guard, perform = std::move(perform), closed = std::move(closed)](bool confirmed) {
            if (!guard)
                return;
            if (closed)
                closed();
            // The anchor is checked again because closed() may have destroyed it.
            if (confirmed && guard && perform)
                perform();
        });
    const auto end = [finish, centerGuard, owner](bool confirmed) {
        // Emptied before closing, so a dismissal arriving during close() finds nothing to run.
        // Afterwards only this local copy is used, since closing may destroy the buttons that hold
        // this lambda.
        const std::function<void(bool)> once = std::exchange(*finish, {});
        if (centerGuard)
            centerGuard->close(owner);
        if (once)
            once(confirmed);
    };

    auto* content = new QWidget;
    content->setObjectName(objectName);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new ModalTitle(title);
    heading->setObjectName(u"title"_s);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    column->addWidget(heading);
    if (!message.isEmpty()) {
        auto* text = new ThemedLabel(message, Theme::systemFont(13), Theme::Colors::textSecondary);
        text->setObjectName(u"message"_s);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    column->addSpacing(12);
    auto* actions = new ModalActions(action, false, [end] { end(false); }, [end] { end(true); });
    actions->confirmButton()->setStyle({CorvaneButtonStyle::Kind::Destructive, CorvaneButtonStyle::Size::Small});
    if (!cancel.isEmpty())
        actions->cancelButton()->setText(cancel);
    column->addWidget(actions);

    // A click on the backdrop cancels.
    center->present(owner, width, content, [finish] {
        // Shares the function with the buttons, so a dismissal after an answer does nothing.
        if (const std::function<void(bool)> once = std::exchange(*finish, {}))
            once(false);
    });
    // An anchor that goes away takes its question with it.
    QObject::connect(anchor, &QObject::destroyed, center, [centerGuard, owner] {
        if (centerGuard)
            centerGuard->close(owner);
    });
    return content;
}

QWidget* Confirmation::pending(const QWidget* widget)
{
    const ModalCenter* center = ModalCenter::of(widget);
    QWidget* content = center ? center->content() : nullptr;
    // Other modal content gives null, as does a window without a centre.
    return content && content->objectName() == objectName ? content : nullptr;
}

void Confirmation::answer(QWidget* confirmation, bool confirm)
{
    auto* actions = confirmation ? confirmation->findChild<ModalActions*>() : nullptr;
    // Clicking the real button takes the same path as a user's answer; a null confirmation is
    // ignored.
    if (actions)
        (confirm ? actions->confirmButton() : actions->cancelButton())->click();
}

}  // namespace corvane
