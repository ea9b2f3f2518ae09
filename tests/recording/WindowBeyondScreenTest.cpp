// Recordings of another program's window that stands partly beyond the screen's edge, moves, changes size
// or closes, and full-screen recordings over the desktop's own background: on the test's desktop (Xvfb of
// 1600 × 900 with openbox), through the recording controller and the coordinator.
#include "PatternScreen.h"
#include "RecordingDesktopFixture.h"

#include "capture/MediaFixtures.h"
#include "recording/panels/RecordingControls.h"
#include "recording/panels/RecordingWindows.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::test {
namespace {

constexpr std::array<QRgb, 4> barColours{qRgb(0xff, 0, 0), qRgb(0, 0xc0, 0), qRgb(0, 0, 0xff), qRgb(0xff, 0xff, 0)};
constexpr int screenWidth = 1600;

// The desktop's background as a desktop sets it: a pixmap of upright stripes, 80 pixels each, of two
// colours, named by _XROOTPMAP_ID and set as the root's background.
constexpr QRgb stripeA = qRgb(0x20, 0x90, 0x90);
constexpr QRgb stripeB = qRgb(0xe0, 0x80, 0x20);
QRgb backgroundAt(QPoint root)
{
    return (root.x() / 80) % 2 == 0 ? stripeA : stripeB;
}

class WindowBeyondScreen : public RecordingOnTheDesktop {
protected:
    void SetUp() override
    {
        RecordingOnTheDesktop::SetUp();
        if (HasFatalFailure())
            return;
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        keepRecordingsHere();
        controller->setShowsCursor(false);
        controller->setCopiesToClipboard(false);
        controller->setSavesToFile(false);
    }

    void TearDown() override
    {
        if (controller)
            controller->setPanels(nullptr);
        windows.reset();
        if (display) {
            const Window root = DefaultRootWindow(display);
            XDeleteProperty(display, root, XInternAtom(display, "_XROOTPMAP_ID", False));
            XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
            XClearWindow(display, root);
            XCloseDisplay(display);
        }
        RecordingOnTheDesktop::TearDown();
    }

    // Another program's window of four upright bars, its corner placed at `place`'s (root pixels), managed
    // by the window manager or not. Unmanaged, it is placed and sized at once: a managed window's new size
    // comes from the window manager a moment after its bars are laid out for it.
    Window barsWindow(const QRect& place, bool managed = true)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0x404040;
        attributes.override_redirect = managed ? False : True;
        const Window window = XCreateWindow(display, DefaultRootWindow(display), place.x(), place.y(),
                                            unsigned(place.width()), unsigned(place.height()), 0, CopyFromParent,
                                            InputOutput, nullptr, CWBackPixel | CWOverrideRedirect, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = place.x();
        hints.y = place.y();
        hints.width = place.width();
        hints.height = place.height();
        XSetWMNormalHints(display, window, &hints);
        XStoreName(display, window, "bars");
        XClassHint classHint{const_cast<char*>("bars"), const_cast<char*>("Bars")};
        XSetClassHint(display, window, &classHint);
        const long pid = 1;  // not ours
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        for (std::size_t i = 0; i < barColours.size(); ++i)
            bars[i] = XCreateSimpleWindow(display, window, 0, 0, 1, 1, 0, 0, barColours[i] & 0xffffff);
        layOutBars(window, place.size());
        XMapSubwindows(display, window);
        XMapWindow(display, window);
        XSync(display, False);
        if (managed)
            EXPECT_TRUE(waitUntil([&] { return listed(window); }, 10s));
        moveTo(window, place.topLeft());
        return window;
    }

    void layOutBars(Window window, QSize size)
    {
        const int width = size.width() / int(bars.size());
        for (std::size_t i = 0; i < bars.size(); ++i)
            XMoveResizeWindow(display, bars[i], int(i) * width, 0, unsigned(width), unsigned(size.height()));
        XResizeWindow(display, window, unsigned(size.width()), unsigned(size.height()));
    }

    // Where the window's corner is in the root now.
    QPoint origin(Window window) const
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // The window manager places the frame there: the client's corner follows, inside the frame's border
    // and below its title.
    void moveTo(Window window, QPoint corner)
    {
        XMoveWindow(display, window, corner.x(), corner.y());
        XSync(display, False);
        ASSERT_TRUE(waitUntil([&] { return (origin(window) - corner).manhattanLength() <= 48; }, 10s))
            << origin(window).x() << ", " << origin(window).y();
    }

    // A new size with the bars laid out in it, in one step: no picture sees the one without the other.
    void resize(Window window, QSize size)
    {
        XGrabServer(display);
        layOutBars(window, size);
        XUngrabServer(display);
        XSync(display, False);
    }

    bool listed(Window window) const
    {
        for (const ScreenWindow& entry : screen->windows())
            if (entry.id && *entry.id == window)
                return true;
        return false;
    }

    RecordingController& configuredFor(Window window)
    {
        RecordingController& subject = *controller;
        subject.toggle();
        subject.choose(RecordingMode::Window);
        const RecordingTarget target{u"w%1"_s.arg(window), WindowSource{std::uint32_t(window)}, u"bars"_s,
                                     std::nullopt, std::nullopt};
        subject.select({u"bars"_s, QString(), QImage(), u"macwindow"_s, target});
        return subject;
    }

    // Records until Stop, while `during` acts on the window, and gives the filed movie.
    QString recordWhile(RecordingController& subject, const std::function<void()>& during)
    {
        record(subject);
        during();
        // Still recording: nothing the window did ended it.
        EXPECT_TRUE(subject.state().is(Kind::Recording)) << rawValue(subject.state().kind).toStdString();
        stopAndWait(subject);
        if (recordingLibrary->records().size() != 1)
            return {};
        (void)waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s);
        return recordingLibrary->records().constFirst().path;
    }

    // Every picture shows the four bars side by side across the whole picture (the window keeps its
    // shape, so it fills the picture at any size); gives how many pictures and the last one's time.
    static std::pair<int, double> expectBars(const QString& movie)
    {
        int pictures = 0;
        double last = 0;
        eachPicture(movie, [&](double seconds, const QImage& picture) {
            ++pictures;
            last = seconds;
            for (int i = 0; i < 4; ++i) {
                const QPoint centre(picture.width() * (2 * i + 1) / 8, picture.height() / 2);
                EXPECT_TRUE(isNear(picture.pixel(centre), barColours[std::size_t(i)]))
                    << "bar " << i << " at " << seconds << " s: " << std::hex << picture.pixel(centre);
            }
            return !::testing::Test::HasFailure();
        });
        return {pictures, last};
    }

    void recordOverTheBackground(bool namesPixmap);

    Display* display = nullptr;
    std::array<Window, 4> bars{};
    std::unique_ptr<RecordingWindows> windows;
};

TEST_F(WindowBeyondScreen, AWindowPartlyBeyondTheRightEdgeIsRecordedUntilStop)
{
    // Half of it beyond the edge: bars 2 and 3 are off the screen.
    const QRect place(screenWidth - 200, 300, 400, 240);
    const Window window = barsWindow(place);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(origin(window).x() + place.width(), screenWidth);
    RecordingController& subject = configuredFor(window);
    const QString movie = recordWhile(subject, [] { keepRunningFor(3000ms); });
    ASSERT_FALSE(movie.isEmpty());
    const auto [pictures, last] = expectBars(movie);
    EXPECT_GT(pictures, 30);
    EXPECT_GT(last, 2.5);
    EXPECT_GT(playableSeconds(movie), 2.5);
}

TEST_F(WindowBeyondScreen, AWindowMovedAndResizedWhileRecordedStaysInTheMovie)
{
    const Window window = barsWindow(QRect(300, 200, 400, 240), false);
    ASSERT_FALSE(HasFatalFailure());
    RecordingController& subject = configuredFor(window);
    const QString movie = recordWhile(subject, [&] {
        keepRunningFor(500ms);
        moveTo(window, {screenWidth - 150, 400});  // most of it beyond the edge
        keepRunningFor(700ms);
        resize(window, {300, 180});  // the same shape, smaller
        keepRunningFor(700ms);
        moveTo(window, {-100, 600});  // beyond the left edge
        keepRunningFor(700ms);
        resize(window, {480, 288});
        moveTo(window, {500, 300});
        keepRunningFor(500ms);
    });
    ASSERT_FALSE(movie.isEmpty());
    const auto [pictures, last] = expectBars(movie);
    EXPECT_GT(pictures, 30);
    EXPECT_GT(last, 2.5);
}

TEST_F(WindowBeyondScreen, ARecordingWhoseWindowClosesEndsSavedAndSaysWhy)
{
    const Window window = barsWindow(QRect(screenWidth - 200, 300, 400, 240));
    ASSERT_FALSE(HasFatalFailure());
    RecordingController& subject = configuredFor(window);
    record(subject);
    keepRunningFor(1000ms);
    ASSERT_TRUE(subject.state().is(Kind::Recording));
    XDestroyWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(waitUntil([&] { return subject.isIdle(); }, 60s));
    ASSERT_TRUE(coordinator->listeningModel().toast());
    EXPECT_EQ(coordinator->listeningModel().toast()->message,
              u"Recording stopped because the recorded window closed. Saved to your account"_s);
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    (void)waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s);
    EXPECT_GT(playableSeconds(recordingLibrary->records().constFirst().path), 0.8);
}

// With "Copy link" on, as it is by default: the message that the link was copied still says first why the
// recording stopped, and every message from the stop on does; the link is on the clipboard.
TEST_F(WindowBeyondScreen, WithCopyLinkOnARecordingWhoseWindowClosesSaysWhyAndCopiesItsLink)
{
    sync->setUserID(user);  // the link needs the account
    sync->setWorkspaceID(workspace);
    controller->setCopiesToClipboard(true);
    QGuiApplication::clipboard()->clear();
    const Window window = barsWindow(QRect(300, 300, 400, 240));
    ASSERT_FALSE(HasFatalFailure());
    RecordingController& subject = configuredFor(window);
    record(subject);
    keepRunningFor(1000ms);
    ASSERT_TRUE(subject.state().is(Kind::Recording));
    QStringList shown;
    QObject::connect(&coordinator->listeningModel(), &ListeningModel::toastChanged, [&] {
        if (const auto& toast = coordinator->listeningModel().toast())
            shown << toast->message;
    });
    XDestroyWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(waitUntil([&] { return subject.isIdle(); }, 60s));
    const QString reason = u"Recording stopped because the recorded window closed. "_s;
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty() && shown.constLast().contains(u"Link copied"_s); }, 60s))
        << shown.join(u" | "_s).toStdString();
    EXPECT_EQ(shown.constLast(), reason + u"Link copied. Paste it anywhere."_s);
    for (const QString& message : shown)
        EXPECT_TRUE(message.startsWith(reason)) << message.toStdString();
    ASSERT_TRUE(coordinator->listeningModel().toast());
    EXPECT_EQ(coordinator->listeningModel().toast()->message, shown.constLast());
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    const QString link = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(QUrl(link).path().startsWith(u"/s/"_s) && QUrl(link).path().size() > 3) << link.toStdString();
}

// The controls pill over the desktop's background, its top edge 5 pixels above another program's window:
// where it lies the movie shows the background, and the window beneath from 5 pixels down; nothing black.
// The desktop sets its background as the root's, naming its pixmap or not.
void WindowBeyondScreen::recordOverTheBackground(bool namesPixmap)
{
    const Window root = DefaultRootWindow(display);
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap background = XCreatePixmap(display, root, screenWidth, 900, unsigned(depth));
    const GC gc = XCreateGC(display, background, 0, nullptr);
    for (int x = 0; x < screenWidth; x += 80) {
        XSetForeground(display, gc, backgroundAt({x, 0}) & 0xffffff);
        XFillRectangle(display, background, gc, x, 0, 80, 900);
    }
    XFreeGC(display, gc);
    if (namesPixmap)
        XChangeProperty(display, root, XInternAtom(display, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&background), 1);
    XSetWindowBackgroundPixmap(display, root, background);
    XClearWindow(display, root);
    XSync(display, False);

    // The pointer on the recorded monitor, where the controls then go.
    XWarpPointer(display, 0, root, 0, 0, 0, 0, 400, 450);
    XSync(display, False);
    windows = std::make_unique<RecordingWindows>(*controller, *screen, audio);
    controller->setPanels(windows.get());
    RecordingController& subject = configured();
    record(subject);
    ASSERT_TRUE(windows->controls());
    const QRect pill = windows->controls()->frameGeometry();
    ASSERT_TRUE(pill.isValid());
    ASSERT_TRUE(QRect(0, 0, 800, 900).contains(pill)) << pill.x() << ", " << pill.y();
    // Another program's window beneath the pill, from 5 pixels below its top edge, and beyond the screen's
    // bottom where the pill is low.
    const QRgb windowColour = qRgb(0x90, 0x50, 0xc0);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = windowColour & 0xffffff;
    attributes.override_redirect = True;
    const QRect under(pill.left() - 40, pill.top() + 5, pill.width() + 80, 400);
    const Window beneath = XCreateWindow(display, root, under.x(), under.y(), unsigned(under.width()),
                                         unsigned(under.height()), 0, CopyFromParent, InputOutput, nullptr,
                                         CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, beneath);
    XLowerWindow(display, beneath);
    XSync(display, False);
    keepRunningFor(1500ms);
    stopAndWait(subject);
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    (void)waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s);
    const QString movie = recordingLibrary->records().constFirst().path;

    // Points inside the pill, away from its rounded ends and from the stripes' edges: the sliver above the
    // window, and the window beneath further down.
    QList<QPoint> sliver;
    QList<QPoint> inside;
    for (int x = pill.left() + 24; x < pill.right() - 24; x += 8) {
        if (x % 80 < 8 || x % 80 > 72)
            continue;
        sliver << QPoint(x, pill.top() + 2);
        inside << QPoint(x, pill.center().y());
    }
    ASSERT_GT(sliver.size(), 4);
    int pictures = 0;
    double last = 0;
    bool beneathShown = false;
    eachPicture(movie, [&](double seconds, const QImage& picture) {
        last = seconds;
        const QList<QRect> black = blackBlocks(picture);
        EXPECT_TRUE(black.isEmpty()) << "at " << seconds << " s: " << black.size() << " black blocks from ("
                                     << black.value(0).x() << ", " << black.value(0).y() << ")";
        for (const QPoint point : sliver)
            EXPECT_TRUE(isNear(picture.pixel(point), backgroundAt(point)))
                << seconds << " s, (" << point.x() << ", " << point.y() << "): " << std::hex << picture.pixel(point);
        // The window beneath is mapped a moment after the recording starts; from its first picture on,
        // every picture shows it where the pill is.
        beneathShown = beneathShown || std::all_of(inside.cbegin(), inside.cend(), [&](QPoint point) {
                           return isNear(picture.pixel(point), windowColour);
                       });
        if (beneathShown) {
            ++pictures;
            for (const QPoint point : inside)
                EXPECT_TRUE(isNear(picture.pixel(point), windowColour))
                    << seconds << " s, (" << point.x() << ", " << point.y() << "): " << std::hex
                    << picture.pixel(point);
        }
        // Away from the pill, the background as it is on screen.
        for (const QPoint point : {QPoint(40, 40), QPoint(760, 40), QPoint(200, 450)})
            EXPECT_TRUE(isNear(picture.pixel(point), backgroundAt(point))) << seconds << " s";
        return !::testing::Test::HasFailure();
    });
    EXPECT_GT(pictures, 10);
    EXPECT_GT(last, 1.5);
    XDestroyWindow(display, beneath);
    XFreePixmap(display, background);
}

TEST_F(WindowBeyondScreen, AFullScreenRecordingShowsTheBackgroundPixmapTheDesktopNamedWhereThePillIs)
{
    recordOverTheBackground(true);
}

TEST_F(WindowBeyondScreen, AFullScreenRecordingShowsTheRootsOwnBackgroundWhereThePillIs)
{
    recordOverTheBackground(false);
}

}  // namespace
}  // namespace corvane::test
