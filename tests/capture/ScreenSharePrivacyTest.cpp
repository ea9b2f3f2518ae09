/*
 * Checks which sharing type the privacy rule gives to main windows, sheets, marked windows and
 * plain ones as settings and recording change. The rule works on static state, so the Privacy
 * fixture points it at settings in a temporary folder and detaches it afterwards. The tests
 * compare two things: the type the rule computes now, and the type last stored on a window, which
 * changes only when the rule is applied to it.
 */
#include "foundation/Defaults.h"
#include "platform/ScreenSharePrivacy.h"

#include <QDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;
using Type = ScreenSharePrivacy::SharingType;

class Privacy : public ::testing::Test {
protected:
    Privacy() { ScreenSharePrivacy::setDefaults(&defaults); }
    ~Privacy() override
    {
        // The recording flag is static and would otherwise carry over into the next test.
        ScreenSharePrivacy::setRecordingWithCorvane(false);
        // Members are destroyed after this body, so the pointer to defaults has to be cleared
        // here, before it dangles.
        ScreenSharePrivacy::setDefaults(nullptr);
    }
    QTemporaryDir dir;
    // Declared after dir, whose path it needs.
    Defaults defaults{dir.filePath(u"defaults.json"_s)};
};

TEST_F(Privacy, TheRuleTable)
{
    QWidget main;
    ScreenSharePrivacy::registerMainWindow(&main);
    // A sheet on the main window takes the main window's type, which the loop checks against the
    // same column.
    QDialog sheet(&main, Qt::Sheet);
    QWidget bubble;
    ScreenSharePrivacy::setIdentifier(&bubble, ScreenSharePrivacy::alwaysShared);
    QWidget overlay;
    ScreenSharePrivacy::setIdentifier(&overlay, ScreenSharePrivacy::neverShared);
    // Has no identifier and is not a main window, so it follows the general hiding setting.
    QWidget panel;
    // A sheet on another window follows its own identifier.
    QDialog bubbleSheet(&bubble, Qt::Sheet);
    ScreenSharePrivacy::setIdentifier(&bubbleSheet, ScreenSharePrivacy::neverShared);

    // Recording lifts both kinds of hiding, but a never-shared window stays at None. The main
    // window ignores the general setting: in the first row, hide is on and main is still ReadOnly.
    const struct {
        const char* name;
        bool hideMain;
        bool hide;
        bool recording;
        Type main, bubble, overlay, panel;
    } rows[] = {
        {"defaults", false, true, false, Type::ReadOnly, Type::ReadOnly, Type::None, Type::None},
        {"hiding off", false, false, false, Type::ReadOnly, Type::ReadOnly, Type::None, Type::ReadOnly},
        {"main hidden", true, false, false, Type::None, Type::ReadOnly, Type::None, Type::ReadOnly},
        {"main hidden, recording", true, true, true, Type::ReadOnly, Type::ReadOnly, Type::None, Type::ReadOnly},
        {"recording", false, true, true, Type::ReadOnly, Type::ReadOnly, Type::None, Type::ReadOnly},
        {"main hidden, hiding on", true, true, false, Type::None, Type::ReadOnly, Type::None, Type::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The state carries over from row to row, so each row sets all three inputs.
        defaults.set(u"hideMainWindow"_s, row.hideMain);
        ScreenSharePrivacy::setHidden(row.hide);
        ScreenSharePrivacy::setRecordingWithCorvane(row.recording);
        EXPECT_EQ(ScreenSharePrivacy::sharingType(&main), row.main);
        EXPECT_EQ(ScreenSharePrivacy::sharingType(&sheet), row.main);
        EXPECT_EQ(ScreenSharePrivacy::sharingType(&bubble), row.bubble);
        EXPECT_EQ(ScreenSharePrivacy::sharingType(&overlay), row.overlay);
        EXPECT_EQ(ScreenSharePrivacy::sharingType(&bubbleSheet), Type::None);
        EXPECT_EQ(ScreenSharePrivacy::sharingType(&panel), row.panel);
        // What reapply stored on the windows matches the rule.
        ScreenSharePrivacy::reapply();
        EXPECT_EQ(ScreenSharePrivacy::currentSharingType(&panel), row.panel);
        EXPECT_EQ(ScreenSharePrivacy::currentSharingType(&main), row.main);
    }
}

TEST_F(Privacy, HidingCountsAsOnUnlessABooleanSaysOff)
{
    EXPECT_TRUE(ScreenSharePrivacy::isHidden());
    // The text "false" is not a boolean, so hiding stays on, just as it does with no value stored.
    defaults.set(u"hideFromScreenSharing"_s, u"false"_s);
    EXPECT_TRUE(ScreenSharePrivacy::isHidden());
    defaults.set(u"hideFromScreenSharing"_s, false);
    EXPECT_FALSE(ScreenSharePrivacy::isHidden());
}

TEST_F(Privacy, NewWindowsGetTheRuleWhenShownMenusOnlyOnReapply)
{
    // From here on, showing a window applies the rule to it.
    ScreenSharePrivacy::start();
    QWidget plain;
    plain.show();
    EXPECT_EQ(ScreenSharePrivacy::currentSharingType(&plain), Type::None);

    QMenu menu;
    menu.addAction(u"Item"_s);
    menu.popup(QPoint(10, 10));
    EXPECT_TRUE(ScreenSharePrivacy::isTransient(&menu));
    // The rule would give None, since hiding is on by default, but a transient window is left
    // alone when shown.
    EXPECT_EQ(ScreenSharePrivacy::currentSharingType(&menu), Type::ReadOnly);
    ScreenSharePrivacy::reapply();
    EXPECT_EQ(ScreenSharePrivacy::currentSharingType(&menu), Type::None);
    menu.close();
}

TEST_F(Privacy, MainWindowIDsAreTheVisibleLivingMainWindows)
{
    // Made on the heap so that the test can delete it and see its id disappear.
    auto* main = new QWidget;
    ScreenSharePrivacy::registerMainWindow(main);
    EXPECT_TRUE(ScreenSharePrivacy::mainWindowIDs().isEmpty());  // not visible yet
    main->show();
    ASSERT_EQ(ScreenSharePrivacy::mainWindowIDs(), QList<std::uint32_t>{std::uint32_t(main->winId())});

    QWidget other;
    ScreenSharePrivacy::apply(&other);
    ASSERT_EQ(ScreenSharePrivacy::currentSharingType(&other), Type::None);
    // Changed behind the rule's back: only a re-application would show it on other windows.
    defaults.set(u"hideFromScreenSharing"_s, false);
    // The rule would now give ReadOnly to the other window. That it keeps None below shows that
    // this call updates main windows only.
    ScreenSharePrivacy::setHidesMainWindow(true);
    // The window is still visible, but a hidden main window is not listed.
    EXPECT_TRUE(ScreenSharePrivacy::mainWindowIDs().isEmpty());
    EXPECT_EQ(ScreenSharePrivacy::currentSharingType(main), Type::None);
    EXPECT_EQ(ScreenSharePrivacy::currentSharingType(&other), Type::None);

    ScreenSharePrivacy::setHidesMainWindow(false);
    delete main;
    EXPECT_TRUE(ScreenSharePrivacy::mainWindowIDs().isEmpty());
}

}  // namespace
}  // namespace corvane::test
