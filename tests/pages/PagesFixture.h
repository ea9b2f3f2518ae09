/*
 * Gives page tests a coordinator they control, an interface without animation, and helpers that
 * drive pages and their menus. A test writes the fake's public fields for what a page should read,
 * or calls listen() when the page must also be told through listeningChanged(). Motion stays off
 * from SetUp() to TearDown(). After changing a page, a test calls settle(), so that queued events
 * and deferred deletions are done before it looks.
 */
#pragma once

#include "../stores/StoreFixture.h"
#include "pages/PageCoordinator.h"
#include "ui/ListPage.h"
#include "ui/Motion.h"

#include <QCoreApplication>
#include <QMenu>

namespace corvane::test {

// The coordinator as the pages see it; the test sets what it reports.
class FakePageCoordinator final : public PageCoordinator {
public:
    bool listening = false;
    Purpose currentPurpose = Purpose::Dictation;
    std::map<ShortcutAction, Shortcut> shortcuts;
    int toggles = 0;

    [[nodiscard]] bool isListening() const override { return listening; }
    [[nodiscard]] Purpose purpose() const override { return currentPurpose; }
    [[nodiscard]] std::optional<Shortcut> shortcut(ShortcutAction action) const override
    {
        const auto found = shortcuts.find(action);
        return found == shortcuts.end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] QString shortcutLabel() const override { return QStringLiteral("fn"); }
    [[nodiscard]] QString dictationASR() const override { return QStringLiteral("whisperTurbo"); }
    [[nodiscard]] QString dictationFormatter() const override { return QStringLiteral("ministral3b"); }
    // Only counted: isListening() keeps its value, so a test that wants listening to start calls
    // listen() itself.
    void toggleDictation() override { ++toggles; }

    void listen(bool on, Purpose purpose)
    {
        listening = on;
        currentPurpose = purpose;
        // Emitted last, so a slot that reads isListening() or purpose() gets the new pair.
        Q_EMIT listeningChanged();
    }
};

class PagesFixture : public StoreFixture {
protected:
    FakePageCoordinator coordinator;

    void SetUp() override { Motion::setEnabled(false); }
    void TearDown() override
    {
        // Objects given to deleteLater() go now, while the coordinator and the other fixture
        // members still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Motion::setEnabled(true);
    }

    // Shows the page at a window's size and lets its layout and lazy rows settle.
    static void showPage(QWidget& page)
    {
        page.resize(1000, 800);
        page.show();
        settle();
    }
    static void settle()
    {
        // Handling one event may post another, so a single round could stop halfway through a
        // layout.
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        // processEvents() does not deliver deferred deletions, so they are sent by type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The titles of a menu as it would open now, a divider as "-", disabled items in brackets.
    template <typename MenuButton>
    static QStringList menuItems(const MenuButton* button)
    {
        QMenu menu;
        button->fill(menu);
        QStringList items;
        for (const QAction* action : menu.actions()) {
            const QString title = action->isSeparator() ? QStringLiteral("-") : action->text();
            // An enabled Copy, a divider and a disabled Delete give "Copy", "-", "[Delete]".
            items.append(action->isEnabled() ? title : u'[' + title + u']');
        }
        return items;
    }
    template <typename MenuButton>
    static void choose(const MenuButton* button, const QString& title)
    {
        QMenu menu;
        button->fill(menu);
        for (QAction* action : menu.actions())
            if (action->text() == title) {
                // Matched on the bare text, without the brackets menuItems() adds; the first match
                // wins.
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no menu item " << title.toStdString();
    }
};

}  // namespace corvane::test
