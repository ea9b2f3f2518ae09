/*
 * Checks the menu picker, the switch and the button through their public state and through pixels
 * of what they draw. Picker tests set items and a value, then read the actions of its menu to see
 * what is checked, enabled or reported. Drawing tests put widgets on a backdrop of known colour
 * and appearance, render it and compare the pixels with colours worked out from the theme.
 * Animations are off throughout, so a state can be read right after it is set.
 */
#include "KitFixture.h"

#include "ui/CorvaneButton.h"
#include "ui/MenuPicker.h"
#include "ui/Theme.h"
#include "ui/Switch.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class MenuPickerTest : public KitTest {};

// Leaves separators out, so an index here counts choices only: with a separator third in the menu,
// the fourth action is choice 2.
QList<QAction*> choices(const MenuPicker& picker)
{
    QList<QAction*> actions;
    for (QAction* action : picker.menu()->actions()) {
        if (!action->isSeparator())
            actions.append(action);
    }
    return actions;
}

// Returns a list rather than a single title, so that two choices checked at once would also fail a
// comparison.
QStringList checkedTitles(const MenuPicker& picker)
{
    QStringList titles;
    for (QAction* action : choices(picker)) {
        if (action->isChecked())
            titles.append(action->text());
    }
    return titles;
}

TEST_F(MenuPickerTest, ChecksTheMatchingChoiceOrShowsThePlaceholderWithNoneChecked)
{
    MenuPicker picker(u"Length"_s);
    picker.setItems({{u"1 hour"_s, 60}, {u"2 hours"_s, 120}, MenuPicker::Item::separator(), {u"No limit"_s, 0},
                     {u"Soon"_s, 999, false}});
    ASSERT_EQ(picker.menu()->actions().size(), 5);
    EXPECT_TRUE(picker.menu()->actions().at(2)->isSeparator());
    // "Soon" is choice 3 but action 4, because the separator takes up a place in the menu.
    EXPECT_FALSE(choices(picker).at(3)->isEnabled());

    picker.setValue(120);
    EXPECT_EQ(picker.currentText(), u"2 hours"_s);
    EXPECT_EQ(checkedTitles(picker), QStringList{u"2 hours"_s});

    picker.setPlaceholder(u"90 min"_s);
    // 90 matches none of the items, so the picker has no current index and falls back to the
    // placeholder set just before.
    picker.setValue(90);
    EXPECT_EQ(picker.currentIndex(), std::nullopt);
    EXPECT_EQ(picker.currentText(), u"90 min"_s);
    EXPECT_TRUE(checkedTitles(picker).isEmpty());

    // A choice is only reported: the owner stores it and sets the value back.
    QSignalSpy activated(&picker, &MenuPicker::activated);
    choices(picker).at(2)->trigger();
    ASSERT_EQ(activated.count(), 1);
    // The signal carries the item's value, not its position: "No limit" is choice 2 and reports 0.
    EXPECT_EQ(activated.first().at(0), QVariant(0));
    // Zero is matched like any other value and does not stand for "nothing chosen".
    picker.setValue(0);
    EXPECT_EQ(checkedTitles(picker), QStringList{u"No limit"_s});
    EXPECT_GE(picker.sizeHint().width(), picker.fontMetrics().horizontalAdvance(u"No limit"_s));
}

TEST_F(MenuPickerTest, ALabelLessSwitchIsNamedAfterItsRow)
{
    // With the state first, the text names the switch only for assistive tools and nothing is
    // drawn beside the track; with the text first, as below, it becomes a visible label.
    Switch regular(true, u"Record microphone"_s);
    EXPECT_TRUE(regular.text().isEmpty());
    EXPECT_EQ(regular.accessibleName(), u"Record microphone"_s);
    EXPECT_EQ(regular.sizeHint(), Switch::regularTrack);
    regular.click();
    EXPECT_FALSE(regular.isChecked());
    Switch small(u"Correct a misspelling"_s, false);
    // size() gives the switch's variant here, not its dimensions in pixels.
    EXPECT_EQ(small.size(), Switch::Size::Small);
    EXPECT_GT(small.sizeHint().width(), Switch::smallTrack.width() + Switch::labelSpacing);
}

// The neutral kinds are drawn in white for the dark window; on a light page they take the same
// tones in black, so their labels stay readable.
TEST_F(MenuPickerTest, NeutralButtonsOnALightSurfaceUseBlackTones)
{
    const QColor paper(246, 246, 248);
    Backdrop backdrop(Appearance::Light, paper);
    auto* secondary = new CorvaneButton(u"Copy"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small});
    auto* primary = new CorvaneButton(u"Save"_s, {CorvaneButtonStyle::Kind::Primary, CorvaneButtonStyle::Size::Small});
    backdrop.column()->addWidget(secondary);
    backdrop.column()->addWidget(primary);
    const QImage image = backdrop.render();
    // Button coordinates are mapped into the backdrop, since the image covers the whole backdrop.
    const auto at = [&](QWidget* button, QPoint point) { return image.pixelColor(button->mapTo(&backdrop, point)); };
    QColor fill = Theme::black(1.0);
    // The alpha comes to 0.084, so black over 246 gives about 225. White at the same alpha would
    // stay near 247, far outside the tolerance of 3.
    fill.setAlphaF(0.14f * 0.6f);
    // The sample point must fall on bare fill, clear of the label, for this comparison to mean
    // anything.
    EXPECT_TRUE(near(at(secondary, QPoint(8, secondary->height() / 2)), over(fill, paper)));
    // The accent kinds keep their own fill.
    EXPECT_TRUE(near(at(primary, QPoint(8, primary->height() / 2)), Theme::Colors::accent.resolve(Appearance::Light)));
    // Somewhere the label is drawn darker than the page.
    bool darkLabel = false;
    // Scans the middle row for a single dark pixel, as where the glyphs fall depends on the font.
    // The fill itself has a lightness of about 226, so only the label can get below 100.
    for (int x = 0; x < secondary->width(); ++x)
        darkLabel = darkLabel || at(secondary, QPoint(x, secondary->height() / 2)).lightness() < 100;
    EXPECT_TRUE(darkLabel);
}

// The menu is a window of its own, outside the backdrop's tree: it still takes the picker's appearance,
// also after the picker moved to another one.
TEST_F(MenuPickerTest, TheMenuIsDrawnInThePickersAppearance)
{
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
        SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
        Backdrop backdrop(appearance, appearance == Appearance::Dark ? QColor(38, 38, 40) : QColor(246, 246, 248));
        // Made without a parent, the picker joins the backdrop only after its items are set, so
        // the menu must pick up an appearance that arrives later.
        auto* picker = new MenuPicker(u"Quality"_s);
        picker->setItems({{u"1080p"_s, 1}, MenuPicker::Item::separator(), {u"720p"_s, 2, false}});
        picker->setValue(1);
        backdrop.column()->addWidget(picker);
        backdrop.render();
        picker->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->menu()->isVisible(); }, 5000));
        const QImage menu = picker->menu()->grab().toImage();
        // Closed once grabbed, so no open popup is left over for the next round.
        picker->menu()->hide();
        // The colour most of the menu is drawn in: its own background.
        QHash<QRgb, int> tally;
        for (int y = 0; y < menu.height(); ++y)
            for (int x = 0; x < menu.width(); ++x)
                ++tally[menu.pixel(x, y)];
        // Zero need not be in the tally: value() then gives 0 without inserting, so the first
        // colour visited wins and the hash is not changed while it is iterated.
        QRgb mostUsed = 0;
        for (auto it = tally.cbegin(); it != tally.cend(); ++it)
            if (it.value() > tally.value(mostUsed))
                mostUsed = it.key();
        const QColor background = QColor::fromRgb(mostUsed);
        const QColor text = Theme::Colors::textPrimary.resolve(appearance);
        // Lightness runs from 0 to 255, so a gap above 120 rules out a menu left in the other
        // appearance with text close to its background.
        EXPECT_GT(std::abs(background.lightness() - text.lightness()), 120)
            << background.name().toStdString() << " under " << text.name().toStdString();
        EXPECT_EQ(picker->menu()->palette().color(QPalette::WindowText), text);
    }
}

}  // namespace
}  // namespace corvane::test
