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

// Mac key codes.
constexpr std::int64_t digitTwo = 19;
constexpr std::int64_t spaceKey = 49;

// The modifier pair of every default except the two dictation ones, which use Fn.
Shortcut optionShift(std::int64_t keyCode)
{
    return Shortcut{{ModifierKey::LeftOption, ModifierKey::LeftShift}, keyCode};
}
// A pair that no default uses, so a chord made with it is free on a fresh install and gives its
// row a Reset.
Shortcut controlOption(std::int64_t keyCode)
{
    return Shortcut{{ModifierKey::LeftControl, ModifierKey::LeftOption}, keyCode};
}
// The caps of a shortcut as a row shows them; the key's name comes from the desktop's layout.
QString caps(const Shortcut& shortcut)
{
    return u"caps:"_s + shortcut.keyLabels().join(u'+');
}

class ShortcutsSettingsTest : public SettingsFixture {
protected:
    // The page is stored before the screen is shown, so the screen opens on it and content() is
    // the shortcuts page. EXPECT_NE is used because ASSERT_NE can't stand in a function that
    // returns a value.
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
        // isVisibleTo() asks whether the control would show if its row did, so the result doesn't
        // depend on the window being on screen.
        if (row.keys->isVisibleTo(row.row))
            words.append(u"caps:"_s + row.keys->labels().join(u'+'));
        // The order of the words is fixed here and not read from the layout: caps, Reset, Change,
        // prompt, Cancel. A row being recorded gives "prompt:Press your shortcut…" and "Cancel",
        // an idle one with its default gives its caps and "Change".
        for (const CorvaneButton* button : {row.reset, row.change}) {
            if (button->isVisibleTo(row.row))
                words.append((button->isEnabled() ? QString() : u"(off) "_s) + button->text());
        }
        if (row.prompt->isVisibleTo(row.row))
            words.append(u"prompt:"_s + row.prompt->text());
        // A disabled Cancel is marked after its name, unlike Reset and Change, which carry the
        // mark in front.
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
        // The recorder must already be listening, normally after a click on Change. A failed
        // ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(coordinator().hotkey().isRecording());
        // One key-down event with the modifiers as flags is enough to finish a recording; neither
        // modifier presses nor a key release are sent.
        tap->send({TapEvent::Type::KeyDown, keyCode, eventFlags(modifiers), now()});
        settleView();
    }
};

TEST_F(ShortcutsSettingsTest, NineRowsInTheirGroupsWithTheirCapsOnAFreshInstall)
{
    const ShortcutsSettings& page = showShortcuts();
    // Each card from top to bottom: a row by its title, detail and controls, "---" for a divider.
    const auto line = [](const QString& title, const QString& detail, const Shortcut& shortcut) {
        // Has no "Reset", so a row that wrongly offers one on a fresh install fails the
        // comparison.
        return title + u" | "_s + detail + u" | "_s + caps(shortcut) + u" Change"_s;
    };
    const struct {
        QString title;
        std::optional<QString> footer;
        QStringList card;
    } groups[] = {
        {u"Dictation"_s, std::nullopt,
         {line(u"Push to talk"_s, u"Hold to dictate, let go to paste the text."_s, {{ModifierKey::Fn}, std::nullopt}),
          u"---"_s,
          line(u"Hands-free"_s, u"Press once to start dictating, press again to paste."_s,
              {{ModifierKey::Fn}, spaceKey})}},
        {u"Screenshot"_s, std::nullopt,
         {line(u"Capture area"_s, u"Drag to select part of the screen."_s, optionShift(21)), u"---"_s,
          line(u"Capture window"_s, u"Click a window to capture just it, without the shadow."_s, optionShift(22)),
          u"---"_s,
          line(u"Capture screen"_s, u"A whole screen. With more than one, click the one you want."_s,
              optionShift(20))}},
        {u"Recording"_s,
         u"To use Print Screen or another key your desktop already uses, first turn it off in your desktop's "
         "keyboard shortcuts."_s,
         {line(u"Record screen"_s, u"Opens the recording bar. Press again to stop."_s, optionShift(23))}},
        {u"Ideas"_s, std::nullopt,
         {line(u"New idea"_s, u"Press, say your idea, press again. It's saved in Ideas with a title."_s,
              optionShift(digitTwo))}},
        {u"Tasks"_s, std::nullopt,
         {line(u"New task"_s, u"Press, say what you need to do, press again. It's saved in Tasks."_s,
              optionShift(17))}},
        {u"Notetaker"_s, std::nullopt,
         {line(u"Notetaker"_s, u"Starts a note. With one open, brings it to the front."_s, optionShift(45))}},
    };
    // Has to stop the test on a mismatch, because the loop indexes the page's groups by the
    // positions of this table.
    ASSERT_EQ(page.groups().size(), std::size(groups));
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        const SettingsGroup& group = *page.groups()[qsizetype(i)];
        SCOPED_TRACE(groups[i].title.toStdString());
        const auto* label = group.findChild<SectionLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), groups[i].title.toUpper());  // section labels are set in capitals
        EXPECT_EQ(group.footer(), groups[i].footer);
        QStringList card;
        QVBoxLayout* rows = group.rows();
        for (int at = 0; at < rows->count(); ++at) {
            QWidget* widget = rows->itemAt(at)->widget();
            // Dividers are layout items like the rows, so a missing, doubled or trailing one
            // changes the card's list and fails the comparison.
            if (qobject_cast<RowDivider*>(widget)) {
                card.append(u"---"_s);
                continue;
            }
            auto* row = qobject_cast<SettingRow*>(widget);
            ASSERT_NE(row, nullptr);
            // Finds the row's action by its title, which has to be unique among rowTexts(): for a
            // repeated title the first entry would be found, and the check that the action's row
            // is this very widget would fail. rowTexts() must also hand out the same container on
            // each call, since iterators from separate calls are compared.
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
    // Stored before the page exists, so the Idea row starts with a shortcut of its own and shows
    // Reset. The trust flag is cleared before showing too, and the screen's own refresh passes it
    // to the coordinator.
    coordinator().setShortcut(controlOption(digitTwo), ShortcutAction::Idea);
    probe.trusted = false;
    ShortcutsSettings& page = showShortcuts();
    ASSERT_FALSE(coordinator().accessibilityGranted());
    EXPECT_EQ(shown(page, ShortcutAction::Idea), (QStringList{caps(controlOption(digitTwo)), u"Reset"_s, u"(off) Change"_s}));
    EXPECT_EQ(shown(page, ShortcutAction::Task), (QStringList{caps(optionShift(17)), u"(off) Change"_s}));
    // Without the key listener nothing can be recorded; Reset only stores.
    QTest::mouseClick(page.row(ShortcutAction::Task).change, Qt::LeftButton);
    EXPECT_EQ(coordinator().recordingAction(), std::nullopt);

    probe.trusted = true;
    // The page stays open across this change, so its Change buttons have to become enabled without
    // being rebuilt.
    coordinator().refreshPermissions();
    ASSERT_TRUE(coordinator().accessibilityGranted());
    QTest::mouseClick(page.row(ShortcutAction::CaptureArea).change, Qt::LeftButton);
    ASSERT_EQ(coordinator().recordingAction(), ShortcutAction::CaptureArea);
    EXPECT_EQ(shown(page, ShortcutAction::CaptureArea), (QStringList{u"prompt:Press your shortcut…"_s, u"Cancel"_s}));
    // While one row records, Change is off in the others, but Reset in this row stays on.
    EXPECT_EQ(shown(page, ShortcutAction::Idea), (QStringList{caps(controlOption(digitTwo)), u"Reset"_s, u"(off) Change"_s}));
    // The Fn key of the push-to-talk default appears on its cap as "Menu".
    EXPECT_EQ(shown(page, ShortcutAction::PushToTalk), (QStringList{u"caps:Menu"_s, u"(off) Change"_s}));

    // Reset during another row's recording: the default goes back and the row loses its Reset.
    QTest::mouseClick(page.row(ShortcutAction::Idea).reset, Qt::LeftButton);
    EXPECT_EQ(coordinator().shortcuts().at(ShortcutAction::Idea), defaultShortcut(ShortcutAction::Idea));
    // Reset writes the default's stored form under the action's key; it doesn't remove the key.
    EXPECT_EQ(defaults.data(u"shortcut.idea"_s), defaultShortcut(ShortcutAction::Idea).storedForm());
    EXPECT_EQ(shown(page, ShortcutAction::Idea), (QStringList{caps(optionShift(digitTwo)), u"(off) Change"_s}));

    // Cancel ends the recording as Escape does: nothing stored, every Change back.
    QTest::mouseClick(page.row(ShortcutAction::CaptureArea).cancel, Qt::LeftButton);
    EXPECT_EQ(coordinator().recordingAction(), std::nullopt);
    EXPECT_FALSE(coordinator().hotkey().isRecording());
    // No shortcut was ever stored for this action, so the cancelled recording must leave the key
    // absent, not filled with the default.
    EXPECT_FALSE(defaults.contains(u"shortcut.captureArea"_s));
    EXPECT_EQ(shown(page, ShortcutAction::CaptureArea), (QStringList{caps(optionShift(21)), u"Change"_s}));
}

TEST_F(ShortcutsSettingsTest, AShortcutAnotherActionOwnsIsRefusedWithTheConflictLine)
{
    ShortcutsSettings& page = showShortcuts();
    QList<int> tops;
    // Taken before any message appears, to compare with the positions after the refusal.
    for (const SettingsGroup* group : page.groups())
        tops << group->y();
    QTest::mouseClick(page.row(ShortcutAction::Task).change, Qt::LeftButton);
    // This chord is the default of New idea, so it is taken although nothing is stored for that
    // action.
    typeShortcut({ModifierKey::LeftOption, ModifierKey::LeftShift}, digitTwo);
    EXPECT_EQ(conflict(page), u"That shortcut is already used by New idea."_s);
    EXPECT_FALSE(defaults.contains(u"shortcut.task"_s));
    // The refusal also ends the recording: the row is back to its caps and an enabled Change, with
    // no prompt.
    EXPECT_EQ(shown(page, ShortcutAction::Task), (QStringList{caps(optionShift(17)), u"Change"_s}));
    // Said in the row whose shortcut was refused; no row of the page moves for it.
    EXPECT_TRUE(page.row(ShortcutAction::Task).controls->isAncestorOf(page.conflictLine()));
    // Applies any pending layout change right away; otherwise the old positions could be read and
    // the comparison would prove nothing.
    page.layout()->activate();
    QList<int> topsNow;
    for (const SettingsGroup* group : page.groups())
        topsNow << group->y();
    EXPECT_EQ(topsNow, tops);

    // The line stays until the next recording starts; a free shortcut is then stored and shown.
    QTest::mouseClick(page.row(ShortcutAction::Task).change, Qt::LeftButton);
    // Starting the recording is what clears the line, before any key is typed.
    EXPECT_EQ(conflict(page), QString());
    typeShortcut({ModifierKey::LeftControl, ModifierKey::LeftOption}, digitTwo);
    EXPECT_EQ(defaults.data(u"shortcut.task"_s), controlOption(digitTwo).storedForm());
    EXPECT_EQ(shown(page, ShortcutAction::Task), (QStringList{caps(controlOption(digitTwo)), u"Reset"_s, u"Change"_s}));

    // Reset to a default another action took meanwhile is refused the same way.
    coordinator().setShortcut(defaultShortcut(ShortcutAction::Task), ShortcutAction::Notetaker);
    // Task holds Control+Option with key 19 and its default, Option+Shift with key 17, now belongs
    // to Notetaker. The reset is therefore refused and Task keeps the shortcut it had, as the last
    // check shows.
    QTest::mouseClick(page.row(ShortcutAction::Task).reset, Qt::LeftButton);
    EXPECT_EQ(conflict(page), u"That shortcut is already used by Notetaker."_s);
    EXPECT_EQ(coordinator().shortcuts().at(ShortcutAction::Task), controlOption(digitTwo));
}

// Saved shortcuts the screen could not have made (from the account, say) are explained at the top, in
// page order, until the action gets a shortcut of its own.
TEST_F(ShortcutsSettingsTest, SavedShortcutsThatAreNotUsedSayWhy)
{
    defaults.set(u"shortcut.task"_s, optionShift(21).storedForm());  // the area capture's chord
    defaults.set(u"shortcut.captureWindow"_s, QByteArray(R"({"modifiers":[],"keyCode":53})"));
    // The values were written straight to the defaults, so the coordinator has to read them again
    // before the page can explain them.
    coordinator().reloadPreferences();
    ShortcutsSettings& page = showShortcuts();
    ASSERT_TRUE(page.refusalLines()->isVisibleTo(&page));
    // Task was saved first, yet Capture window comes first, as its group is higher on the page.
    // The two lines also cover both reasons: a key that can't be a shortcut, and a chord another
    // action owns.
    EXPECT_EQ(page.refusalLines()->text(),
              u"Capture window: the shortcut saved for it (Esc) can't be used as a shortcut, so it keeps its default.\n"
              "New task: the shortcut saved for it ("_s + optionShift(21).keyLabels().join(u'+') +
                  u") is already used by Capture area, so it keeps its default."_s);
    // The row shows the default in use, not the refused chord, and offers no Reset because there
    // is nothing to go back from.
    EXPECT_EQ(shown(page, ShortcutAction::Task), (QStringList{caps(optionShift(17)), u"Change"_s}));
    // The conflict line is kept for refusals made on the page; saved shortcuts that were refused
    // don't fill it.
    EXPECT_EQ(conflict(page), QString());

    QTest::mouseClick(page.row(ShortcutAction::Task).change, Qt::LeftButton);
    typeShortcut({ModifierKey::LeftControl, ModifierKey::LeftOption}, digitTwo);
    // Only Task's line goes away, since Capture window still has no usable shortcut of its own.
    EXPECT_EQ(page.refusalLines()->text(),
              u"Capture window: the shortcut saved for it (Esc) can't be used as a shortcut, so it keeps its default."_s);
    QTest::mouseClick(page.row(ShortcutAction::CaptureWindow).change, Qt::LeftButton);
    // Uses another key than the step before, because Control+Option with key 19 now belongs to
    // Task and would be refused. With the last reason gone, the whole block hides.
    typeShortcut({ModifierKey::LeftControl, ModifierKey::LeftOption}, spaceKey);
    EXPECT_FALSE(page.refusalLines()->isVisibleTo(&page));
}

}  // namespace
}  // namespace corvane::test
