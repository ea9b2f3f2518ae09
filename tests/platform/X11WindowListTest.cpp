/*
 * Checks window listing and icon reading against real windows on the X server. The fixture creates
 * and changes its windows over its own connection, which the list under test is not given. The
 * helpers that change the server's state therefore end in XSync, so the server has handled their
 * requests before the list reads. The tests then pick out their windows by id and compare
 * stacking, titles, bounds and icon pixels.
 */
#include "platform/linux/X11WindowList.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

// Against the X server the run provides; other programs' windows may share it, so only the windows
// made here are looked at.

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

class X11WindowListTest : public ::testing::Test {
protected:
    X11WindowListTest() : m_display(XOpenDisplay(nullptr)) {}
    ~X11WindowListTest() override
    {
        if (m_display)
            XCloseDisplay(m_display);  // takes its windows with it
    }

    // A skip here keeps the test body from running, so the helpers can use m_display unchecked;
    // the destructor still runs and has to check it.
    void SetUp() override
    {
        if (!m_display || !list.isOpen())
            GTEST_SKIP() << "no X server";
    }

    Window make(QRect rect, unsigned border, const char* name)
    {
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), rect.x(), rect.y(),
                                                  unsigned(rect.width()), unsigned(rect.height()), border, 0, 0xffffff);
        XStoreName(m_display, window, name);
        XMapRaised(m_display, window);
        XSync(m_display, False);
        return window;
    }

    // One size of _NET_WM_ICON, all of one colour.
    void setIcon(Window window, int side, unsigned long colour)
    {
        // Width and height come first, then the pixels, so side 16 gives 2 + 256 = 258 items. Xlib
        // takes format 32 data as an array of long even where long has 64 bits, and its count is
        // of items, not bytes.
        std::vector<unsigned long> icon{static_cast<unsigned long>(side), static_cast<unsigned long>(side)};
        icon.resize(2 + std::size_t(side * side), colour);
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()), int(icon.size()));
        XSync(m_display, False);
    }

    // Where the server says the window's inside starts.
    QPoint origin(Window window) const
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // The result points into the given list, so it holds only while that list lives unchanged.
    const ScreenWindow* find(const QList<ScreenWindow>& windows, Window window) const
    {
        for (const ScreenWindow& entry : windows) {
            if (entry.id == std::uint32_t(window))
                return &entry;
        }
        return nullptr;
    }

    Display* m_display;
    X11WindowList list;
    const QList<ScreenDisplay> displays{{1, u"Test"_s, QRect(0, 0, 4000, 4000), 1.0, true}};
};

TEST_F(X11WindowListTest, ListsWindowsWhereTheServerPutsThemFrontToBack)
{
    const Window plain = make(QRect(40, 50, 200, 100), 0, "plain");
    const Window bordered = make(QRect(300, 60, 150, 120), 7, "bordered");
    const Window gone = make(QRect(500, 70, 90, 90), 0, "gone");
    XDestroyWindow(m_display, gone);
    XSync(m_display, False);

    // Twice: the second read waits on the answers as the first did.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QList<ScreenWindow> windows = list.windows(displays);
        EXPECT_EQ(find(windows, gone), nullptr);
        const ScreenWindow* front = find(windows, bordered);
        const ScreenWindow* back = find(windows, plain);
        ASSERT_TRUE(front && back);
        // Both pointers lie in the same list, so the lower address is the earlier entry; bordered
        // was mapped raised after plain and must come first.
        EXPECT_LT(front, back);
        EXPECT_EQ(front->title, u"bordered"_s);
        EXPECT_EQ(back->title, u"plain"_s);
        // The border is not part of the size but shifts the inside: made at (300, 60) with border
        // 7, it starts at (307, 67) unless a window manager moves it, so the server is asked.
        EXPECT_EQ(front->bounds, QRectF(QRect(origin(bordered), QSize(150, 120))));
        EXPECT_EQ(back->bounds, QRectF(40, 50, 200, 100));
    }
}

TEST_F(X11WindowListTest, AnIconReadAgainShowsItsNewPixels)
{
    const Window first = make(QRect(40, 300, 100, 100), 0, "first");
    const Window second = make(QRect(200, 300, 100, 100), 0, "second");
    setIcon(first, 16, 0xffff0000);
    setIcon(second, 16, 0xff00ff00);
    const QList<std::uint32_t> both{std::uint32_t(first), std::uint32_t(second)};

    const QHash<std::uint32_t, QImage> before = list.icons(both, 32);
    ASSERT_EQ(before.value(first).size(), QSize(16, 16));
    EXPECT_EQ(before.value(first).pixel(8, 8), 0xffff0000U);
    EXPECT_EQ(before.value(second).pixel(8, 8), 0xff00ff00U);

    // Same window and same size, only new pixels: an icon kept from the first read would fail the
    // checks below.
    setIcon(first, 16, 0xff0000ff);
    const QHash<std::uint32_t, QImage> after = list.icons(both, 32);
    ASSERT_EQ(after.value(first).size(), QSize(16, 16));
    EXPECT_EQ(after.value(first).pixel(8, 8), 0xff0000ffU);
    EXPECT_EQ(after.value(first).pixel(15, 15), 0xff0000ffU);
    EXPECT_EQ(after.value(second), before.value(second));
    EXPECT_EQ(before.value(first).pixel(8, 8), 0xffff0000U);  // the first read's image is left as it was
}

}  // namespace
}  // namespace corvane::test
