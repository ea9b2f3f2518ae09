// Recordings from the recording controller through the coordinator into the media library and the
// account: real recorders on a desktop of its own (Xvfb with two monitors and openbox), the private
// sound server of scripts/test, the video compressor, and the real sync engine against the local backend.
// The pictures of recordings made with the recording windows shown, and the transcript's times against
// speech placed at a marked moment.
#include "sync/BackendFixture.h"

#include "audio/PulseTestSupport.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CameraFakeBackend.h"
#include "capture/MediaFixtures.h"
#include "capture/SplitDesktop.h"
#include "capture/VideoCompressor.h"
#include "foundation/Defaults.h"
#include "invocation/CoordinatorFixture.h"
#include "library/MediaLibrary.h"
#include "local-backend-ai/SpokenAudio.h"
#include "platform/ScreenSource.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulsePermissions.h"
#include "recording/DesktopRecorders.h"
#include "recording/RecordingController.h"
#include "recording/panels/CountdownPanel.h"
#include "recording/panels/RecordingControls.h"
#include "recording/panels/RecordingWindows.h"
#include "speech/CredentialsGateway.h"
#include "speech/MediaAudioReader.h"
#include "speech/RecordingTranscriber.h"
#include "support/FakeWorkspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

extern "C" {
#include <libavutil/avutil.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

void keepRunningFor(std::chrono::milliseconds length)
{
    (void)waitUntil([] { return false; }, length);
}

class RecordingOnTheDesktop : public BackendFixture {
protected:
    explicit RecordingOnTheDesktop(LocalBackend::Options options = {}) : BackendFixture(std::move(options)) {}

    void SetUp() override
    {
        BackendFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([this] { return audio.isReachable() && audio.defaultOutput().has_value(); }))
            << "no sound server: run through scripts/test";
        // An idle null sink renders in large blocks; a silent stream keeps its monitor prompt.
        keepAlive.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"speaker"_s, u"--latency-msec=20"_s, u"--raw"_s,
                                     u"--format=s16le"_s, u"--rate=48000"_s, u"--channels=2"_s, u"/dev/zero"_s});
        ASSERT_TRUE(keepAlive.waitForStarted());
        ASSERT_EQ(QProcess::execute(u"espeak-ng"_s, {u"-w"_s, speech, u"hello world this is a test"_s}), 0);
        ASSERT_EQ(QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, tone, u"synth"_s,
                                                u"0.8"_s, u"sine"_s, u"440"_s, u"vol"_s, u"0.5"_s}),
                  0);

        defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(0));
        cameras.list = {camera};
        cameras.defaultCamera = camera;

        // The engine of this test files the two libraries, as the application's does.
        sync.reset();
        sync = std::make_unique<Sync>(recording, clock, statePath());
        MediaLibraryServices services{defaults, desktop, Clock::system(), *sync};
        recordingLibrary = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        screenshotLibrary = std::make_unique<MediaLibrary>(MediaKind::Screenshot, services);
        sync->registerSource(*recordingLibrary);
        sync->registerSource(*screenshotLibrary);
        sync->setUserID(user);
        sync->setWorkspaceID(workspace);

        screen = makeScreenSource();
        ASSERT_TRUE(screen->isAvailable());
        RecordingControllerEnvironment environment{defaults,
                                                   Clock::system(),
                                                   *screen,
                                                   audio,
                                                   permissions,
                                                   cameras,
                                                   bubble,
                                                   MediaLibrary::fallbackFolder(MediaKind::Recording),
                                                   screenRecorderFactory(audio, *screen, Clock::system()),
                                                   voiceRecorderFactory(audio, bubble, Clock::system())};
        controller = std::make_unique<RecordingController>(std::move(environment));

        InvocationEnvironment coordination{defaults, Clock::system(), audio, speechEngine, paster, platformProbe, *sync,
                                           transcriber, nullptr, nullptr, controller.get()};
        coordination.recordings = recordingLibrary.get();
        coordination.screenshots = screenshotLibrary.get();
        coordination.compress = [](QString source, QString destination) {
            return VideoCompressor::compress(std::move(source), std::move(destination));
        };
        coordinator = std::make_unique<InvocationCoordinator>(std::move(coordination), std::make_unique<FakeKeyEventTap>());
        coordinator->start();
        QObject::connect(recordingLibrary.get(), &MediaLibrary::processingChanged, [this] {
            processingSizes << recordingLibrary->processing().size();
        });
    }

    void TearDown() override
    {
        if (recordingLibrary) {
            (void)waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 30s);
            recordingLibrary->waitUntilWritten();
        }
        coordinator.reset();
        controller.reset();
        sync.reset();  // it borrows the libraries: it goes first
        recordingLibrary.reset();
        screenshotLibrary.reset();
        for (QProcess* process : {&player, &keepAlive}) {
            process->kill();
            process->waitForFinished();
        }
        BackendFixture::TearDown();
    }

    // The toolbar open on the left monitor in screen mode (voice-only when asked).
    RecordingController& configured(RecordingMode mode = RecordingMode::Screen)
    {
        RecordingController& subject = *controller;
        subject.toggle();
        subject.choose(mode);
        if (mode == RecordingMode::Screen)
            subject.select(subject.options().constFirst());
        return subject;
    }

    void record(RecordingController& subject)
    {
        subject.record();
        ASSERT_TRUE(waitUntil([&] { return subject.state().is(Kind::Recording); }, 20s))
            << rawValue(subject.state().kind).toStdString();
        keepRunningFor(300ms);  // the sound streams open
    }

    void playInto(const QString& sink, const QString& file)
    {
        player.start(u"paplay"_s, {u"-d"_s, sink, file});
        ASSERT_TRUE(player.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s));
        keepRunningFor(300ms);
    }

    void stopAndWait(RecordingController& subject)
    {
        subject.stop();
        ASSERT_TRUE(waitUntil([&] { return subject.isIdle(); }, 60s));
    }

    // Recordings stay on this computer: none is uploaded and then removed from here while a test reads it.
    void keepRecordingsHere()
    {
        sync->setUserID(std::nullopt);
        sync->setWorkspaceID(std::nullopt);
    }

    [[nodiscard]] QStringList workingFolders() const
    {
        return QDir(AppPaths::cacheFolder()).entryList({u"Corvane-recording-*"_s}, QDir::Dirs | QDir::Hidden);
    }

    Defaults defaults{AppPaths::dataFolder() + u"/defaults.json"_s};
    PulseAudioSystem audio;
    PulsePermissions permissions{audio};
    FakeCameraBackend cameras;
    CameraBubble bubble{cameras};
    const Camera camera{u"/dev/video9"_s, u"Test Camera"_s};
    std::unique_ptr<ScreenSource> screen;
    FakeWorkspace desktop;
    FakeSpeech speechEngine;
    FakeKeystroke keystroke;
    FakeFocus focus;
    Paster paster{keystroke, focus};
    FakeProbe platformProbe;
    NoTranscriber transcriber;
    std::unique_ptr<MediaLibrary> recordingLibrary;
    std::unique_ptr<MediaLibrary> screenshotLibrary;
    std::unique_ptr<RecordingController> controller;
    std::unique_ptr<InvocationCoordinator> coordinator;
    QList<qsizetype> processingSizes;
    QTemporaryDir scratch;
    QString speech = scratch.filePath(u"speech.wav"_s);
    QString tone = scratch.filePath(u"tone.wav"_s);
    QProcess player;
    QProcess keepAlive;
};

TEST_F(RecordingOnTheDesktop, ADisplayRecordingBecomesOneCompressedRecordWithItsLinkAndReachesTheAccount)
{
    RecordingController& subject = configured();
    QElapsedTimer wall;
    wall.start();
    record(subject);
    playInto(u"micfeed"_s, speech);
    playInto(u"speaker"_s, tone);
    subject.pause();
    keepRunningFor(1000ms);
    subject.resume();
    keepRunningFor(400ms);
    stopAndWait(subject);
    const double total = wall.elapsed() / 1000.0;
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    const MediaRecord record = recordingLibrary->records().constFirst();
    const QFileInfo file(record.path);
    EXPECT_EQ(file.absolutePath(), QFileInfo(MediaLibrary::fallbackFolder(MediaKind::Recording)).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(u"^Screen Recording \\d{4}-\\d{2}-\\d{2} at \\d{2}\\.\\d{2}\\.\\d{2}\\.mp4$"_s)
                    .match(file.fileName())
                    .hasMatch())
        << file.fileName().toStdString();
    // Held back from the account while it is compressed, released after.
    ASSERT_TRUE(waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s));
    EXPECT_EQ(processingSizes.first(), 1);
    EXPECT_EQ(processingSizes.last(), 0);
    EXPECT_TRUE(workingFolders().isEmpty());

    const auto probed = probe(record.path);
    ASSERT_TRUE(probed);
    // Once uploaded, the take may leave this computer; its size is what the account must hold.
    const qint64 compressedSize = QFileInfo(record.path).size();
    EXPECT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
    EXPECT_GT(probed->seconds, 1.0);
    EXPECT_LT(probed->seconds, total - 0.5);  // the pause is left out
    const Result<QByteArray> sound = MediaAudioReader::read(record.path);
    ASSERT_TRUE(sound.ok());
    EXPECT_GT(powerAt(sound.value(), 440), 20 * powerAt(sound.value(), 1500));

    ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text().contains(u"/s/"_s); }, 20s));
    ASSERT_TRUE(coordinator->listeningModel().toast());
    EXPECT_EQ(coordinator->listeningModel().toast()->message, u"Link copied. Paste it anywhere."_s);
    runToCompletion(sync->flush());
    // The record changes again after its first push (compressed, linked): each later push goes once it
    // has been quiet for a moment, and the moment passes.
    ASSERT_TRUE(waitUntil([this] {
        if (sync->pending() > 0 && !sync->isSyncing())
            clock.advance(SyncChangePace::quietTime);
        return sync->pending() == 0 && !sync->isSyncing();
    }, 60s));
    EXPECT_TRUE(rows().contains(u"recording/"_s + record.id));
    const std::optional<QByteArray> uploaded = inObjectStore(SyncKind::Recording, record.id, u"file.mp4"_s);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->size(), compressedSize);
}

TEST_F(RecordingOnTheDesktop, VoiceOnlyGivesAnM4aReadyAtOnceAndWithTheCameraAnMp4)
{
    RecordingController& subject = configured(RecordingMode::NoScreen);
    record(subject);
    playInto(u"micfeed"_s, speech);
    stopAndWait(subject);
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    EXPECT_TRUE(recordingLibrary->records().constFirst().path.endsWith(u".m4a"_s));
    EXPECT_TRUE(processingSizes.isEmpty());  // never held back

    subject.setCamera(true);
    configured(RecordingMode::NoScreen);
    ASSERT_TRUE(waitUntil([this] { return bubble.windowID().has_value(); }));
    record(subject);
    const QVideoFrame frame = solidFrame(QSize(320, 240), QVideoFrameFormat::Format_XRGB8888, Qt::blue);
    for (int i = 0; i < 20; ++i) {
        cameras.emitFrame(frame, Clock::system().uptimeNanoseconds());
        keepRunningFor(40ms);
    }
    stopAndWait(subject);
    ASSERT_EQ(recordingLibrary->records().size(), 2);
    const MediaRecord movie = recordingLibrary->records().constFirst();
    EXPECT_TRUE(QRegularExpression(u"^Recording .*\\.mp4$"_s).match(QFileInfo(movie.path).fileName()).hasMatch())
        << movie.path.toStdString();
    EXPECT_EQ(processingSizes.first(), 1);
    ASSERT_TRUE(waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s));
    const auto probed = probe(movie.path);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
}

TEST_F(RecordingOnTheDesktop, ARestartKeepsOnlyTheSecondTakeAndADiscardLeavesNothing)
{
    RecordingController& subject = configured();
    record(subject);
    keepRunningFor(2500ms);
    subject.restart();
    ASSERT_TRUE(waitUntil([&] { return subject.state().is(Kind::Recording) && subject.hasRecorder(); }, 20s));
    keepRunningFor(400ms);
    stopAndWait(subject);
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    const auto probed = probe(recordingLibrary->records().constFirst().path);
    ASSERT_TRUE(probed);
    EXPECT_LT(probed->seconds, 2.0);  // the first take alone was longer

    const QStringList before = QDir(MediaLibrary::fallbackFolder(MediaKind::Recording)).entryList(QDir::Files);
    configured();
    record(subject);
    keepRunningFor(500ms);
    subject.discard();
    ASSERT_TRUE(waitUntil([&] { return subject.isIdle(); }, 20s));
    // The take kept earlier may already be uploaded and gone from here; the discarded one left nothing.
    for (const QString& file : QDir(MediaLibrary::fallbackFolder(MediaKind::Recording)).entryList(QDir::Files))
        EXPECT_TRUE(before.contains(file)) << file.toStdString();
    EXPECT_EQ(recordingLibrary->records().size(), 1);
    EXPECT_TRUE(workingFolders().isEmpty());
}

TEST_F(RecordingOnTheDesktop, ARecordedWindowThatClosesStillSaves)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 320, 240, 0, 0, 0x3366cc);
    XMapRaised(display, window);
    XSync(display, False);
    keepRunningFor(500ms);  // mapped and managed
    RecordingController& subject = configured(RecordingMode::Window);
    const RecordingTarget target{u"w%1"_s.arg(window), WindowSource{std::uint32_t(window)}, u"Test — window"_s,
                                 std::nullopt, std::nullopt};
    subject.select({u"window"_s, u"Test"_s, QImage(), u"macwindow"_s, target});
    record(subject);
    keepRunningFor(500ms);
    XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(waitUntil([&] { return subject.isIdle(); }, 30s)) << rawValue(subject.state().kind).toStdString();
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(recordingLibrary->records().constFirst().path));
}

TEST_F(RecordingOnTheDesktop, WindowRowsCarryTheIconNearest32Pixels)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    using Sizes = std::vector<std::pair<unsigned long, unsigned long>>;  // side, colour
    const auto make = [display](const char* title, const Sizes& sizes) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 200, 200, 300, 200, 0, 0, 0xffffff);
        const unsigned long otherProgram = 1;
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&otherProgram), 1);
        XStoreName(display, window, title);
        if (!sizes.empty()) {
            std::vector<unsigned long> icon;
            for (const auto& [side, colour] : sizes) {
                icon.push_back(side);
                icon.push_back(side);
                icon.insert(icon.end(), side * side, colour);
            }
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()), int(icon.size()));
        }
        XMapRaised(display, window);
        return window;
    };
    // Sizes 16 (red), 48 (green) and 30 (blue): 30 is the nearest to 32.
    make("With icon", {{16, 0xffff0000}, {48, 0xff00ff00}, {30, 0xff0000ff}});
    // One size only: the last pixel too comes through.
    make("With one size", {{20, 0xff00ffff}});
    make("Without icon", {});
    XSync(display, False);
    RecordingController& subject = *controller;
    subject.toggle();
    ASSERT_TRUE(waitUntil([&] {
        subject.choose(RecordingMode::Window);  // opens the list afresh, or closes it
        return subject.options().size() >= 3 && subject.listing();
    }));
    QHash<QString, QImage> icons;
    for (const TargetOption& option : subject.options())
        icons.insert(option.title, option.icon);
    ASSERT_TRUE(icons.contains(u"With icon"_s) && icons.contains(u"With one size"_s) &&
                icons.contains(u"Without icon"_s));
    EXPECT_EQ(icons[u"With icon"_s].size(), QSize(30, 30));
    EXPECT_EQ(icons[u"With icon"_s].pixel(15, 15), 0xff0000ffU);
    EXPECT_EQ(icons[u"With one size"_s].size(), QSize(20, 20));
    EXPECT_EQ(icons[u"With one size"_s].pixel(0, 0), 0xff00ffffU);
    EXPECT_EQ(icons[u"With one size"_s].pixel(19, 19), 0xff00ffffU);
    // The window manager may give a window without an icon one of its own; it is never another window's.
    EXPECT_NE(icons[u"Without icon"_s].size(), QSize(30, 30));
    XCloseDisplay(display);
}

TEST_F(RecordingOnTheDesktop, AQuitDuringARecordingSavesItAsItIs)
{
    RecordingController& subject = configured();
    record(subject);
    keepRunningFor(600ms);
    subject.pause();
    coordinator->saveRecordingBeforeQuit();
    EXPECT_TRUE(subject.isIdle());
    ASSERT_EQ(recordingLibrary->records().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(recordingLibrary->records().constFirst().path));
    EXPECT_TRUE(recordingLibrary->processing().isEmpty());
    EXPECT_TRUE(processingSizes.isEmpty());
}

// Another program's windows on the test's desktop, painted by the server from their backgrounds: a light
// canvas under everything, a pattern of four coloured bars, and a marker whose colour the test changes.
class PatternScreen {
public:
    static constexpr QRgb canvas = qRgb(0xc8, 0xd2, 0xdc);
    static constexpr std::array<QRgb, 4> bars{qRgb(0xff, 0, 0), qRgb(0, 0xc0, 0), qRgb(0, 0, 0xff),
                                              qRgb(0xff, 0xff, 0)};
    static constexpr QRect pattern{100, 300, 320, 240};  // root pixels, bars of 80 side by side
    static constexpr QRect marker{600, 700, 120, 80};

    PatternScreen()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const Window root = DefaultRootWindow(display);
        canvasWindow = make(root, QRect(0, 0, 1600, 900), canvas);
        patternWindow = make(root, pattern, canvas);
        for (int i = 0; i < 4; ++i)
            make(patternWindow, QRect(i * 80, 0, 80, pattern.height()), bars[std::size_t(i)]);
        markerWindow = make(root, marker, qRgb(0x80, 0x80, 0x80));
        XLowerWindow(display, canvasWindow);
        XSync(display, False);
    }
    ~PatternScreen()
    {
        if (display)
            XCloseDisplay(display);
    }
    PatternScreen(const PatternScreen&) = delete;
    PatternScreen& operator=(const PatternScreen&) = delete;

    void paintMarker(QRgb colour)
    {
        XSetWindowBackground(display, markerWindow, colour & 0xffffff);
        XClearWindow(display, markerWindow);
        XFlush(display);
    }
    void pointTo(QPoint point)
    {
        XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, point.x(), point.y());
        XSync(display, False);
    }

    Display* display = nullptr;
    Window canvasWindow = 0;
    Window patternWindow = 0;
    Window markerWindow = 0;

private:
    Window make(Window parent, const QRect& rect, QRgb colour)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour & 0xffffff;
        attributes.override_redirect = True;  // placed exactly, never managed
        const Window window =
            XCreateWindow(display, parent, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()), 0,
                          CopyFromParent, InputOutput, nullptr, CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        return window;
    }
};

bool isNear(QRgb pixel, QRgb expected, int tolerance = 48)
{
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

// Blocks of 16 × 16 pixels in which every pixel is black or nearly: none on a screen where nothing is dark.
QList<QRect> blackBlocks(const QImage& picture)
{
    QList<QRect> found;
    for (int top = 0; top + 16 <= picture.height(); top += 16) {
        for (int left = 0; left + 16 <= picture.width(); left += 16) {
            bool dark = true;
            for (int y = top; y < top + 16 && dark; ++y)
                for (int x = left; x < left + 16 && dark; ++x) {
                    const QRgb pixel = picture.pixel(x, y);
                    dark = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 48;
                }
            if (dark)
                found << QRect(left, top, 16, 16);
        }
    }
    return found;
}

// Recordings of the left monitor and of an area of it with our recording windows shown and hidden over
// the pattern: the movie shows the screen as it was, with our windows taken out.
class RecordedPixels : public RecordingOnTheDesktop {
protected:
    void SetUp() override
    {
        RecordingOnTheDesktop::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pattern.display);
        keepRecordingsHere();
        windows = std::make_unique<RecordingWindows>(*controller, *screen, audio);
        controller->setPanels(windows.get());
        controller->setShowsCursor(false);
        pattern.pointTo({780, 880});
    }
    void TearDown() override
    {
        if (controller)
            controller->setPanels(nullptr);
        windows.reset();
        RecordingOnTheDesktop::TearDown();
    }

    [[nodiscard]] std::uint32_t leftDisplay() const
    {
        for (const ScreenDisplay& display : screen->displays())
            if (display.frame.topLeft() == QPoint(0, 0))
                return display.id;
        return 0;
    }

    // Records a second and a half, with the countdown card shown over the pattern and hidden again in
    // the middle, and gives the filed movie.
    QString recordWithPanels(RecordingController& subject)
    {
        record(subject);
        keepRunningFor(400ms);
        windows->showCountdown(leftDisplay());
        keepRunningFor(500ms);
        countdownFrame = windows->countdown()->frameGeometry();
        windows->hideCountdown();
        keepRunningFor(600ms);
        if (windows->controls())
            controlsFrame = windows->controls()->frameGeometry();
        stopAndWait(subject);
        if (recordingLibrary->records().size() != 1)
            return {};
        (void)waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s);
        return recordingLibrary->records().constFirst().path;
    }

    // Every picture of the movie: nothing black, the pattern's bars where they are on screen (origin: the
    // recorded rectangle's top-left in the root).
    static void expectTheScreen(const QString& movie, QPoint origin, int& pictures)
    {
        eachPicture(movie, [&](double seconds, const QImage& picture) {
            ++pictures;
            const QList<QRect> black = blackBlocks(picture);
            EXPECT_TRUE(black.isEmpty()) << "at " << seconds << " s: " << black.size() << " black blocks from ("
                                         << black.value(0).x() << ", " << black.value(0).y() << ")";
            for (int i = 0; i < 4; ++i) {
                const QPoint centre = PatternScreen::pattern.topLeft() +
                                      QPoint(40 + i * 80, PatternScreen::pattern.height() / 2) - origin;
                EXPECT_TRUE(isNear(picture.pixel(centre), PatternScreen::bars[std::size_t(i)]))
                    << "bar " << i << " at " << seconds << " s: " << std::hex << picture.pixel(centre);
            }
            return !::testing::Test::HasFailure();
        });
    }

    PatternScreen pattern;
    std::unique_ptr<RecordingWindows> windows;
    QRect countdownFrame;
    QRect controlsFrame;
};

TEST_F(RecordedPixels, AnAreaRecordingShowsWhatIsUnderItsOutline)
{
    RecordingController& subject = configured();
    const QRectF area(80, 280, 400, 300);  // points of the left monitor, which starts at the root's origin
    const RecordingTarget target{u"area"_s, AreaSource{leftDisplay(), area}, u"Area"_s, area, std::nullopt};
    subject.select({u"Area"_s, QString(), QImage(), u"display"_s, target});
    windows->showOutline(area.adjusted(-3, -3, 3, 3).toAlignedRect());
    const QString movie = recordWithPanels(subject);
    ASSERT_FALSE(movie.isEmpty());
    const auto probed = probe(movie);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
    EXPECT_EQ(QSize(probed->ofType(AVMEDIA_TYPE_VIDEO)[0].width, probed->ofType(AVMEDIA_TYPE_VIDEO)[0].height),
              QSize(400, 300));
    int pictures = 0;
    expectTheScreen(movie, area.topLeft().toPoint(), pictures);
    EXPECT_GT(pictures, 20);
}

TEST_F(RecordedPixels, AFullScreenRecordingShowsTheScreenWhereOurWindowsWere)
{
    RecordingController& subject = configured();
    const QString movie = recordWithPanels(subject);
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_TRUE(controlsFrame.isValid()) << "the controls were not shown";
    ASSERT_TRUE(countdownFrame.isValid());
    int pictures = 0;
    expectTheScreen(movie, QPoint(0, 0), pictures);
    EXPECT_GT(pictures, 20);
    // Where our windows were the canvas shows, in the middle of the movie as at its end.
    std::optional<std::pair<double, QImage>> middle;
    std::optional<std::pair<double, QImage>> last;
    eachPicture(movie, [&](double seconds, const QImage& picture) {
        if (!middle && seconds >= 0.7)
            middle.emplace(seconds, picture);
        last.emplace(seconds, picture);
        return true;
    });
    ASSERT_TRUE(middle && last);
    for (const auto& [seconds, picture] : {*middle, *last}) {
        for (const QRect& frame : {controlsFrame, countdownFrame}) {
            const QPoint right(frame.right() - 4, frame.center().y());
            EXPECT_TRUE(isNear(picture.pixel(right), PatternScreen::canvas))
                << seconds << " s, (" << right.x() << ", " << right.y() << "): " << std::hex << picture.pixel(right);
        }
        const QPoint top(controlsFrame.center().x(), controlsFrame.top() + 6);
        EXPECT_TRUE(isNear(picture.pixel(top), PatternScreen::canvas)) << std::hex << picture.pixel(top);
    }
}

// Speech played at a moment marked on screen: the transcript's first line starts where the movie shows
// the mark, after a countdown and after a restart.
class RecordedSpeechTimes : public RecordingOnTheDesktop {
protected:
    struct SpeechSetup {
        QTemporaryDir folder;
        SpokenAudio spoken{folder.path()};
        QString grammar = spoken.grammar({sentence});

        [[nodiscard]] LocalBackend::Options options() const { return {false, {u"--grammar"_s, grammar}}; }
    };
    static inline const QString sentence = u"good morning everyone"_s;

    RecordedSpeechTimes() : RecordedSpeechTimes(std::make_unique<SpeechSetup>()) {}
    explicit RecordedSpeechTimes(std::unique_ptr<SpeechSetup> setup)
        : RecordingOnTheDesktop(setup->options()), speechSetup(std::move(setup))
    {
    }

    void SetUp() override
    {
        RecordingOnTheDesktop::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pattern.display);
        keepRecordingsHere();
        sentenceSamples = speechSetup->spoken.samples(sentence);
        ASSERT_FALSE(sentenceSamples.isEmpty()) << speechSetup->spoken.error().toStdString();
        leadIn = firstLoudAt(sentenceSamples);
        // The sentence goes to the microphone through a stream that is open already, so that it sounds
        // the moment the marker changes rather than once a player has started.
        feeder.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"micfeed"_s, u"--latency-msec=20"_s, u"--raw"_s,
                                  u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s});
        ASSERT_TRUE(feeder.waitForStarted());
        credentials = std::make_unique<Credentials>(client.auth(), Clock::system(), backend.baseUrl(),
                                                    backend.publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, backend.realtimeUrl(), gatewayClock);
        transcriber = std::make_unique<RecordingTranscriber>(*gateway);
    }

    // Records an area holding the marker: after `before`, the marker turns green as the sentence starts
    // playing into the microphone. Gives the movie's time of the first green picture and of the
    // transcript's first line.
    void recordSpeech(RecordingController& subject, std::chrono::milliseconds before, bool restart)
    {
        const QRectF area(560, 660, 200, 160);
        const RecordingTarget target{u"area"_s, AreaSource{leftDisplayID(), area}, u"Area"_s, area, std::nullopt};
        subject.select({u"Area"_s, QString(), QImage(), u"display"_s, target});
        QElapsedTimer wall;
        wall.start();
        record(subject);
        if (restart) {
            keepRunningFor(1500ms);
            subject.restart();
            ASSERT_TRUE(waitUntil([&] { return subject.state().is(Kind::Recording) && subject.hasRecorder(); }, 20s));
        }
        keepRunningFor(before);
        pattern.paintMarker(qRgb(0, 0xc0, 0));
        feeder.write(sentenceSamples);
        keepRunningFor(std::chrono::milliseconds(sentenceSamples.size() / 32) + 700ms);
        stopAndWait(subject);
        recordToStop = wall.elapsed() / 1000.0;
        ASSERT_EQ(recordingLibrary->records().size(), 1);
        ASSERT_TRUE(waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s));
        const QString movie = recordingLibrary->records().constFirst().path;
        const auto probed = probe(movie);
        ASSERT_TRUE(probed);
        movieSeconds = probed->seconds;
        markedAt.reset();
        eachPicture(movie, [&](double seconds, const QImage& picture) {
            if (isNear(picture.pixel(picture.width() / 2, picture.height() / 2), qRgb(0, 0xc0, 0)))
                markedAt = seconds;
            return !markedAt;
        });
        ASSERT_TRUE(markedAt) << "the marker never turned green in the movie";
        const Result<QByteArray> sound = MediaAudioReader::read(movie);
        ASSERT_TRUE(sound.ok());
        speechAt = firstLoudAt(sound.value());
        const Result<QList<TranscriptLine>> lines = runToCompletion(transcriber->transcribe(movie));
        ASSERT_TRUE(lines.ok()) << lines.error().detail.toStdString();
        ASSERT_FALSE(lines.value().isEmpty());
        firstLine = lines.value().constFirst().start;
    }

    [[nodiscard]] std::uint32_t leftDisplayID() const
    {
        for (const ScreenDisplay& display : screen->displays())
            if (display.frame.topLeft() == QPoint(0, 0))
                return display.id;
        return 0;
    }

    void TearDown() override
    {
        feeder.closeWriteChannel();
        if (!feeder.waitForFinished(2000))
            feeder.kill();
        feeder.waitForFinished();
        RecordingOnTheDesktop::TearDown();
    }

    // The sound where the picture marks it, and the transcript's first line there too.
    void expectTheSpeechWhereMarked() const
    {
        std::cout << "marker " << *markedAt << " s, sound " << speechAt << " s, first line " << firstLine
                  << " s, movie " << movieSeconds << " s, Record to Stop " << recordToStop << " s, lead-in " << leadIn
                  << " s\n";
        EXPECT_NEAR(speechAt - leadIn, *markedAt, 0.3) << "the sound is off the picture";
        EXPECT_NEAR(firstLine, *markedAt, 0.5);
    }

    std::unique_ptr<SpeechSetup> speechSetup;
    QByteArray sentenceSamples;  // 16 kHz mono
    QProcess feeder;
    PatternScreen pattern;
    std::unique_ptr<Credentials> credentials;
    ManualClock gatewayClock;
    std::unique_ptr<CredentialsGateway> gateway;
    std::unique_ptr<RecordingTranscriber> transcriber;
    // Seconds to the first 20 ms of 16 kHz mono samples well above silence; -1 for none.
    static double firstLoudAt(const QByteArray& pcm)
    {
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        const qsizetype count = pcm.size() / 2;
        constexpr qsizetype window = 320;
        for (qsizetype start = 0; start + window <= count; start += window) {
            double sum = 0;
            for (qsizetype i = start; i < start + window; ++i)
                sum += double(samples[i]) * samples[i];
            if (std::sqrt(sum / window) > 1000)
                return double(start) / 16000;
        }
        return -1;
    }

    std::optional<double> markedAt;
    double speechAt = -1;
    double leadIn = 0;  // of the sentence's own file
    double firstLine = -1;
    double movieSeconds = 0;
    double recordToStop = 0;
};

TEST_F(RecordedSpeechTimes, TheFirstLineStartsWhereTheSpeechIsInTheMovie)
{
    // The countdown is not recorded: the movie is no longer than the time from Record to Stop less it.
    defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(2));
    controller->reloadPreferences();
    RecordingController& subject = configured();
    recordSpeech(subject, 1500ms, false);
    if (HasFatalFailure())
        return;
    expectTheSpeechWhereMarked();
    EXPECT_LT(movieSeconds, recordToStop - 1.5);
}

TEST_F(RecordedSpeechTimes, AfterARestartTheFirstLineStartsWhereTheSpeechIsInTheMovie)
{
    RecordingController& subject = configured();
    recordSpeech(subject, 2000ms, true);
    if (HasFatalFailure())
        return;
    expectTheSpeechWhereMarked();
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
