// The shortcuts page on a real X server with a window manager: keys pressed through the server reach the
// real key listener, which records them for the page; afterwards the keyboard belongs to the desktop again.
#include "SettingsFixture.h"

#include "platform/KeyEventTap.h"
#include "settings/ShortcutsSettings.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/ShortcutKeys.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

// After gtest and Qt, whose names the X headers' macros would clash with.
#include "support/X11Keys.h"
#include "support/X11OtherProgram.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class ShortcutsX11Test : public SettingsFixture {};

TEST_F(ShortcutsX11Test, RecordingNewTaskFromTheKeyboard)
{
    InvocationCoordinator x11Coordinator(
        InvocationEnvironment{defaults, clock, audio, speech, paster, probe, sync, transcriber},
        makeKeyEventTap(Clock::system()));
    storeSettingsPage(defaults, SettingsPage::Shortcuts);
    QWidget window;
    window.setWindowTitle(u"Corvane"_s);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(environment(&x11Coordinator));
    layout->addWidget(view);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    ASSERT_TRUE(x11Coordinator.accessibilityGranted()) << "the key listener did not start";
    auto* page = qobject_cast<ShortcutsSettings*>(view->content());
    ASSERT_NE(page, nullptr);
    const ShortcutsSettings::Row& task = page->row(ShortcutAction::Task);
    const QString taskKey = u"shortcut.task"_s;

    // Change on the row, then the keys as a person presses them; the recorder ends by itself.
    const auto record = [&](const std::vector<KeySym>& keys) {
        QTest::mouseClick(task.change, Qt::LeftButton);
        ASSERT_EQ(x11Coordinator.recordingAction(), ShortcutAction::Task);
        ASSERT_TRUE(task.prompt->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([] { return !keyboardIsFree(); }, 5000)) << "the recorder holds no keyboard";
        ASSERT_TRUE(pressTogether(keys));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !x11Coordinator.recordingAction(); }, 10000))
            << "the recorder got no shortcut";
        // The recorder ends on the key's press; the releases behind it reach the listener before the next
        // click, as a person's hands leave the keys before they reach for the mouse.
        QTest::qWait(500);
    };
    const auto conflictLine = [&] { return page->conflictLine()->isVisible() ? page->conflictLine()->text() : QString(); };

    record({XK_Alt_L, XK_Shift_L, XK_2});
    EXPECT_EQ(conflictLine(), u"That shortcut is already used by New idea."_s);
    EXPECT_FALSE(defaults.contains(taskKey));
    EXPECT_EQ(task.keys->labels(), defaultShortcut(ShortcutAction::Task).keyLabels());

    record({XK_Control_L, XK_Alt_L, XK_k});
    const Shortcut controlAltK{{ModifierKey::LeftControl, ModifierKey::LeftOption}, 40};
    EXPECT_EQ(defaults.data(taskKey), controlAltK.storedForm());
    EXPECT_EQ(conflictLine(), QString());
    EXPECT_EQ(task.keys->labels(), controlAltK.keyLabels());
    EXPECT_EQ(task.keys->labels(), (QStringList{u"Ctrl"_s, u"Alt"_s, u"K"_s}));
    EXPECT_TRUE(task.reset->isVisible());

    record({XK_Escape});
    EXPECT_EQ(defaults.data(taskKey), controlAltK.storedForm());
    EXPECT_EQ(x11Coordinator.shortcuts().at(ShortcutAction::Task), controlAltK);
    EXPECT_EQ(conflictLine(), QString());
    EXPECT_EQ(task.keys->labels(), controlAltK.keyLabels());
    EXPECT_TRUE(task.change->isVisible() && task.change->isEnabled());
    EXPECT_FALSE(x11Coordinator.hotkey().isRecording());

    // The recorder let go of the keyboard: another program's window gets a key typed now.
    OtherProgram other;
    ASSERT_TRUE(other.openEditor());
    EXPECT_TRUE(other.editorGetsKeys());
}

}  // namespace
}  // namespace corvane::test
