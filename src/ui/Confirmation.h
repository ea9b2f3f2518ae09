#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace corvane {

// The one confirmation dialog of destructive actions: window-modal, opened without blocking, with
// the action as its destructive button and Cancel. All its texts are shown as plain text (titles
// often carry record names).
class Confirmation {
public:
    // `perform` runs only when the destructive button is chosen, and never once `anchor` is gone;
    // `closed` runs whichever way the dialog closes (not after `anchor` is gone).
    static QMessageBox* ask(QWidget* anchor, const QString& title, const QString& message, const QString& action,
                            std::function<void()> perform, std::function<void()> closed = {});

    // The confirmation open over `widget`'s window, if any.
    [[nodiscard]] static QMessageBox* pending(const QWidget* widget);
    // Chooses the destructive button (true) or Cancel (false), as a click would.
    static void answer(QMessageBox* box, bool confirm);
};

}  // namespace corvane
