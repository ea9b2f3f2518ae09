#include "SplitDesktop.h"

#include "capture/CaptureController.h"
#include "capture/ScreenCapture.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "platform/ScreenSharePrivacy.h"
#include "platform/linux/X11ScreenSource.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// After gtest and Qt: Xlib's macros would clash with their names.
#include "support/X11OtherProgram.h"

// Against a real X server: the program runs on a desktop of its own with two monitors (SplitDesktop.h).

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// Other programs' windows, made on a connection of their own: not widgets of this process, so no
// capture leaves them out. Their colours are window backgrounds, which the server paints itself.
class ForeignWindows {
public:
    ForeignWindows() : m_display(XOpenDisplay(nullptr)) {}
    ~ForeignWindows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }

    Window make(QRect rect, unsigned long colour, bool overrideRedirect, const char* name)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        attributes.override_redirect = overrideRedirect;
        const Window window =
            XCreateWindow(m_display, DefaultRootWindow(m_display), rect.x(), rect.y(), unsigned(rect.width()),
                          unsigned(rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWOverrideRedirect, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = rect.x();
        hints.y = rect.y();
        hints.width = rect.width();
        hints.height = rect.height();
        XSetWMNormalHints(m_display, window, &hints);
        XStoreName(m_display, window, name);
        XClassHint classHint{const_cast<char*>(name), const_cast<char*>("Blocks")};
        XSetClassHint(m_display, window, &classHint);
        const long pid = 1;  // not ours
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        return window;
    }

    Window child(Window parent, QRect rect, unsigned long colour)
    {
        const Window window = XCreateSimpleWindow(m_display, parent, rect.x(), rect.y(), unsigned(rect.width()),
                                                  unsigned(rect.height()), 0, 0, colour);
        XMapWindow(m_display, window);
        return window;
    }

    void map(Window window)
    {
        XMapWindow(m_display, window);
        XSync(m_display, False);
    }

    QPoint origin(Window window) const
    {
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // The window manager's clients, bottom to top, as it last said on the root.
    QList<Window> stacking() const
    {
        QList<Window> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                               XInternAtom(m_display, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False, XA_WINDOW,
                               &type, &format, &count, &remaining, &data) == Success &&
            data && format == 32) {
            for (unsigned long i = 0; i < count; ++i)
                windows.append(reinterpret_cast<const Window*>(data)[i]);
        }
        if (data)
            XFree(data);
        return windows;
    }

    // Waits until the window manager's stacking has `above` over `below`. It restacks when it gets to
    // it, and says so by changing the list on the root: the list is read again at each change.
    bool waitUntilStacked(Window above, Window below, int milliseconds)
    {
        const Window root = DefaultRootWindow(m_display);
        const auto stacked = [&] {
            const QList<Window> windows = stacking();
            return windows.contains(below) && windows.indexOf(above) > windows.indexOf(below);
        };
        // Heard from before the first read on, so a change between a read and the wait is not missed.
        XSelectInput(m_display, root, PropertyChangeMask);
        XSync(m_display, False);
        const QDeadlineTimer deadline(milliseconds);
        bool done = stacked();
        while (!done && !deadline.hasExpired()) {
            XEvent event;
            if (XCheckTypedWindowEvent(m_display, root, PropertyNotify, &event)) {
                done = stacked();
                continue;
            }
            pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&connection, 1, int(std::max<qint64>(deadline.remainingTime(), 1)));
        }
        XSelectInput(m_display, root, NoEventMask);
        XSync(m_display, False);
        return done;
    }

    void click(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XSync(m_display, False);
    }

    void drag(QPoint from, QPoint to)
    {
        XTestFakeMotionEvent(m_display, -1, from.x(), from.y(), 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeMotionEvent(m_display, -1, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2, 0);
        XTestFakeMotionEvent(m_display, -1, to.x(), to.y(), 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

const QRgb red = qRgb(255, 0, 0);
const QRgb green = qRgb(0, 255, 0);
const QRgb blue = qRgb(0, 0, 255);
const QRgb yellow = qRgb(255, 255, 0);

unsigned long pixelOf(QRgb colour)
{
    return colour & 0xffffffu;  // TrueColor depth 24: 0xRRGGBB
}

class X11Capture : public ::testing::Test {
protected:
    X11Capture() { ScreenSharePrivacy::setDefaults(&defaults); }
    ~X11Capture() override { ScreenSharePrivacy::setDefaults(nullptr); }

    // A foreign window of four 100 × 80 colour blocks, managed by the window manager; its origin.
    QPoint blocks()
    {
        m_blocks = foreign.make(QRect(120, 140, 200, 160), pixelOf(red), false, "blocks");
        foreign.child(m_blocks, QRect(100, 0, 100, 80), pixelOf(green));
        foreign.child(m_blocks, QRect(0, 80, 100, 80), pixelOf(blue));
        foreign.child(m_blocks, QRect(100, 80, 100, 80), pixelOf(yellow));
        foreign.map(m_blocks);
        EXPECT_TRUE(QTest::qWaitFor([this] { return managed(m_blocks); }, 10000));
        const QPoint origin = foreign.origin(m_blocks);
        // Managed is not yet drawn: a still taken before the server paints the blocks would show the desktop.
        EXPECT_TRUE(QTest::qWaitFor([this, origin] { return drawn(origin); }, 10000));
        return origin;
    }

    bool drawn(QPoint origin) const
    {
        const QImage all = source.grabDisplay(std::uint32_t(source.displays()[0].id), QRect(origin, QSize(200, 160)), {});
        if (all.isNull())
            return false;
        for (const QPoint local : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 159), QPoint(199, 159), QPoint(100, 80)}) {
            if (all.pixel(local) != expected(local))
                return false;
        }
        return true;
    }

    bool managed(Window window) const
    {
        for (const ScreenWindow& entry : source.windows()) {
            if (entry.id && *entry.id == window && entry.bounds)
                return true;
        }
        return false;
    }

    static QRgb expected(QPoint local)
    {
        const bool right = local.x() >= 100;
        const bool bottom = local.y() >= 80;
        return bottom ? (right ? yellow : blue) : (right ? green : red);
    }

    QTemporaryDir dir;
    Defaults defaults{dir.filePath(u"defaults.json"_s)};
    ForeignWindows foreign;
    X11ScreenSource source;
    ScreenCapture capture{source};
    Window m_blocks = None;
};

TEST_F(X11Capture, TwoMonitorsOfOneScreenAreTwoDisplays)
{
    const QList<ScreenDisplay> displays = source.displays();
    ASSERT_EQ(displays.size(), 2);
    EXPECT_EQ(displays[0].name, u"Left"_s);
    EXPECT_EQ(displays[1].name, u"Right"_s);
    EXPECT_EQ(displays[1].frame, QRect(800, 0, 800, 900));
    EXPECT_NE(displays[0].id, displays[1].id);
    EXPECT_EQ(displays[1].id, std::uint32_t(XInternAtom(foreign.display(), "Right", True)));
    EXPECT_TRUE(source.hasComposite());
}

TEST_F(X11Capture, ADraggedAreaGivesExactlyThePixelsUnderIt)
{
    const QPoint origin = blocks();
    ManualClock clock;
    QStringList feedback;
    QStringList saved;
    CaptureController controller({defaults, clock, source, dir.filePath(u"library"_s), [] {},
                                  [](QMimeData* data) { delete data; }, {}});
    controller.setOnFeedback([&feedback](const QString& text) { feedback.append(text); });
    controller.setOnSaved([&saved](const QString& path, const std::optional<QString>&) { saved.append(path); });
    controller.captureArea();
    ASSERT_EQ(controller.selection().panels().size(), 2);
    for (QWidget* panel : controller.selection().panels())
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 10000));
    foreign.drag(origin + QPoint(10, 20), origin + QPoint(190, 150));
    ASSERT_TRUE(QTest::qWaitFor([&controller] { return !controller.busy(); }, 10000));
    ASSERT_EQ(saved.size(), 1) << feedback.join(u'|').toStdString();
    const QImage image = QImage(saved.first()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(180, 130));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != expected(QPoint(10 + x, 20 + y))) {
                ADD_FAILURE() << "pixel " << x << "," << y;
                return;
            }
        }
    }
}

TEST_F(X11Capture, OurPanelsAreLeftOutAndTheMainWindowOnlyWhenHidden)
{
    const QPoint origin = blocks();
    const Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;
    QWidget panel(nullptr, flags);
    panel.setStyleSheet(u"background: magenta"_s);
    panel.setAutoFillBackground(true);
    panel.setGeometry(QRect(origin + QPoint(20, 20), QSize(60, 40)));
    ScreenSharePrivacy::setIdentifier(&panel, ScreenSharePrivacy::neverShared);
    QWidget main(nullptr, flags);
    main.setStyleSheet(u"background: cyan"_s);
    main.setAutoFillBackground(true);
    main.setGeometry(QRect(origin + QPoint(120, 100), QSize(60, 40)));
    ScreenSharePrivacy::registerMainWindow(&main);
    panel.show();
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 10000));
    const QRgb cyan = qRgb(0, 255, 255);
    // The server has drawn both once the root shows them.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage all = source.grabDisplay(std::uint32_t(source.displays()[0].id), QRect(origin, QSize(200, 160)), {});
        return !all.isNull() && all.pixel(40, 40) != red && all.pixel(150, 120) == cyan;
    }, 10000));

    const QRect area(origin, QSize(200, 160));
    const std::uint32_t left = source.displays()[0].id;
    CaptureResult<QImage> shot = capture.displayImage(left, QRectF(area));
    ASSERT_TRUE(std::holds_alternative<QImage>(shot));
    QImage image = std::get<QImage>(shot);
    EXPECT_EQ(image.pixel(40, 40), red);    // the panel's place shows the blocks beneath it
    EXPECT_EQ(image.pixel(150, 120), cyan);  // the main window stays

    defaults.set(u"hideMainWindow"_s, true);
    shot = capture.displayImage(left, QRectF(area));
    ASSERT_TRUE(std::holds_alternative<QImage>(shot));
    image = std::get<QImage>(shot);
    EXPECT_EQ(image.pixel(150, 120), yellow);
    EXPECT_EQ(image.pixel(40, 40), red);
}

// A window of ours inside another program's window, as the tray icon sits in a panel: the panel stays
// in the image whole, never blacked out with it.
TEST_F(X11Capture, OurWindowInsideAnotherProgramsWindowLeavesThatWindowInTheImage)
{
    const QPoint origin = blocks();
    QWidget icon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    icon.setStyleSheet(u"background: magenta"_s);
    icon.setAutoFillBackground(true);
    icon.setGeometry(QRect(origin, QSize(24, 24)));
    icon.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&icon, 10000));
    // Embedded as a tray embeds its icons; the panel is a managed client, with WM_STATE.
    XReparentWindow(foreign.display(), Window(icon.winId()), m_blocks, 4, 4);
    const long normal[2] = {1, 0};
    const Atom wmState = XInternAtom(foreign.display(), "WM_STATE", False);
    XChangeProperty(foreign.display(), m_blocks, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(normal), 2);
    XSync(foreign.display(), False);
    // Left out of captures by the rule (X11 headers take the name of the other value).
    ASSERT_NE(ScreenSharePrivacy::sharingType(&icon), ScreenSharePrivacy::SharingType::ReadOnly);

    const QRect area(origin, QSize(200, 160));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const CaptureResult<QImage> shot = capture.displayImage(source.displays()[0].id, QRectF(area));
        return std::holds_alternative<QImage>(shot) && std::get<QImage>(shot).pixel(150, 120) != qRgb(0, 0, 0);
    }, 5000));
    const CaptureResult<QImage> shot = capture.displayImage(source.displays()[0].id, QRectF(area));
    ASSERT_TRUE(std::holds_alternative<QImage>(shot));
    const QImage image = std::get<QImage>(shot);
    for (const QPoint at : {QPoint(60, 40), QPoint(150, 40), QPoint(40, 120), QPoint(150, 120)})
        EXPECT_EQ(image.pixel(at), expected(at)) << at.x() << ',' << at.y();
}

TEST_F(X11Capture, ACoveredWindowShowsItsOwnPixelsAndTheListIsFrontToBack)
{
    const Window back = foreign.make(QRect(500, 300, 150, 150), pixelOf(blue), false, "back");
    // Another program chooses its title: what we read of it is bounded.
    const std::string longTitle(20000, 'x');
    XStoreName(foreign.display(), back, longTitle.c_str());
    foreign.map(back);
    ASSERT_TRUE(QTest::qWaitFor([&] { return managed(back); }, 10000));
    const Window front = foreign.make(QRect(520, 320, 150, 150), pixelOf(green), false, "front");
    foreign.map(front);
    ASSERT_TRUE(QTest::qWaitFor([&] { return managed(front); }, 10000));
    // Managed is not yet in front: the window manager may stack a new window below the focused one and
    // raise it later, or not at all. Asked as a pager asks, which it obeys; the list is read once the
    // manager's own stacking has front over back.
    OtherProgram pager;
    pager.request(front, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
    const auto stackingNow = [&] {
        QStringList ids;
        for (const Window window : foreign.stacking())
            ids.append(QString::number(window));
        return ids.join(u' ').toStdString();
    };
    ASSERT_TRUE(foreign.waitUntilStacked(front, back, 10000))
        << "the window manager never stacked front (" << front << ") over back (" << back
        << "); its stacking, bottom to top: " << stackingNow();
    const QPoint place = foreign.origin(back);
    const Window cover = foreign.make(QRect(place, QSize(150, 150)), pixelOf(red), true, "cover");
    foreign.map(cover);

    QList<std::uint32_t> order;
    for (const ScreenWindow& entry : source.windows()) {
        if (entry.id && (*entry.id == back || *entry.id == front))
            order.append(*entry.id);
        if (entry.id && *entry.id == back)
            EXPECT_EQ(entry.title, QString(512, u'x'));
    }
    EXPECT_EQ(order, (QList<std::uint32_t>{std::uint32_t(front), std::uint32_t(back)}));

    const CaptureResult<WindowImage> shot = capture.windowImage(std::uint32_t(back));
    ASSERT_TRUE(std::holds_alternative<WindowImage>(shot));
    const QImage image = std::get<WindowImage>(shot).image;
    ASSERT_EQ(image.size(), QSize(150, 150));
    EXPECT_EQ(image.pixel(5, 5), blue);
    EXPECT_EQ(image.pixel(140, 140), blue);
    EXPECT_DOUBLE_EQ(std::get<WindowImage>(shot).pointWidth, 150.0);

    XDestroyWindow(foreign.display(), back);
    XSync(foreign.display(), False);
    EXPECT_EQ(std::get<ScreenCaptureError>(capture.windowImage(std::uint32_t(back))),
              ScreenCaptureError::WindowNotShareable);
}

// Previews are grabbed in batches against one listing: a window closed meanwhile is left out, and the
// error the server answers its grab with harms neither the other previews nor later grabs.
TEST_F(X11Capture, PreviewsOfAListingSkipAWindowClosedSinceAndLaterGrabsStillWork)
{
    const Window gone = foreign.make(QRect(500, 300, 150, 150), pixelOf(blue), false, "gone");
    foreign.map(gone);
    const Window kept = foreign.make(QRect(700, 300, 120, 100), pixelOf(green), false, "kept");
    foreign.map(kept);
    ASSERT_TRUE(QTest::qWaitFor([&] { return managed(gone) && managed(kept); }, 10000));
    const QList<ScreenWindow> listed = source.windows();
    const QList<ScreenDisplay> displays = source.displays();
    XDestroyWindow(foreign.display(), gone);
    XSync(foreign.display(), False);

    const QHash<QString, ThumbnailSource> sources{{u"gone"_s, {ThumbnailSource::Kind::Window, std::uint32_t(gone)}},
                                                  {u"kept"_s, {ThumbnailSource::Kind::Window, std::uint32_t(kept)}}};
    for (int round = 0; round < 2; ++round) {
        const QHash<QString, ScreenImage> previews = capture.thumbnails(sources, 60, listed, displays);
        EXPECT_FALSE(previews.contains(u"gone"_s));
        ASSERT_TRUE(previews.contains(u"kept"_s)) << round;
        const QImage& image = previews[u"kept"_s].image;
        EXPECT_EQ(image.size(), QSize(60, 50));
        EXPECT_EQ(image.pixel(30, 25), green);
    }
}

// A window that stands partly beyond the screen's right edge (the screen is 1600 pixels wide): a plain
// read of it fails there, so the image comes from its own pixmap, all four blocks of it.
TEST_F(X11Capture, AWindowPartlyBeyondTheScreensEdgeIsCapturedWhole)
{
    const Window window = foreign.make(QRect(1480, 300, 200, 160), pixelOf(red), false, "beyond");
    foreign.child(window, QRect(100, 0, 100, 80), pixelOf(green));
    foreign.child(window, QRect(0, 80, 100, 80), pixelOf(blue));
    foreign.child(window, QRect(100, 80, 100, 80), pixelOf(yellow));
    foreign.map(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return managed(window); }, 10000));
    XMoveWindow(foreign.display(), window, 1480, 300);
    XSync(foreign.display(), False);
    ASSERT_TRUE(QTest::qWaitFor([&] { return foreign.origin(window).x() + 200 > 1600; }, 10000))
        << foreign.origin(window).x();

    CaptureResult<WindowImage> shot = capture.windowImage(std::uint32_t(window));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        shot = capture.windowImage(std::uint32_t(window));
        return std::holds_alternative<WindowImage>(shot) && std::get<WindowImage>(shot).image.pixel(150, 120) == yellow;
    }, 10000));
    const QImage image = std::get<WindowImage>(shot).image;
    ASSERT_EQ(image.size(), QSize(200, 160));
    for (const QPoint local : {QPoint(2, 2), QPoint(197, 2), QPoint(2, 157), QPoint(197, 157), QPoint(150, 40)})
        EXPECT_EQ(image.pixel(local), expected(local)) << local.x() << ", " << local.y();
}

// Our main window is frameless, and without a taskbar entry a utility window: never a normal window in
// the list. A click on it picks the window of another program behind it; with none there, the user is
// told why nothing was captured.
TEST_F(X11Capture, AClickOnOurFramelessMainWindowGivesACaptureOrSaysWhy)
{
    const QPoint origin = blocks();
    const QString why = u"Corvane's own windows can't be picked. Capture an area or the screen instead"_s;
    struct Row {
        const char* name;
        QRect place;  // root pixels
        bool capture;
    };
    const Row rows[] = {
        {"over the desktop", QRect(1000, 500, 240, 160), false},
        {"over another program's window", QRect(origin + QPoint(40, 40), QSize(120, 80)), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget main(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        main.setStyleSheet(u"background: cyan"_s);
        main.setAutoFillBackground(true);
        main.setGeometry(row.place);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return managed(Window(main.winId())); }, 10000));

        ManualClock clock{QDateTime(QDate(2025, 3, 4), QTime(9, 15, 2), Qt::LocalTime)};
        CaptureController::Environment environment{defaults, clock, source, dir.filePath(u"library"_s), {}, {}, {}};
        environment.shutter = [] {};
        environment.clipboard = [](QMimeData* data) { delete data; };
        CaptureController controller(std::move(environment));
        QStringList feedback;
        int saved = 0;
        controller.setOnFeedback([&](const QString& text) { feedback << text; });
        controller.setOnSaved([&](const QString&, const std::optional<QString>&) { ++saved; });
        controller.captureWindow();
        ASSERT_TRUE(controller.picker().isActive());
        ASSERT_FALSE(controller.picker().panels().isEmpty());
        for (QWidget* panel : controller.picker().panels())
            ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 10000));
        foreign.click(row.place.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 10000));
        EXPECT_EQ(saved, row.capture ? 1 : 0) << feedback.join(u" | "_s).toStdString();
        EXPECT_EQ(feedback.contains(why), !row.capture) << feedback.join(u" | "_s).toStdString();
        EXPECT_FALSE(feedback.isEmpty());
    }
}

// The client of the class among the window manager's clients; None while there is none.
Window clientOfClass(const OtherProgram& other, Display* display, const char* windowClass)
{
    for (const unsigned long client : other.property(other.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
        XClassHint hint{};
        if (!XGetClassHint(display, client, &hint))
            continue;
        const bool found = hint.res_class && std::strcmp(hint.res_class, windowClass) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (found)
            return client;
    }
    return None;
}

// A whole-screen or area shot is named after the application in front when it is asked for: ours when
// our window is in front, a terminal's when it is, whatever the area covers.
TEST_F(X11Capture, AShotIsNamedAfterTheApplicationInFrontOursIncluded)
{
    const QString ownName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(u"Corvane"_s);
    const auto restore = qScopeGuard([&] { QGuiApplication::setApplicationDisplayName(ownName); });
    QProcess xterm;
    xterm.start(u"xterm"_s, {u"-geometry"_s, u"60x20+300+200"_s, u"-e"_s, u"sleep"_s, u"300"_s});
    const auto stopTerminal = qScopeGuard([&] {
        xterm.kill();
        xterm.waitForFinished(5000);
    });
    ASSERT_TRUE(xterm.waitForStarted(10000));
    OtherProgram pager;
    Window terminal = None;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (terminal = clientOfClass(pager, foreign.display(), "XTerm")) != None; },
                                20000));
    // Ours as the main window is: frameless, and a utility window while it has no taskbar entry.
    QWidget main(nullptr, Qt::Window | Qt::FramelessWindowHint);
    main.setGeometry(100, 100, 500, 400);
    QWidget utility(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    utility.setGeometry(150, 450, 400, 300);
    for (QWidget* window : {&main, &utility}) {
        window->setStyleSheet(u"background: cyan"_s);
        window->setAutoFillBackground(true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return managed(Window(window->winId())); }, 10000));
    }
    CaptureController::Environment environment{defaults, Clock::system(), source, dir.filePath(u"library"_s), {}, {}, {}};
    environment.shutter = [] {};
    environment.clipboard = [](QMimeData* data) { delete data; };
    CaptureController controller(std::move(environment));
    QStringList feedback;
    QList<std::optional<QString>> names;
    controller.setOnFeedback([&](const QString& text) { feedback << text; });
    controller.setOnSaved([&](const QString&, const std::optional<QString>& app) { names << app; });
    const struct {
        const char* name;
        Window front;
        QString app;
    } rows[] = {
        {"our main window in front", Window(main.winId()), u"Corvane"_s},
        {"the terminal in front", terminal, u"XTerm"_s},
        {"our utility window in front", Window(utility.winId()), u"Corvane"_s},
    };
    for (const auto& row : rows) {
        for (const bool area : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (area ? ", an area" : ", a screen"));
            // Made active as a pager asks, so that the window manager obeys at once.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                if (pager.active() != row.front)
                    pager.request(row.front, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
                return pager.active() == row.front;
            }, 10000));
            names.clear();
            feedback.clear();
            if (area) {
                controller.captureArea();
                for (QWidget* panel : controller.selection().panels())
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 10000));
                // Over our main window and the terminal both.
                foreign.drag(QPoint(200, 150), QPoint(700, 500));
            } else {
                controller.captureScreen();
                ASSERT_TRUE(controller.picker().isActive());  // two monitors: which one
                for (QWidget* panel : controller.picker().panels())
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 10000));
                foreign.click(QPoint(400, 300));
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 10000));
            ASSERT_EQ(names.size(), 1) << feedback.join(u" | "_s).toStdString();
            EXPECT_EQ(names.first().value_or(u"(none)"_s), row.app);
        }
    }
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
