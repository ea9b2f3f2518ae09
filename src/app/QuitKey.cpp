#include "app/QuitKey.h"

#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace corvane {

QuitKey::QuitKey(std::function<void()> quit, QObject* parent) : QObject(parent), m_quit(std::move(quit)) {}

void QuitKey::addWindow(QWidget& window)
{
    // One shortcut per window, each active only in its own. The tray menu's item shows the key but never
    // takes it (an item of a menu that belongs to no window has no active shortcut): the open menu is
    // given the key as a window of its own.
    auto* shortcut = new QShortcut(sequence(), &window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, popup = QPointer<QWidget>(&window)] {
        // A menu holds the pointer and the keys while it is open: it closes before anything asks.
        if (popup && popup->windowType() == Qt::Popup)
            popup->close();
        if (m_quit)
            m_quit();
    });
}

}  // namespace corvane
