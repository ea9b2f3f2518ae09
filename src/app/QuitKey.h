#pragma once

#include <QKeySequence>
#include <QObject>

#include <functional>

class QWidget;

namespace corvane {

// Ctrl+Q in the application's own windows does what the tray menu's "Quit Corvane" does, the question
// while a note waits for room included. A window takes the key while it is the active one, and the tray
// menu while it is open (it closes first). Main thread only.
class QuitKey final : public QObject {
    Q_OBJECT

public:
    explicit QuitKey(std::function<void()> quit, QObject* parent = nullptr);

    // The window (or menu) takes the key from now on, for as long as it lives.
    void addWindow(QWidget& window);

    [[nodiscard]] static QKeySequence sequence() { return QKeySequence(Qt::CTRL | Qt::Key_Q); }

private:
    std::function<void()> m_quit;
};

}  // namespace corvane
