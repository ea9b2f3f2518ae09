#include "PanelsFixture.h"

#include "recording/panels/PanelText.h"
#include "recording/panels/RecordingOptionsView.h"
#include "recording/panels/RecordingToolbar.h"
#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>

#include <gtest/gtest.h>

// The toolbar on the plainest desktop there is: one 1920 × 1080 monitor that tells only its output's
// name, "screen" (a virtual display, a bare X server). 4K and 2K are above it and cannot be chosen.

namespace corvane::test {
namespace {

class ToolbarOnAPlainScreen : public ::testing::Test, public PanelsRig {
protected:
    ToolbarOnAPlainScreen() { screen.displayList = {{1, u"screen"_s, QRect(0, 0, 1920, 1080), 1.0, true}}; }

    RecordingToolbar& openToolbar()
    {
        controller().toggle();
        QCoreApplication::processEvents();
        return *windows->toolbar()->toolbar();
    }

    static void saveImage(const QImage& image, const QString& name)
    {
        const QString folder = QStringLiteral(PANELS_RENDER_DIR);
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(image.save(folder + u'/' + name + u".png"_s));
    }

    // The brightest pixel of each row of the open list, as the list draws it.
    static QList<int> brightestOfEachRow(QComboBox& menu, const QImage& drawn)
    {
        QList<int> brightest;
        QAbstractItemView* list = menu.view();
        for (int row = 0; row < menu.count(); ++row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0)).intersected(drawn.rect());
            int most = 0;
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x)
                    most = std::max(most, qGray(drawn.pixel(x, y)));
            }
            brightest << most;
        }
        return brightest;
    }
};

TEST_F(ToolbarOnAPlainScreen, TurnedOffQualitiesAreGreyedAsSettingsGreysThem)
{
    RecordingToolbar& toolbar = openToolbar();
    controller().toggleOptions();
    QCoreApplication::processEvents();
    auto* options = qobject_cast<RecordingOptionsView*>(toolbar.popover());
    ASSERT_TRUE(options);
    saveRender(*windows->toolbar(), u"toolbar-plain-screen-options"_s);
    QComboBox& menu = *options->qualityMenu();
    auto* model = static_cast<QStandardItemModel*>(menu.model());
    ASSERT_EQ(menu.count(), 4);
    EXPECT_EQ(model->item(0)->text(), u"4K (2160p) — above this screen"_s);
    EXPECT_EQ(model->item(1)->text(), u"2K (1440p) — above this screen"_s);
    const bool enabled[] = {false, false, true, true};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(model->item(row)->isEnabled(), enabled[row]) << row;

    // The toolbar is dark whatever the desktop's appearance; its list looks the same in both.
    QList<QList<int>> measured;
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        SCOPED_TRACE(appearance == Appearance::Light ? "light" : "dark");
        setAppearance(windows->toolbar(), appearance);
        menu.showPopup();
        QAbstractItemView* list = menu.view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        // The pointer rests on nothing: no row is drawn hovered.
        list->setCurrentIndex(model->index(2, 0));
        QCoreApplication::processEvents();
        measured << brightestOfEachRow(menu, list->viewport()->grab().toImage());
        saveImage(list->window()->grab().toImage(),
                  u"toolbar-quality-list-"_s + (appearance == Appearance::Light ? u"light"_s : u"dark"_s));
        menu.hidePopup();
    }
    ASSERT_EQ(measured.size(), 2);
    const QList<int>& rows = measured.at(1);
    // As the settings' menus draw a turned-off item: in the tertiary text colour of the dark appearance.
    const int greyed = qGray(Theme::Colors::textTertiary.resolve(Appearance::Dark).rgb());
    for (const int row : {0, 1})
        EXPECT_NEAR(rows.at(row), greyed, 16) << "row " << row << " is drawn like a live choice";
    EXPECT_GE(rows.at(3), 235) << "a live choice is white";
    EXPECT_EQ(measured.at(0), measured.at(1));
}


// Right after the start the bar names the one screen it records; a bare output name "screen" would
// read "No screen screen" beside the mode buttons.
TEST(ToolbarScreenLabel, NamesTheScreenSoThatItReadsApartFromTheModes)
{
    struct Row {
        QString output;
        bool main;
        QString label;
    };
    const Row rows[] = {{u"screen"_s, true, u"Main display"_s},
                        {u"Screen"_s, false, u"Other display"_s},
                        {u" "_s, true, u"Main display"_s},
                        {u"HDMI-1"_s, true, u"HDMI-1"_s},
                        {u"screens"_s, true, u"screens"_s}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output.toStdString());
        PanelsRig rig;
        rig.screen.displayList = {{1, row.output, QRect(0, 0, 1920, 1080), 1.0, row.main}};
        rig.controller().toggle();
        QCoreApplication::processEvents();
        ASSERT_TRUE(rig.controller().target());
        EXPECT_EQ(rig.controller().target()->label.toStdString(), row.label.toStdString());
        RecordingToolbar& toolbar = *rig.windows->toolbar()->toolbar();
        EXPECT_EQ(toolbar.targetLabel()->text().toStdString(), row.label.toStdString());
        rig.controller().close();
    }
}

}  // namespace
}  // namespace corvane::test
