#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace corvane {

// The one confirmation of destructive actions: an in-window modal over the dimmed window of the
// anchor (the window's modal centre, or one made for a window that has none), with the title, the
// message, "Cancel" and the action as a destructive button. Escape cancels, Return confirms, a click on
// the backdrop cancels. All its texts are plain text (titles often carry record names). Main thread only.
class Confirmation {
public:
    // `perform` runs only when the destructive button is chosen, and never once `anchor` is gone;
    // `closed` runs whichever way the confirmation closes (not after `anchor` is gone). `cancel` names
    // the other button ("Cancel" when empty). The content shown in the modal.
    static QWidget* ask(QWidget* anchor, const QString& title, const QString& message, const QString& action,
                        std::function<void()> perform, std::function<void()> closed = {},
                        const QString& cancel = {});

    // The confirmation shown over `widget`'s window, if any.
    [[nodiscard]] static QWidget* pending(const QWidget* widget);
    // Chooses the destructive button (true) or Cancel (false), as a click would.
    static void answer(QWidget* confirmation, bool confirm);

    static constexpr qreal width = 380;
};

}  // namespace corvane
