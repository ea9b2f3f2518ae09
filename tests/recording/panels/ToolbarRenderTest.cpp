/*
 * Puts the toolbar into each state by controller calls and saves a render of it, with checks that
 * the picture shows what its name says. Both tests open the bar first and then call choose(),
 * which opens a mode's list on one call and closes it when the same mode is chosen again.
 * Thumbnail requests wait in a queue until deliverPreviews() answers them, so a list is saved with
 * its pictures in place.
 */
#include "PanelsFixture.h"

#include "recording/panels/BarButtons.h"
#include "recording/panels/RecordingToolbar.h"
#include "recording/panels/TargetList.h"

#include <QLinearGradient>

#include <gtest/gtest.h>

// The toolbar as a person sees it, saved for a person to look at: the bar in each mode, each list open
// above the bar (at home) and below it (near the top of the screen).

namespace corvane::test {
namespace {

class ToolbarRenders : public ::testing::Test, public PanelsRig {
protected:
    ToolbarRenders()
    {
        // Appended rather than assigned, so the display the rig starts with stays in the list and
        // the screen list has this one as a further row.
        screen.displayList.append({2, u"Side Display"_s, QRect(1440, 0, 1920, 1080), 1.0, false});
        addWindows({u"Quarterly report.pdf"_s, u"notes.txt — Editor"_s, u"Inbox (3)"_s});
    }

    RecordingToolbar& openToolbar()
    {
        controller().toggle();
        QCoreApplication::processEvents();
        return *windows->toolbar()->toolbar();
    }

    // Previews that look like windows: a title strip over a gradient.
    void deliverPreviews()
    {
        // The entry is copied out before it is popped, so both names stay valid after pop_front().
        // Emptiness is tested again on each pass, so a request queued by an answer is served too.
        while (!pendingThumbnails.empty()) {
            auto [arrival, sources] = pendingThumbnails.front();
            pendingThumbnails.pop_front();
            QHash<QString, QImage> images;
            int hue = 0;
            for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
                QImage image(360, 225, QImage::Format_RGB32);
                QPainter painter(&image);
                QLinearGradient gradient(0, 0, 360, 225);
                gradient.setColorAt(0, QColor::fromHsv(hue, 90, 230));
                gradient.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 140, 150));
                painter.fillRect(image.rect(), gradient);
                painter.fillRect(QRect(0, 0, 360, 24), QColor(40, 40, 44));
                // The hue must stay below 360 for fromHsv(): it runs 0, 70, 140, 210, 280, 350,
                // then 420 wraps to 60.
                hue = (hue + 70) % 360;
                images.insert(it.key(), image);
            }
            arrival.set(images);
        }
        QCoreApplication::processEvents();
    }
};

TEST_F(ToolbarRenders, TheBarInEachMode)
{
    RecordingToolbar& toolbar = openToolbar();
    const std::pair<RecordingMode, QString> modes[] = {
        {RecordingMode::Screen, u"screen"_s},
        {RecordingMode::Window, u"window"_s},
        {RecordingMode::Area, u"area"_s},
        {RecordingMode::NoScreen, u"no-screen"_s},
    };
    for (const auto& [mode, name] : modes) {
        SCOPED_TRACE(name.toStdString());
        controller().choose(mode);
        // A list that opened is closed again: the bar alone, the mode chosen.
        if (controller().listing())
            controller().choose(mode);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller().mode(), mode);
        EXPECT_TRUE(toolbar.modeButton(mode)->isSelected());
        EXPECT_EQ(toolbar.popover(), nullptr);
        saveRender(*windows->toolbar(), u"toolbar-mode-"_s + name);
        // A mode that starts a selection is left only after its picture is saved; otherwise the
        // next mode would be chosen from inside the selection.
        if (controller().state().is(RecordingState::Kind::Selecting))
            controller().escape();
    }
}

TEST_F(ToolbarRenders, EachListAboveAndBelowTheBar)
{
    RecordingToolbar& toolbar = openToolbar();
    RecordingToolbarPanel& panel = *windows->toolbar();
    const QPoint home = panel.pos();
    const std::pair<RecordingMode, QString> lists[] = {{RecordingMode::Screen, u"screen"_s},
                                                       {RecordingMode::Window, u"window"_s}};
    for (const auto& [mode, name] : lists) {
        for (const bool above : {true, false}) {
            SCOPED_TRACE((name + (above ? u" above"_s : u" below"_s)).toStdString());
            // The room above the bar is block high, so this puts the bar's area 40 below the top
            // of the screen, too little for a list above it.
            panel.move(home.x(), above ? home.y() : -RecordingToolbar::block + 40);
            QCoreApplication::processEvents();
            controller().choose(mode);
            deliverPreviews();
            auto* list = qobject_cast<TargetList*>(toolbar.popover());
            ASSERT_TRUE(list);
            EXPECT_EQ(toolbar.popoverAbove(), above);
            EXPECT_FALSE(list->rows().isEmpty());
            saveRender(panel, u"toolbar-list-%1-%2"_s.arg(name, above ? u"above"_s : u"below"_s));
            controller().choose(mode);  // closes it
        }
    }
}

}  // namespace
}  // namespace corvane::test
