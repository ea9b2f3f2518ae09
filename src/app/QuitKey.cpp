#include "app/QuitKey.h"

#include <QShortcut>
#include <QWidget>

namespace corvane {

QuitKey::QuitKey(std::function<void()> quit, QObject* parent) : QObject(parent), m_quit(std::move(quit)) {}

void QuitKey::addWindow(QWidget& window)
{
    // One shortcut per window, each active only in its own: the same key in one application-wide
    // shortcut would clash with the tray menu's item while the menu is open, and then neither acts.
    auto* shortcut = new QShortcut(sequence(), &window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_quit)
            m_quit();
    });
}

}  // namespace corvane
