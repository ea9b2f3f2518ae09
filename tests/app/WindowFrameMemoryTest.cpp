/*
 * Checks how a window's saved frame is put back, first as plain geometry and then on real widgets.
 * The tests of placeable and fitted pass in fixed rectangles, so their results do not depend on
 * the machine's display. The last two tests do need a screen: each makes a WindowFrameMemory on a
 * widget and keeps the saved state in a Defaults that lives in a temporary folder.
 */
#include "app/WindowFrameMemory.h"
#include "foundation/Defaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(WindowFrameMemory, PutsBackOnlyAFrameAScreenStillShows)
{
    // Side by side, the screens cover x 0 to 1439 and 1440 to 2719. The frame at -1190 reaches x
    // 49, so 50 pixels of its width show and it is accepted. The sliver starts at 2710, shows 10
    // pixels and is refused: touching a screen is not enough.
    const QList<QRect> screens{QRect(0, 0, 1440, 900), QRect(1440, 0, 1280, 1024)};
    const struct {
        const char* name;
        QRect frame;
        bool placed;
    } cases[] = {
        {"inside the first screen", QRect(40, 33, 1240, 820), true},
        {"on the second screen", QRect(1500, 100, 1000, 700), true},
        {"hanging off the left edge by most of its width", QRect(-1190, 10, 1240, 820), true},
        {"beyond the right of every screen", QRect(2800, 100, 1000, 700), false},
        {"its top above every screen", QRect(100, -900, 1000, 700), false},
        {"only a sliver showing", QRect(1430 + 1280, 10, 1000, 700), false},
        {"nothing saved", QRect(), false},
    };
    for (const auto& [name, frame, placed] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WindowFrameMemory::placeable(frame, screens).has_value(), placed);
    }
}

TEST(WindowFrameMemory, AFrameLargerThanItsScreenIsMadeToFit)
{
    // Usable rows run from y 24 to 799. The low frame's height of 900 is cut to 776, which fits
    // only at y 24, while its x stays 30 because 30 + 1240 is still within 1280.
    const QRect area(0, 24, 1280, 776);  // 1280 x 800 with a panel above
    const QSize minimum(900, 600);
    const struct {
        const char* name;
        QRect frame;
        QRect expected;
    } cases[] = {
        {"fits: left where it is", QRect(40, 60, 1000, 700), QRect(40, 60, 1000, 700)},
        {"fits, partly off the left edge: left there", QRect(-500, 60, 1000, 700), QRect(-500, 60, 1000, 700)},
        {"taller: as tall as the area, its top strip on screen", QRect(0, 0, 1240, 820), QRect(0, 24, 1240, 776)},
        {"taller, low: moved up inside", QRect(30, 300, 1240, 900), QRect(30, 24, 1240, 776)},
        {"wider and taller", QRect(-20, -20, 1600, 1000), QRect(0, 24, 1280, 776)},
        {"twice as tall: as tall as the area", QRect(0, 0, 1000, 2000),
         QRect(0, 24, 1000, 776)},
    };
    for (const auto& [name, frame, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WindowFrameMemory::fitted(frame, area, minimum), expected);
    }
    // An area smaller than the minimum: the minimum, at the area's corner.
    EXPECT_EQ(WindowFrameMemory::fitted(QRect(50, 50, 1240, 820), QRect(0, 0, 800, 500), minimum),
              QRect(0, 0, 900, 600));
}

// With nothing saved, a default size larger than the screen comes up inside it.
TEST(WindowFrameMemory, TheFirstDefaultSizeFitsASmallScreen)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setMinimumSize(300, 200);
    // Too large both ways, with a minimum small enough not to hinder the shrinking. The window is
    // never shown, so the geometry checked below is already set when the constructor returns.
    window.resize(area.width() + 400, area.height() + 20);
    new WindowFrameMemory(&window, defaults);
    EXPECT_EQ(window.geometry(), area);

    QWidget small;
    small.resize(200, 100);
    const QPoint before = small.pos();
    new WindowFrameMemory(&small, defaults);
    EXPECT_EQ(small.size(), QSize(200, 100));
    EXPECT_EQ(small.pos(), before) << "a window that fits is placed as before";
}

// A window moved and resized, then closed, opens there on the next run (a new window, a new memory).
TEST(WindowFrameMemory, TheNextWindowOpensWhereTheLastOneWasLeft)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    // Larger than the 450 x 300 minimum both ways, so the minimum cannot alter the size being
    // compared.
    const QRect left(130, 90, 500, 400);  // inside the test's screen, which is small
    {
        QWidget window;
        window.setMinimumSize(450, 300);
        new WindowFrameMemory(&window, defaults);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(left);
        // A window manager may apply the new geometry late; closing before it has arrived could
        // save the earlier frame.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == left; }, 5000));
        window.close();
    }
    // The first window is gone by now, and only the shared Defaults carries its frame over to this
    // one.
    QWidget next;
    next.setMinimumSize(450, 300);
    new WindowFrameMemory(&next, defaults);
    // Put back by its outer frame, which the platform draws around it once it shows.
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    EXPECT_TRUE(QTest::qWaitFor([&] { return next.geometry() == left; }, 5000))
        << next.geometry().x() << "," << next.geometry().y() << " " << next.width() << "x" << next.height();
}

}  // namespace
}  // namespace corvane
