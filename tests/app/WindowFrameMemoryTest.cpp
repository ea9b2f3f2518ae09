#include "app/WindowFrameMemory.h"
#include "foundation/Defaults.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(WindowFrameMemory, PutsBackOnlyAFrameAScreenStillShows)
{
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

// A window moved and resized, then closed, opens there on the next run (a new window, a new memory).
TEST(WindowFrameMemory, TheNextWindowOpensWhereTheLastOneWasLeft)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    const QRect left(130, 90, 1000, 700);
    {
        QWidget window;
        window.setMinimumSize(900, 600);
        new WindowFrameMemory(&window, defaults);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(left);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == left; }, 5000));
        window.close();
    }
    QWidget next;
    next.setMinimumSize(900, 600);
    new WindowFrameMemory(&next, defaults);
    EXPECT_EQ(next.geometry(), left);
}

}  // namespace
}  // namespace corvane
