/*
 * Tests the camera code from plain values up to the bubble on screen, mostly over a fake backend
 * that supplies cameras and frames. Frames go from the backend to the capture, which hands them to
 * one frame handler and to the bubble's preview; the bubble crops and mirrors them into a round
 * panel. The tests follow that path: camera list and access rights, starting and stopping, picture
 * and placement, then showing, switching and hiding. Several of them wait for the camera to stop,
 * since that may come after the call returns. The tests at the end use the real multimedia backend
 * and skip themselves according to the machine.
 */
#include "CameraFakeBackend.h"

#include "capture/Camera.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CameraCapture.h"
#include "capture/CameraMultimediaBackend.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "platform/ScreenSharePrivacy.h"
#include "ui/Appearance.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

const Camera desk{u"/dev/video0"_s, u"Desk Camera"_s};
const Camera side{u"/dev/video2"_s, u"Side Camera"_s};

TEST(CameraValue, EqualityAndTheSystemDefaultLabel)
{
    EXPECT_EQ(desk, (Camera{u"/dev/video0"_s, u"Desk Camera"_s}));
    EXPECT_NE(desk, (Camera{u"/dev/video0"_s, u"Renamed"_s}));  // same device, another name
    EXPECT_NE(desk, (Camera{u"/dev/video1"_s, u"Desk Camera"_s}));
    // Equal cameras must hash alike, or a lookup in a hashed container would miss them.
    EXPECT_EQ(qHash(desk), qHash(Camera{u"/dev/video0"_s, u"Desk Camera"_s}));
    EXPECT_EQ(Camera::systemDefaultLabel(std::nullopt), u"System default"_s);
    EXPECT_EQ(Camera::systemDefaultLabel(desk), u"System default (Desk Camera)"_s);
}

TEST(CameraValue, ListAndDefaultComeFromTheBackend)
{
    FakeCameraBackend backend;
    backend.list = {desk, side};
    backend.defaultCamera = side;
    // The current backend is global and here points to a local object, so it is reset at the end
    // of the test, before that object goes.
    CameraBackend::setCurrent(&backend);
    EXPECT_EQ(Camera::all(), (QList<Camera>{desk, side}));
    EXPECT_EQ(Camera::systemDefault(), side);
    // Camera asks the backend again on each call, so the emptied list shows at once.
    backend.list.clear();
    backend.defaultCamera.reset();
    EXPECT_TRUE(Camera::all().isEmpty());
    EXPECT_EQ(Camera::systemDefault(), std::nullopt);
    CameraBackend::setCurrent(nullptr);
}

TEST(CameraValue, OnlyTheDeviceNodesRightsRefuseAccess)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"video9"_s);
    QFile node(path);
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    // Reading alone is allowed. A camera node has to be opened for writing too, which is what the
    // last case checks.
    ASSERT_TRUE(node.setPermissions(QFileDevice::ReadOwner));
    // Root opens anything: there the node can't refuse.
    const auto closed = geteuid() == 0 ? CameraBackend::Access::Granted : CameraBackend::Access::Refused;
    // The last id starts with /dev/ but climbs out again: "/dev/../" before the absolute path
    // leads to the temporary file. It is taken for a device path, yet the test can set the rights
    // of the file behind it.
    const struct {
        const char* name;
        QString id;
        CameraBackend::Access expected;
    } cases[] = {
        {"not a device path", u"usb-cam"_s, CameraBackend::Access::Granted},
        {"a missing node: starting it fails instead", u"/dev/video-none"_s, CameraBackend::Access::Granted},
        {"a node without write rights", u"/dev/../"_s + path, closed},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CameraMultimediaBackend::nodeAccess(row.id), row.expected);
    }
}

class CameraCaptureTest : public ::testing::Test {
protected:
    CameraCaptureTest()
    {
        backend.list = {desk, side};
        backend.defaultCamera = desk;
    }

    // Declared before the capture, which is built over it and must be gone first.
    FakeCameraBackend backend;
    CameraCapture capture{backend};
};

TEST_F(CameraCaptureTest, StartRunsTheChosenCameraElseTheDefault)
{
    backend.breakCamera(u"/dev/video5"_s);
    // Listed as well as broken: an id that is not in the list would fall back to the default and
    // never reach the failing start.
    backend.list.append({u"/dev/video5"_s, u"Broken"_s});
    // The cases run in this order on one capture. The last one counts on the default camera still
    // running from the case before, so the empty id shows that the old camera was stopped.
    const struct {
        const char* name;
        std::optional<QString> id;
        bool started;
        QString running;
    } cases[] = {
        {"the given camera", side.id, true, side.id},
        {"none given: the default", std::nullopt, true, desk.id},
        {"an unplugged one: the default", u"/dev/video7"_s, true, desk.id},
        {"one that won't start stops the old one too", u"/dev/video5"_s, false, QString()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QCoro::waitFor(capture.start(row.id)), row.started);
        EXPECT_EQ(backend.running(), row.running);
    }
    // With the default gone too, an unknown id has nothing to fall back on.
    backend.defaultCamera.reset();
    EXPECT_FALSE(QCoro::waitFor(capture.start(u"/dev/video7"_s)));  // no camera at all
}

TEST_F(CameraCaptureTest, EachFrameReachesTheOneInstalledHandlerOnce)
{
    std::atomic<int> first = 0;
    std::atomic<int> second = 0;
    std::atomic<std::uint64_t> lastTime = 0;
    ASSERT_TRUE(QCoro::waitFor(capture.start(std::nullopt)));
    // Installed twice: the second replaces the first, it does not add an output.
    capture.setFrameHandler([&](const QVideoFrame&, std::uint64_t) { ++first; });
    capture.setFrameHandler([&](const QVideoFrame&, std::uint64_t at) {
        ++second;
        lastTime = at;
    });
    EXPECT_TRUE(capture.hasFrameHandler());
    // Frames come from another thread, as a camera may deliver them, so the counters are atomic.
    // The join makes sure all three have been handled before they are read.
    std::thread frames([this] {
        for (std::uint64_t i = 1; i <= 3; ++i)
            backend.emitFrame(solidFrame({8, 8}, Qt::red), i * 1000);
    });
    frames.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 3);
    // The last of the three frames is stamped 3 * 1000.
    EXPECT_EQ(lastTime, 3000u);

    // Dropped: an invalid frame, and any frame without a handler.
    backend.emitFrame(QVideoFrame(), 4000);
    capture.setFrameHandler({});
    capture.setFrameHandler({});  // removing when none is installed changes nothing
    EXPECT_FALSE(capture.hasFrameHandler());
    backend.emitFrame(solidFrame({8, 8}, Qt::red), 5000);
    // Handed straight to the capture, so that it is the capture, not the fake backend, that has to
    // drop the frame.
    capture.deliver(solidFrame({8, 8}, Qt::red), 6000);
    EXPECT_EQ(second, 3);

    capture.stop();
    // The camera may stop a little after stop() returns, so the test waits for it before it checks
    // that a frame finds no sink.
    ASSERT_TRUE(QTest::qWaitFor([this] { return backend.running().isEmpty(); }, 10000));
    EXPECT_FALSE(backend.emitFrame(solidFrame({8, 8}, Qt::red), 7000));
}

QImage quarters(QSize size)
{
    // Left third red, right third yellow; the middle square green on its left, blue on its right.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    // For 300 by 100 a third is 100: red covers x 0 to 99, green 100 to 149, blue 150 to 199 and
    // yellow 200 to 299. The middle square therefore holds green and blue only, and any red or
    // yellow in the picture would mean a wrong crop.
    const int third = size.width() / 3;
    painter.fillRect(QRect(2 * third, 0, size.width() - 2 * third, size.height()), Qt::yellow);
    painter.fillRect(QRect(third, 0, third / 2, size.height()), Qt::green);
    painter.fillRect(QRect(third + third / 2, 0, third - third / 2, size.height()), Qt::blue);
    return image;
}

TEST(BubblePicture, CropsToFillMirrorsAndDropsWhatItCantShow)
{
    // The wide frame's middle square fills the picture, mirrored: blue left, green right.
    const QImage wide = bubblePicture(frameOf(quarters({300, 100})), 50);
    ASSERT_EQ(wide.size(), QSize(50, 50));
    // The square from x 100 to 199 is halved to 50 pixels and mirrored. Pixel 10 comes from about
    // 100 + (49 - 10) * 2 = 178, which is blue; pixel 40 comes from about 118, which is green.
    EXPECT_EQ(wide.pixel(10, 25), qRgb(0, 0, 255));
    EXPECT_EQ(wide.pixel(40, 25), qRgb(0, 255, 0));
    // A tall one keeps its middle rows.
    QImage tall(40, 120, QImage::Format_ARGB32);
    tall.fill(Qt::red);
    // The square of a 40 by 120 image is rows 40 to 79, just the blue part. The painter is a
    // temporary, so it has finished before the image is read.
    QPainter(&tall).fillRect(QRect(0, 40, 40, 40), Qt::blue);
    EXPECT_EQ(bubblePicture(frameOf(tall), 20).pixel(10, 10), qRgb(0, 0, 255));
    // A planar camera format converts too.
    QVideoFrame nv12(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_NV12));
    ASSERT_TRUE(nv12.map(QVideoFrame::WriteOnly));
    // NV12 keeps brightness in plane 0 and colour in plane 1. A bright first plane with a neutral
    // second one gives white.
    std::memset(nv12.bits(0), 235, std::size_t(nv12.mappedBytes(0)));
    std::memset(nv12.bits(1), 128, std::size_t(nv12.mappedBytes(1)));
    nv12.unmap();
    const QImage white = bubblePicture(nv12, 16);
    ASSERT_EQ(white.size(), QSize(16, 16));
    // A lower bound and not an exact value, since the conversion may round.
    EXPECT_GT(qGray(white.pixel(8, 8)), 230);

    QVideoFrame jpeg(QVideoFrameFormat(QSize(32, 32), QVideoFrameFormat::Format_Jpeg));
    ASSERT_TRUE(jpeg.map(QVideoFrame::WriteOnly));
    std::memset(jpeg.bits(0), 7, std::size_t(jpeg.mappedBytes(0)));  // not a JPEG
    jpeg.unmap();
    // Each row is either shown at the full size asked for, however small or narrow the frame is,
    // or gives a null image. A side of 0 counts as nothing to show, even with a good frame.
    const struct {
        const char* name;
        QVideoFrame frame;
        int side;
        bool shown;
    } odd[] = {
        {"no frame", QVideoFrame(), 50, false},
        {"an empty size", QVideoFrame(QVideoFrameFormat(QSize(0, 0), QVideoFrameFormat::Format_BGRA8888)), 50, false},
        {"bytes that don't decode", jpeg, 50, false},
        {"one pixel fills the picture", solidFrame({1, 1}, Qt::red), 50, true},
        {"a line fills it too", solidFrame({3, 1001}, Qt::red), 50, true},
        {"no room", solidFrame({8, 8}, Qt::red), 0, false},
    };
    for (const auto& row : odd) {
        SCOPED_TRACE(row.name);
        const QImage picture = bubblePicture(row.frame, row.side);
        EXPECT_EQ(picture.isNull(), !row.shown);
        if (row.shown)
            EXPECT_EQ(picture.size(), QSize(row.side, row.side));
    }
}

TEST(BubblePlacement, FortyPointsInFromTheBottomLeftOfTheScreenUnderThePointer)
{
    // Each screen has its full area first and its usable area second. The full area decides which
    // screen the pointer is on, the usable one where the bubble goes. On the second screen the
    // usable area starts at x 1060 and ends at y -200 + 950 = 750, so the 200-wide bubble sits at
    // 1100, 510.
    PlacementScreens screens;
    screens.screens = {{QRectF(0, 0, 1000, 800), QRectF(0, 30, 1000, 770)},
                       {QRectF(1000, -200, 1200, 1000), QRectF(1060, -200, 1140, 950)}};
    screens.primaryScreen = 0;
    const struct {
        const char* name;
        QPointF pointer;
        QPointF expected;
    } cases[] = {
        {"pointer on the primary", QPointF(500, 400), QPointF(40, 800 - 40 - 200)},
        {"pointer on the second", QPointF(1500, 0), QPointF(1060 + 40, 750 - 40 - 200)},
        {"on the shared edge it belongs to the screen it enters", QPointF(1000, 10), QPointF(1100, 510)},
        {"outside every screen: the primary", QPointF(-50, -50), QPointF(40, 560)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        screens.pointer = row.pointer;
        EXPECT_EQ(bubbleOrigin(screens), row.expected);
    }
    // With no screens at all the origin is a plain zero point.
    EXPECT_EQ(bubbleOrigin({}), QPointF(0, 0));
}

class CameraBubbleTest : public ::testing::Test {
protected:
    CameraBubbleTest()
    {
        backend.list = {desk, side};
        backend.defaultCamera = desk;
        // The sink holds this fixture, so it must be taken out before the fixture goes.
        Log::setSink([this](Log::Level, const QString& line) { logLines << line; });
    }
    // Runs before the members are destroyed, so whatever the bubble logs on its way out no longer
    // reaches logLines.
    ~CameraBubbleTest() override { Log::setSink({}); }

    CameraBubble::ShowResult show(std::optional<QString> id) { return QCoro::waitFor(bubble.show(std::move(id))); }

    // Feeds frames of the colour until the bubble shows it.
    bool pictureBecomes(QColor colour)
    {
        // A frame is sent on each try, because the picture may appear only after some events have
        // been handled. The middle pixel is enough to tell one solid colour from another.
        return QTest::qWaitFor([&] {
            backend.emitFrame(solidFrame({64, 48}, colour), 1);
            if (!bubble.panel())
                return false;
            const QImage& picture = bubble.panel()->view()->picture();
            return !picture.isNull() && picture.pixel(picture.width() / 2, picture.height() / 2) == colour.rgb();
        }, 10000);
    }

    QStringList logLines;  // before the bubble, whose work logs
    FakeCameraBackend backend;
    CameraBubble bubble{backend};
};

TEST_F(CameraBubbleTest, TwoShowsKeepOnePictureInOnePlace)
{
    ASSERT_EQ(show(desk.id), CameraBubble::ShowResult::Shown);
    BubblePanel* panel = bubble.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(200, 200));
    // The bubble is marked as always shared, so that it can be seen in a shared screen.
    EXPECT_EQ(ScreenSharePrivacy::identifier(panel), ScreenSharePrivacy::alwaysShared);
    EXPECT_EQ(bubble.windowID(), std::uint32_t(panel->winId()));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    // The window itself is round: the corners of the 200 by 200 square are not part of it.
    EXPECT_EQ(panel->mask(), QRegion(0, 0, 200, 200, QRegion::Ellipse));
    ASSERT_TRUE(pictureBecomes(Qt::red));
    // The preview does not take the recorder's place.
    EXPECT_FALSE(bubble.capture().hasFrameHandler());

    panel->move(310, 120);  // where the user dragged it
    ASSERT_EQ(show(side.id), CameraBubble::ShowResult::Shown);
    // Switching cameras keeps the same panel, with the place the user gave it and a single view;
    // only the source of the frames changes.
    EXPECT_EQ(bubble.panel(), panel);
    EXPECT_EQ(panel->pos(), QPoint(310, 120));
    EXPECT_EQ(panel->findChildren<BubbleView*>().size(), 1);
    EXPECT_EQ(backend.running(), side.id);
    ASSERT_TRUE(pictureBecomes(Qt::blue));
}

TEST_F(CameraBubbleTest, AfterAHideItShowsAtTheBottomLeftAgain)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The bubble goes to the screen under the pointer, so the pointer is put on the one whose
    // corner is worked out below.
    QCursor::setPos(screen->geometry().center());
    const QRect visible = screen->availableGeometry();
    // 240 is the margin of 40 plus the height of 200. With a usable area of 1000 by 800 at 0, 0
    // this gives 40, 560. Top plus height is used because QRect::bottom() is one pixel less.
    const QPoint home(visible.left() + 40, visible.top() + visible.height() - 240);
    ASSERT_EQ(show(std::nullopt), CameraBubble::ShowResult::Shown);
    EXPECT_EQ(bubble.panel()->pos(), home);
    bubble.panel()->move(home + QPoint(150, -100));
    int frames = 0;
    // Installed so that the check after hide() has a handler to find gone.
    bubble.capture().setFrameHandler([&frames](const QVideoFrame&, std::uint64_t) { ++frames; });

    bubble.hide();
    EXPECT_EQ(bubble.panel(), nullptr);
    EXPECT_EQ(bubble.windowID(), std::nullopt);
    EXPECT_FALSE(bubble.capture().hasFrameHandler());
    EXPECT_FALSE(bubble.capture().hasPreviewHandler());
    ASSERT_TRUE(QTest::qWaitFor([this] { return backend.running().isEmpty(); }, 10000));

    ASSERT_EQ(show(std::nullopt), CameraBubble::ShowResult::Shown);
    EXPECT_EQ(bubble.panel()->pos(), home);
    EXPECT_EQ(frames, 0);
}

TEST_F(CameraBubbleTest, AFailedSwitchHidesTheBubbleAndStopsItsCapture)
{
    backend.list.append({u"/dev/video4"_s, u"Locked"_s});
    backend.refused.insert(u"/dev/video4"_s);
    backend.list.append({u"/dev/video5"_s, u"Broken"_s});
    backend.breakCamera(u"/dev/video5"_s);
    // The cases differ in where the show fails: at the access check, at the start of the camera,
    // or because there is no camera to choose.
    const struct {
        const char* name;
        QString id;
        bool listed;
        CameraBubble::ShowResult result;
        QString logged;
    } cases[] = {
        {"access refused", u"/dev/video4"_s, true, CameraBubble::ShowResult::AccessRefused,
         u"câmera: acesso negado a Locked (/dev/video4)"_s},
        {"won't start", u"/dev/video5"_s, true, CameraBubble::ShowResult::CouldNotStart,
         u"câmera: não deu pra iniciar Broken (/dev/video5)"_s},
        {"no camera at all", u"/dev/video9"_s, false, CameraBubble::ShowResult::CouldNotStart,
         u"câmera: nenhuma câmera encontrada"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Every case begins with a bubble on screen and a camera running, so that the failing show
        // has something to take down.
        ASSERT_EQ(show(desk.id), CameraBubble::ShowResult::Shown);
        bubble.capture().setFrameHandler([](const QVideoFrame&, std::uint64_t) {});
        // An id that is not listed falls back to the default camera, so the case without any
        // camera has to remove the default for that one call. It is put back for the next round.
        const std::optional<Camera> defaultCamera = backend.defaultCamera;
        if (!row.listed)
            backend.defaultCamera.reset();
        // Drops whatever the successful show logged, because the comparison below is with the
        // complete list: exactly one line.
        logLines.clear();
        EXPECT_EQ(show(row.id), row.result);
        backend.defaultCamera = defaultCamera;
        EXPECT_EQ(bubble.panel(), nullptr);
        EXPECT_FALSE(bubble.capture().hasFrameHandler());
        EXPECT_EQ(logLines, QStringList{row.logged});
        EXPECT_TRUE(QTest::qWaitFor([this] { return backend.running().isEmpty(); }, 10000));
    }
}

TEST_F(CameraBubbleTest, ALateShowDoesNotOutliveAHide)
{
    // Started but not yet waited for, so that hide() is called before the result is taken.
    QCoro::Task<CameraBubble::ShowResult> pending = bubble.show(side.id);
    bubble.hide();
    // The answer is still Shown although the bubble is gone. The result alone does not say that a
    // panel exists; for that, ask panel().
    EXPECT_EQ(QCoro::waitFor(std::move(pending)), CameraBubble::ShowResult::Shown);
    EXPECT_EQ(bubble.panel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([this] { return backend.running().isEmpty(); }, 10000));
}

// The bubble in both appearances, for a person to look at.
TEST_F(CameraBubbleTest, Renders)
{
    const QString folder = QString::fromUtf8(CORVANE_CAPTURE_RENDER_DIR);
    QDir().mkpath(folder);
    ASSERT_EQ(show(desk.id), CameraBubble::ShowResult::Shown);
    // A scene with a left-facing arrow: mirrored, it points right.
    QImage scene(640, 480, QImage::Format_ARGB32);
    scene.fill(QColor(70, 130, 180));
    {
        // The block ends the painter before the image is read for a frame.
        QPainter painter(&scene);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(250, 220, 90));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(320, 240), 120, 120);
        painter.setBrush(QColor(200, 40, 40));
        painter.drawPolygon(QPolygonF({QPointF(220, 240), QPointF(300, 180), QPointF(300, 300)}));
    }
    // The same scene is sent until one frame has become the picture.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        backend.emitFrame(frameOf(scene), 1);
        return !bubble.panel()->view()->picture().isNull();
    }, 10000));
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        setAppearance(bubble.panel(), appearance);
        const QImage image = bubble.panel()->grab().toImage();
        EXPECT_TRUE(image.save(folder + u"/camera-bubble-"_s + suffix + u".png"_s));
        EXPECT_EQ(image.pixel(1, 100), qRgb(44, 44, 44));  // the border
        // The middle of the panel shows the middle of the scene, which lies in the yellow disc and
        // outside the arrow.
        EXPECT_EQ(image.pixel(100, 100), qRgb(250, 220, 90));
        // Mirrored: the arrow that sat left of the middle now sits right of it.
        EXPECT_EQ(QColor(image.pixel(125, 100)).red(), 200);
    }
}

// Also prepares the environment, so the tests below call it before they make a multimedia backend.
// A value that is already set is kept.
bool hasVideoDevice()
{
    // As the application runs it (read when Qt Multimedia first loads).
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Device nodes count as system files for QDir; without that filter they would not be listed.
    return !QDir(u"/dev"_s).entryList({u"video*"_s}, QDir::System).isEmpty();
}

TEST(RealCamera, WithoutADeviceNothingStartsAndNothingShows)
{
    if (hasVideoDevice())
        GTEST_SKIP() << "this machine has a V4L2 device";
    CameraMultimediaBackend backend;
    EXPECT_TRUE(backend.cameras().isEmpty());
    EXPECT_EQ(backend.systemDefault(), std::nullopt);
    CameraCapture capture(backend);
    EXPECT_FALSE(QCoro::waitFor(capture.start(std::nullopt)));
    CameraBubble bubble(backend);
    // Naming a device does not help when the backend lists none: there is no default to fall back
    // on.
    EXPECT_EQ(QCoro::waitFor(bubble.show(u"/dev/video0"_s)), CameraBubble::ShowResult::CouldNotStart);
    EXPECT_EQ(bubble.panel(), nullptr);
}

// A real camera, where this machine has one.
TEST(RealCamera, FramesArriveStampedOnTheUptimeClock)
{
    if (!hasVideoDevice())
        GTEST_SKIP() << "no V4L2 device (/dev/video*) on this machine";
    CameraMultimediaBackend backend;
    const std::optional<Camera> camera = backend.systemDefault();
    if (!camera)
        GTEST_SKIP() << "/dev/video* exists but Qt Multimedia lists no camera";
    if (backend.access(*camera) == CameraBackend::Access::Refused)
        GTEST_SKIP() << "no rights on " << camera->id.toStdString();
    std::atomic<int> frames = 0;
    std::atomic<std::uint64_t> stamp = 0;
    CameraCapture capture(backend);
    // Installed before the start, so no early frame is missed. It may run on another thread, hence
    // the atomics.
    capture.setFrameHandler([&](const QVideoFrame& frame, std::uint64_t at) {
        if (frame.isValid())
            ++frames;
        stamp = at;
    });
    // Read before the start, so that the stamp must lie between this reading and the one after the
    // frames. A stamp counted from 1970 would be far above the uptime and fail the upper bound.
    const std::uint64_t before = Clock::system().uptimeNanoseconds();
    ASSERT_TRUE(QCoro::waitFor(capture.start(camera->id)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 3; }, 10000));
    EXPECT_GE(stamp.load(), before);
    EXPECT_LE(stamp.load(), Clock::system().uptimeNanoseconds());
    // The handler refers to the local counters, so it is removed before the capture is stopped and
    // the test ends.
    capture.setFrameHandler({});
    capture.stop();
}

}  // namespace
}  // namespace corvane::test
