/*
 * Runs the keyboard layout against a live X server, where a server-wide change has to show up in
 * the shortcut names. The tests switch the server's layout with an outside program, then read key
 * names through the layout in use, and skip themselves when DISPLAY is unset or empty.
 */
#include "foundation/ShortcutAction.h"
#include "invocation/Shortcut.h"
#include "platform/linux/X11KeyboardLayout.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// True only when setxkbmap ran and exited with 0: failing to start or crashing gives a negative
// code.
bool setServerLayout(const QString& layout)
{
    return QProcess::execute(u"setxkbmap"_s, {u"-layout"_s, layout}) == 0;
}

TEST(X11KeyboardLayout, FollowsTheServersLayout)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the X server that scripts/test starts";
    ASSERT_TRUE(setServerLayout(u"us"_s));
    const auto restore = qScopeGuard([] { setServerLayout(u"us"_s); });  // other tests type by keysym

    X11KeyboardLayout layout;
    ASSERT_TRUE(layout.isConnected());
    EXPECT_EQ(Shortcut::name(16, layout), u"Y"_s);
    EXPECT_EQ(Shortcut::name(41, layout), u";"_s);

    // The spy is connected before the switch so the signal can't be missed; its wait runs the
    // event loop that delivers it.
    QSignalSpy changed(&layout, &X11KeyboardLayout::layoutChanged);
    ASSERT_TRUE(setServerLayout(u"de"_s));
    ASSERT_TRUE(changed.wait(20'000));
    EXPECT_EQ(Shortcut::name(16, layout), u"Z"_s);
    EXPECT_EQ(Shortcut::name(41, layout), u"Ö"_s);
    EXPECT_EQ(Shortcut::name(49, layout), u"Space"_s);
}

TEST(X11KeyboardLayout, TheCurrentLayoutNamesKeysOnTheDisplay)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the X server that scripts/test starts";
    ASSERT_TRUE(setServerLayout(u"us"_s));
    // The process-wide layout lives until exit, after the application object: leaving must not crash.
    EXPECT_EQ(defaultShortcut(ShortcutAction::Notetaker).keyLabels(), (QStringList{u"Alt"_s, u"Shift"_s, u"N"_s}));
}

}  // namespace
}  // namespace corvane
