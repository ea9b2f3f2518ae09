// The shortcuts page over the coordinator's fakes: the rows in their groups, and what Change, Reset and
// Cancel do to the coordinator's shortcuts.
#include "SettingsFixture.h"

#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/ShortcutsSettings.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/ShortcutKeys.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

constexpr std::int64_t digitTwo = 19;  // the Mac key code of "2"

class ShortcutsSettingsTest : public SettingsFixture {
protected:
    ShortcutsSettings& showShortcuts()
    {
        storeSettingsPage(defaults, SettingsPage::Shortcuts);
        SettingsView& view = showView();
        auto* page = qobject_cast<ShortcutsSettings*>(view.content());
        EXPECT_NE(page, nullptr);
        return *page;
    }
    // What a row shows, one word per control: "caps:<labels>", "Reset", "Change" or "(off) Change",
    // "prompt", "Cancel".
    static QStringList shown(const ShortcutsSettings& page, ShortcutAction action)
    {
        const ShortcutsSettings::Row& row = page.row(action);
        QStringList words;
        if (row.keys->isVisibleTo(row.row))
            words.append(u"caps:"_s + row.keys->labels().join(u'+'));
        for (const CorvaneButton* button : {row.reset, row.change}) {
            if (button->isVisibleTo(row.row))
                words.append((button->isEnabled() ? QString() : u"(off) "_s) + button->text());
        }
        if (row.prompt->isVisibleTo(row.row))
            words.append(u"prompt:"_s + row.prompt->text());
        if (row.cancel->isVisibleTo(row.row))
            words.append(row.cancel->text() + (row.cancel->isEnabled() ? QString() : u" (off)"_s));
        return words;
    }
    // The conflict line, or "" while it is hidden.
    static QString conflict(const ShortcutsSettings& page)
    {
        return page.conflictLine()->isVisibleTo(const_cast<ShortcutsSettings*>(&page)) ? page.conflictLine()->text()
                                                                                        : QString();
    }
    void typeShortcut(ModifierKeys modifiers, std::int64_t keyCode)
    {
        ASSERT_TRUE(coordinator().hotkey().isRecording());
        tap->send({TapEvent::Type::KeyDown, keyCode, eventFlags(modifiers), now()});
        settleView();
    }
    static Shortcut controlOption(std::int64_t keyCode)
    {
        return Shortcut{{ModifierKey::LeftControl, ModifierKey::LeftOption}, keyCode};
    }
};

TEST_F(ShortcutsSettingsTest, NineRowsInTheirGroupsWithTheirCapsOnAFreshInstall)
{
    const ShortcutsSettings& page = showShortcuts();
    // Each card from top to bottom: a row by its title, detail and controls, "---" for a divider.
    const struct {
        QString title;
        std::optional<QString> footer;
        QStringList card;
    } groups[] = {
        {u"Dictation"_s, std::nullopt,
         {u"Push to talk | Hold to dictate, let go to paste the text. | caps:Menu Change"_s, u"---"_s,
          u"Hands-free | Press once to start dictating, press again to paste. | caps:Menu+Space Change"_s}},
        {u"Screenshot"_s, std::nullopt,
         {u"Capture area | Drag to select part of the screen. | caps:Alt+Shift+4 Change"_s, u"---"_s,
          u"Capture window | Click a window to capture just it, without the shadow. | caps:Alt+Shift+6 Change"_s,
          u"---"_s,
          u"Capture screen | A whole screen. With more than one, click the one you want. | caps:Alt+Shift+3 Change"_s}},
        {u"Recording"_s,
         u"To use Print Screen or another key your desktop already uses, first turn it off in your desktop's "
         "keyboard shortcuts."_s,
         {u"Record screen | Opens the recording bar. Press again to stop. | caps:Alt+Shift+5 Change"_s}},
        {u"Ideas"_s, std::nullopt,
         {u"New idea | Press, say your idea, press again. It's saved in Ideas with a title. | caps:Alt+Shift+2 "
          "Change"_s}},
        {u"Tasks"_s, std::nullopt,
         {u"New task | Press, say what you need to do, press again. It's saved in Tasks. | caps:Alt+Shift+T Change"_s}},
        {u"Notetaker"_s, std::nullopt,
         {u"Notetaker | Starts a note. With one open, brings it to the front. | caps:Alt+Shift+N Change"_s}},
    };
    ASSERT_EQ(page.groups().size(), std::size(groups));
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        const SettingsGroup& group = *page.groups()[qsizetype(i)];
        SCOPED_TRACE(groups[i].title.toStdString());
        EXPECT_TRUE(group.findChild<SectionLabel*>() && group.findChild<SectionLabel*>()->text() == groups[i].title);
        EXPECT_EQ(group.footer(), groups[i].footer);
        QStringList card;
        QVBoxLayout* rows = group.rows();
        for (int at = 0; at < rows->count(); ++at) {
            QWidget* widget = rows->itemAt(at)->widget();
            if (qobject_cast<RowDivider*>(widget)) {
                card.append(u"---"_s);
                continue;
            }
            auto* row = qobject_cast<SettingRow*>(widget);
            ASSERT_NE(row, nullptr);
            const auto text = std::find_if(ShortcutsSettings::rowTexts().begin(), ShortcutsSettings::rowTexts().end(),
                                           [&](const ShortcutRowText& t) { return t.title == row->title(); });
            ASSERT_NE(text, ShortcutsSettings::rowTexts().end());
            ASSERT_EQ(page.row(text->action).row, row);
            card.append(row->title() + u" | "_s + row->detail() + u" | "_s + shown(page, text->action).join(u' '));
        }
        EXPECT_EQ(card, groups[i].card);
    }
    EXPECT_EQ(conflict(page), QString());
}

TEST_F(ShortcutsSettingsTest, ChangeFollowsAccessibilityAndOtherRecordingsWhileResetStaysEnabled)
{
    coordinator().setShortcut(controlOption(digitTwo), ShortcutAction::Idea);
    probe.trusted = false;
    ShortcutsSettings& page = showShortcuts();
    ASSERT_FALSE(coordinator().accessibilityGranted());
    EXPECT_EQ(shown(page, ShortcutAction::Idea), (QStringList{u"caps:Ctrl+Alt+2"_s, u"Reset"_s, u"(off) Change"_s}));
    EXPECT_EQ(shown(page, ShortcutAction::Task), (QStringList{u"caps:Alt+Shift+T"_s, u"(off) Change"_s}));
    // Without the key listener nothing can be recorded; Reset only stores.
    QTest::mouseClick(page.row(ShortcutAction::Task).change, Qt::LeftButton);
    EXPECT_EQ(coordinator().recordingAction(), std::nullopt);

    probe.trusted = true;
    coordinator().refreshPermissions();
    ASSERT_TRUE(coordinator().accessibilityGranted());
    QTest::mouseClick(page.row(ShortcutAction::CaptureArea).change, Qt::LeftButton);
    ASSERT_EQ(coordinator().recordingAction(), ShortcutAction::CaptureArea);
    EXPECT_EQ(shown(page, ShortcutAction::CaptureArea), (QStringList{u"prompt:Press your shortcut…"_s, u"Cancel"_s}));
    EXPECT_EQ(shown(page, ShortcutAction::Idea), (QStringList{u"caps:Ctrl+Alt+2"_s, u"Reset"_s, u"(off) Change"_s}));
    EXPECT_EQ(shown(page, ShortcutAction::PushToTalk), (QStringList{u"caps:Menu"_s, u"(off) Change"_s}));

    // Reset during another row's recording: the default goes back and the row loses its Reset.
    QTest::mouseClick(page.row(ShortcutAction::Idea).reset, Qt::LeftButton);
    EXPECT_EQ(coordinator().shortcuts().at(ShortcutAction::Idea), defaultShortcut(ShortcutAction::Idea));
    EXPECT_EQ(defaults.data(u"shortcut.idea"_s), defaultShortcut(ShortcutAction::Idea).storedForm());
    EXPECT_EQ(shown(page, ShortcutAction::Idea), (QStringList{u"caps:Alt+Shift+2"_s, u"(off) Change"_s}));

    // Cancel ends the recording as Escape does: nothing stored, every Change back.
    QTest::mouseClick(page.row(ShortcutAction::CaptureArea).cancel, Qt::LeftButton);
    EXPECT_EQ(coordinator().recordingAction(), std::nullopt);
    EXPECT_FALSE(coordinator().hotkey().isRecording());
    EXPECT_FALSE(defaults.contains(u"shortcut.captureArea"_s));
    EXPECT_EQ(shown(page, ShortcutAction::CaptureArea), (QStringList{u"caps:Alt+Shift+4"_s, u"Change"_s}));
}

TEST_F(ShortcutsSettingsTest, AShortcutAnotherActionOwnsIsRefusedWithTheConflictLine)
{
    ShortcutsSettings& page = showShortcuts();
    QTest::mouseClick(page.row(ShortcutAction::Task).change, Qt::LeftButton);
    typeShortcut({ModifierKey::LeftOption, ModifierKey::LeftShift}, digitTwo);
    EXPECT_EQ(conflict(page), u"That shortcut is already used by New idea."_s);
    EXPECT_FALSE(defaults.contains(u"shortcut.task"_s));
    EXPECT_EQ(shown(page, ShortcutAction::Task), (QStringList{u"caps:Alt+Shift+T"_s, u"Change"_s}));

    // The line stays until the next recording starts; a free shortcut is then stored and shown.
    QTest::mouseClick(page.row(ShortcutAction::Task).change, Qt::LeftButton);
    EXPECT_EQ(conflict(page), QString());
    typeShortcut({ModifierKey::LeftControl, ModifierKey::LeftOption}, digitTwo);
    EXPECT_EQ(defaults.data(u"shortcut.task"_s), controlOption(digitTwo).storedForm());
    EXPECT_EQ(shown(page, ShortcutAction::Task), (QStringList{u"caps:Ctrl+Alt+2"_s, u"Reset"_s, u"Change"_s}));

    // Reset to a default another action took meanwhile is refused the same way.
    coordinator().setShortcut(defaultShortcut(ShortcutAction::Task), ShortcutAction::Notetaker);
    QTest::mouseClick(page.row(ShortcutAction::Task).reset, Qt::LeftButton);
    EXPECT_EQ(conflict(page), u"That shortcut is already used by Notetaker."_s);
    EXPECT_EQ(coordinator().shortcuts().at(ShortcutAction::Task), controlOption(digitTwo));
}

}  // namespace
}  // namespace corvane::test
