// A recording of the root with a window of ours on it, over the desktop's background as desktops set it:
// the background is read once for the recording, again when the desktop says it changed, and the
// pictures show the background where our window is. On the split desktop of the capture tests (Xvfb of
// 1600 × 900 with openbox); the grab thread's clock is stepped by the test, one picture a step.
#include "capture/MediaToolkit.h"
#include "capture/ScreenGrabber.h"
#include "capture/ScreenPixels.h"
#include "foundation/Clock.h"
#include "platform/linux/X11RootBackground.h"

#include <QColor>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::test::recorded_background {
namespace {

using namespace std::chrono_literals;

// Uptime that moves only when the test says; the grab thread reads it.
class SteppedClock final : public Clock {
public:
    std::uint64_t uptimeNanoseconds() const override { return m_uptime.load(); }
    std::uint64_t continuousNanoseconds() const override { return m_uptime.load(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    TimerId schedule(std::chrono::nanoseconds, QObject*, std::function<void()>) override
    {
        ADD_FAILURE() << "the grabber schedules nothing";
        return 0;
    }
    void cancel(TimerId) override {}
    void advance(std::chrono::nanoseconds delta) { m_uptime += std::uint64_t(delta.count()); }

private:
    std::atomic<std::uint64_t> m_uptime{1'000'000'000};
};

constexpr QRgb ownColour = qRgb(0xff, 0x00, 0xff);
constexpr QRgb plainA = qRgb(0x30, 0x60, 0x90);
constexpr QRgb plainB = qRgb(0xd0, 0xb0, 0x20);
constexpr QRgb plainC = qRgb(0x20, 0xa0, 0x40);
// A wallpaper of upright stripes, 80 pixels each.
constexpr std::array<QRgb, 2> stripes{qRgb(0xe0, 0x40, 0x40), qRgb(0x40, 0x40, 0xe0)};
constexpr std::array<QRgb, 2> otherStripes{qRgb(0x80, 0x20, 0xa0), qRgb(0xf0, 0xf0, 0xf0)};
const QRect recorded(0, 0, 800, 900);  // the left monitor
const QRect ours(200, 400, 360, 60);   // the window of ours, over bare desktop

// The picture's Y, U and V of a colour, as the grabber makes them.
std::array<int, 3> yuvOf(QRgb colour)
{
    const std::array<std::uint32_t, 4> pixels{colour | 0xff000000u, colour | 0xff000000u, colour | 0xff000000u,
                                              colour | 0xff000000u};
    std::array<std::uint8_t, 4> y{};
    std::uint8_t u = 0;
    std::uint8_t v = 0;
    std::uint8_t* const planes[3] = {y.data(), &u, &v};
    const int strides[3] = {2, 1, 1};
    screenPixelsToYuv420(reinterpret_cast<const std::uint8_t*>(pixels.data()), 8, QSize(2, 2), planes, strides);
    return {y[0], u, v};
}

class RecordedRootBackground : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        watcher = XOpenDisplay(nullptr);
        ASSERT_TRUE(display && watcher);
        root = DefaultRootWindow(display);
        forgetWallpaper();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = ownColour & 0xffffff;
        attributes.override_redirect = True;
        own = XCreateWindow(display, root, ours.x(), ours.y(), unsigned(ours.width()), unsigned(ours.height()), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect,
                            &attributes);
        XMapRaised(display, own);
        XSync(display, False);
        // Every window made on the root from here on, by anyone: a read through a window makes one.
        XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
        XSync(watcher, False);
    }

    void TearDown() override
    {
        grabber.reset();
        if (display) {
            if (own)
                XDestroyWindow(display, own);
            forgetWallpaper();
            XSetWindowBackgroundPixmap(display, root, None);  // the server's own again
            XClearWindow(display, root);
            for (const Pixmap pixmap : pixmaps)
                XFreePixmap(display, pixmap);
            XCloseDisplay(display);
        }
        if (watcher)
            XCloseDisplay(watcher);
    }

    void forgetWallpaper()
    {
        for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
            XDeleteProperty(display, root, XInternAtom(display, name, False));
        XSync(display, False);
    }

    // The root's own background, set as xsetroot -solid sets it: no property tells of it.
    void setPlainBackground(QRgb colour)
    {
        XSetWindowBackground(display, root, colour & 0xffffff);
        XClearWindow(display, root);
        XSync(display, False);
    }

    // A wallpaper as desktops set it: the root's background, and its pixmap named by the property.
    void setWallpaper(const std::array<QRgb, 2>& colours, const char* property = "_XROOTPMAP_ID")
    {
        const Pixmap pixmap = XCreatePixmap(display, root, 1600, 900, unsigned(DefaultDepth(display, 0)));
        pixmaps.push_back(pixmap);
        const GC gc = XCreateGC(display, pixmap, 0, nullptr);
        for (int x = 0; x < 1600; x += 80) {
            XSetForeground(display, gc, colours[std::size_t(x / 80 % 2)] & 0xffffff);
            XFillRectangle(display, pixmap, gc, x, 0, 80, 900);
        }
        XFreeGC(display, gc);
        XSetWindowBackgroundPixmap(display, root, pixmap);
        XClearWindow(display, root);
        XChangeProperty(display, root, XInternAtom(display, property, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        XSync(display, False);
    }

    void startRecording()
    {
        ScreenGrabber::Target target;
        target.region = recorded;
        target.outputSize = recorded.size();
        target.leaveOut = {own};
        ScreenGrabber::Callbacks callbacks;
        callbacks.onFrame = [this](media::Frame picture, std::uint64_t) {
            const std::lock_guard lock(pictureLock);
            last = std::move(picture);
            ++pictures;
        };
        auto started = ScreenGrabber::start(target, clock, std::move(callbacks));
        ASSERT_TRUE(started.ok()) << started.error().detail.toStdString();
        grabber = std::move(started).value();
        ASSERT_TRUE(waitForPicture(0));
    }

    bool waitForPicture(int seen)
    {
        for (int i = 0; i < 5000; ++i) {
            {
                const std::lock_guard lock(pictureLock);
                if (pictures > seen)
                    return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Moves the clock on by `by` (a picture's time unless told) and waits for the picture it brings.
    void step(std::chrono::nanoseconds by = std::chrono::nanoseconds(1'000'000'000 / 30))
    {
        int seen = 0;
        {
            const std::lock_guard lock(pictureLock);
            seen = pictures;
        }
        clock.advance(by);
        ASSERT_TRUE(waitForPicture(seen)) << "no picture came";
    }

    // Whether the last picture shows this colour at the root point.
    bool shows(QPoint point, QRgb colour)
    {
        const std::lock_guard lock(pictureLock);
        if (!last)
            return false;
        const AVFrame* frame = last.get();
        const int y = frame->data[0][point.y() * frame->linesize[0] + point.x()];
        const int u = frame->data[1][point.y() / 2 * frame->linesize[1] + point.x() / 2];
        const int v = frame->data[2][point.y() / 2 * frame->linesize[2] + point.x() / 2];
        const std::array<int, 3> wanted = yuvOf(colour);
        const bool near = std::abs(y - wanted[0]) <= 3 && std::abs(u - wanted[1]) <= 3 && std::abs(v - wanted[2]) <= 3;
        if (!near)
            std::fprintf(stderr, "at (%d, %d): yuv %d %d %d, wanted %d %d %d\n", point.x(), point.y(), y, u, v,
                         wanted[0], wanted[1], wanted[2]);
        return near;
    }

    // Where our window is, the background shows: one colour, or the stripes.
    void expectPlain(QRgb colour)
    {
        for (const QPoint point : {ours.center(), ours.topLeft() + QPoint(4, 4), ours.bottomRight() - QPoint(5, 5)})
            EXPECT_TRUE(shows(point, colour)) << point.x() << ", " << point.y();
    }
    void expectStripes(const std::array<QRgb, 2>& colours)
    {
        for (int x = ours.left() + 20; x < ours.right(); x += 40)
            EXPECT_TRUE(shows(QPoint(x, ours.center().y()), colours[std::size_t(x / 80 % 2)])) << x;
    }

    // The windows made on the root since the last call.
    int windowsMade()
    {
        XSync(watcher, False);
        int made = 0;
        while (XPending(watcher) > 0) {
            XEvent event;
            XNextEvent(watcher, &event);
            made += event.type == CreateNotify ? 1 : 0;
        }
        return made;
    }

    Display* display = nullptr;
    Display* watcher = nullptr;
    Window root = 0;
    Window own = 0;
    std::vector<Pixmap> pixmaps;
    SteppedClock clock;
    std::mutex pictureLock;
    media::Frame last;
    int pictures = 0;
    std::unique_ptr<ScreenGrabber> grabber;
};

TEST_F(RecordedRootBackground, TheRootsOwnBackgroundIsReadOnceAndAgainWhenItMayHaveChangedUnannounced)
{
    setPlainBackground(plainA);
    startRecording();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 30; ++i)
        step();
    ASSERT_FALSE(HasFatalFailure());
    expectPlain(plainA);
    EXPECT_EQ(grabber->backgroundReads(), 1);
    // One window for that one read, none for each picture.
    EXPECT_EQ(windowsMade(), 1);

    // Another root property is no word about the background.
    const long active = 42;
    XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
    XSync(display, False);
    for (int i = 0; i < 5; ++i)
        step();
    EXPECT_EQ(grabber->backgroundReads(), 1);

    // Set with no word: seen once the copy is old enough to be read again.
    setPlainBackground(plainB);
    step();
    step(X11RootBackground::rereadAfter);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(grabber->backgroundReads(), 2);
    expectPlain(plainB);
    for (int i = 0; i < 10; ++i)
        step();
    EXPECT_EQ(grabber->backgroundReads(), 2);
    EXPECT_EQ(windowsMade(), 1);

    // A setter that names what it set (_XSETROOT_ID, as xsetroot keeps it): read at the next picture.
    setPlainBackground(plainC);
    const Pixmap token = XCreatePixmap(display, root, 1, 1, 1);
    pixmaps.push_back(token);
    XChangeProperty(display, root, XInternAtom(display, "_XSETROOT_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&token), 1);
    XSync(display, False);
    step();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(grabber->backgroundReads(), 3);
    expectPlain(plainC);
    XDeleteProperty(display, root, XInternAtom(display, "_XSETROOT_ID", False));
    XSync(display, False);
}

TEST_F(RecordedRootBackground, AWallpaperIsReadOnceAndAgainWhenTheDesktopNamesAnother)
{
    // Some setters name their pixmap by the older property alone.
    setWallpaper(stripes, "ESETROOT_PMAP_ID");
    startRecording();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 30; ++i)
        step();
    // However long it records: the desktop tells when its wallpaper changes.
    step(4 * X11RootBackground::rereadAfter);
    ASSERT_FALSE(HasFatalFailure());
    expectStripes(stripes);
    EXPECT_EQ(grabber->backgroundReads(), 1);
    EXPECT_EQ(windowsMade(), 0);

    setWallpaper(otherStripes);
    step();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(grabber->backgroundReads(), 2);
    expectStripes(otherStripes);

    // The wallpaper goes, leaving the root's own background: read through a window, once.
    forgetWallpaper();
    setPlainBackground(plainA);
    for (int i = 0; i < 10; ++i)
        step();
    ASSERT_FALSE(HasFatalFailure());
    expectPlain(plainA);
    EXPECT_EQ(grabber->backgroundReads(), 3);
    EXPECT_EQ(windowsMade(), 1);
}

}  // namespace
}  // namespace corvane::test::recorded_background
