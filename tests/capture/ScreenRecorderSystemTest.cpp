/*
 * Records a live X screen and a private sound server through ScreenRecorder, then reads the saved
 * movie back to check its size, length, sound and pixels. TestScreen paints known colours at known
 * places, and the fixtures add a sound server, a tone for the microphone and, for some tests, a
 * small disk that can be filled. Tests run the recorder's coroutines to completion in the order
 * start, pause, resume, stop; each resume opens a new part file that stop later joins. The
 * remaining tests cut a recording short, by a full disk, a closed window, a lost X connection or a
 * refused write, and check what is reported and what survives.
 */
#include "capture/ScreenRecorder.h"

#include "audio/PulseTestSupport.h"
#include "capture/MediaFixtures.h"
#include "capture/ScreenGrabber.h"
#include "foundation/Clock.h"
#include "capture/SoundServerTest.h"
#include "platform/linux/PulseAudioSystem.h"
#include "speech/MediaAudioReader.h"
#include "support/Async.h"
#include "support/SmallDisk.h"
#include "support/TemporaryRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::keepRunning;
using test::powerAt;
using test::waitUntil;

// Compares channel by channel because lossy video coding shifts colours a little. With the default
// tolerance, (230, 20, 10) still counts as pure red, while (210, 0, 0) does not, being 45 away.
bool isNear(QRgb pixel, QRgb expected, int tolerance = 40)
{
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance && std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

// Pixels around a point that are far from the white canvas: the pointer, where it is drawn.
int darkPixelsAround(const QImage& picture, QPoint centre)
{
    int dark = 0;
    // Scans a square of 25 by 25 pixels. Points outside the picture are skipped, so a centre near
    // an edge is allowed.
    for (int y = centre.y() - 12; y <= centre.y() + 12; ++y)
        for (int x = centre.x() - 12; x <= centre.x() + 12; ++x)
            if (picture.valid(x, y) && qGray(picture.pixel(x, y)) < 100)
                ++dark;
    return dark;
}

// Windows on the test's X server, made with their own connection: a white canvas under everything, two
// windows that the recorder treats as ours (red never shared, green kept) and a blue window of another
// program to record alone.
class TestScreen {
public:
    // Windows are raised as they are mapped, so the canvas has to be made first or it would cover
    // the others. Without an X server, display stays null and the fixture's SetUp fails the test.
    TestScreen()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        root = DefaultRootWindow(display);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, root, &attributes);
        size = QSize(attributes.width, attributes.height);
        canvas = make(QRect(QPoint(0, 0), size), 0xffffff);
        red = make({100, 100, 200, 150}, 0xff0000);
        green = make({400, 100, 200, 150}, 0x00ff00);
        blue = make({100, 400, 333, 251}, 0x0000ff);
        // Waits until the server has handled the requests, so the windows exist before the
        // recorder looks for them over its own connection.
        XSync(display, False);
    }
    ~TestScreen()
    {
        // Closing the connection also makes the server destroy the windows made through it.
        if (display)
            XCloseDisplay(display);
    }

    void pointTo(QPoint point)
    {
        // With no source window and the root as destination, the coordinates are absolute
        // positions on the screen.
        XWarpPointer(display, 0, root, 0, 0, 0, 0, point.x(), point.y());
        XSync(display, False);
    }
    void close(Window window)
    {
        XDestroyWindow(display, window);
        XSync(display, False);
    }

    // The callbacks hold this pointer, so the TestScreen must outlive a recorder that uses them.
    // As a fixture member it outlives the recorders, which are local to the test bodies.
    RecordingScreens screens()
    {
        RecordingScreens screens;
        // One display with id 7 covers the whole root at scale 1, so points and pixels are the
        // same numbers in these tests.
        screens.displays = [this] { return QList<RecordingDisplay>{{7, QRect(QPoint(0, 0), size), 1.0}}; };
        screens.ownWindowsExcept = [this](const QList<std::uint32_t>& kept) {
            QList<std::uint64_t> own;
            // Only red and green can be reported as ours. With green in the kept list, the answer
            // is red alone.
            for (const Window window : {red, green})
                if (!kept.contains(std::uint32_t(window)))
                    own.append(window);
            return own;
        };
        return screens;
    }

    Display* display = nullptr;
    Window root = 0;
    QSize size;
    Window canvas = 0;
    Window red = 0;
    Window green = 0;
    Window blue = 0;

private:
    Window make(const QRect& rect, unsigned long colour)
    {
        XSetWindowAttributes attributes{};
        // The server paints the background itself, so the windows show their colour without any
        // drawing or expose handling here.
        attributes.background_pixel = colour;
        attributes.override_redirect = True;  // placed exactly, with or without a window manager
        const Window window = XCreateWindow(display, root, rect.x(), rect.y(), unsigned(rect.width()),
                                            unsigned(rect.height()), 0, CopyFromParent, InputOutput, nullptr,
                                            CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        return window;
    }
};

// Against Xvfb and the private sound server of scripts/test: output "speaker", microphone fed by "micfeed".
class ScreenRecorderSystemTest : public test::SoundServerTest {
protected:
    void SetUp() override
    {
        // Checked before the sound server is awaited. A fatal failure in SetUp keeps the test body
        // from running, so the tests can use the display without a null check.
        ASSERT_TRUE(screen.display) << "no X server: run through scripts/test";
        SoundServerTest::SetUp();
    }

    // Both sound sources are on here; tests that want a silent recording switch them off in the
    // returned copy. Green is listed as kept, which leaves red as the window that must not appear.
    RecordingOptions options(RecordingSource source, bool showsCursor)
    {
        RecordingOptions options;
        options.source = source;
        options.systemAudio = true;
        options.microphone = true;
        options.includedOwnWindows = {std::uint32_t(screen.green)};
        options.showsCursor = showsCursor;
        return options;
    }

    TestScreen screen;
};

// With both window and area false, the whole display is recorded. The code asks for area first
// when it picks the source and for window first when it picks the expected size, so at most one
// may be true.
struct SourceCase {
    const char* name;
    bool window;
    bool area;
    bool showsCursor;
};

// GoogleTest finds this by its name and argument types and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const SourceCase& source, std::ostream* stream) { *stream << source.name; }

class ScreenRecorderSources : public ScreenRecorderSystemTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ScreenRecorderSources, TwoPausesGiveThreePartsJoinedWithSoundAndPicture)
{
    const SourceCase& param = GetParam();
    // Both points lie inside what is recorded. Blue covers x 100 to 432 and y 400 to 650, and
    // (650, 450) is bare canvas inside the area that starts at (80, 80).
    const QPoint pointer = param.window ? QPoint(200, 500) : QPoint(650, 450);
    screen.pointTo(pointer);
    RecordingSource source = DisplaySource{7};
    QPoint origin(0, 0);  // of the recorded picture in the root
    if (param.area) {
        // The fractions are deliberate input for the size check below: 600.5 by 400.5 has to come
        // out as 600 by 400.
        source = AreaSource{7, QRectF(80, 80, 600.5, 400.5)};
        origin = QPoint(80, 80);
    } else if (param.window) {
        source = WindowSource{std::uint32_t(screen.blue)};
        origin = QPoint(100, 400);
    }
    // Stays zero to the end, since pauses and a requested stop are not unexpected.
    int unexpectedStops = 0;
    ScreenRecorder recorder(audio, screen.screens());
    recorder.onUnexpectedStop = [&](const Error&) { ++unexpectedStops; };

    // What was recorded lies between the stretches measured inside the calls and those measured
    // around them: a busy machine makes each call take its time.
    QElapsedTimer around;
    // Started before start() is called and read after pause() returns, so it includes the time
    // both calls take and gives the upper limit.
    around.start();
    const Result<Done> started = test::runToCompletion(recorder.start(options(source, param.showsCursor)));
    ASSERT_TRUE(started.ok()) << started.error().detail.toStdString();
    QElapsedTimer stretch;
    stretch.start();
    // The lower limit adds up only the time between a call that returned and the next call, when
    // capture was surely running.
    double recorded = 0;
    double recordedAtMost = 0;
    EXPECT_TRUE(QFileInfo(recorder.partsFolder()).exists());
    // The parts hold the user's screen, so group and others must have no read permission on their
    // folder.
    EXPECT_EQ(QFileInfo(recorder.partsFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    keepRunning(300ms);  // the sound streams open
    // Starts without waiting, while play() below blocks until its own tone has ended. The two
    // tones therefore overlap in the first part.
    microphonePlayer.start(u"paplay"_s, {u"-d"_s, u"micfeed"_s, tone(660, 0.8)});
    play(player, u"speaker"_s, 440, 0.8);
    recorded += stretch.elapsed() / 1000.0;
    ASSERT_TRUE(test::runToCompletion(recorder.pause()).ok());
    recordedAtMost += around.elapsed() / 1000.0;
    EXPECT_TRUE(test::runToCompletion(recorder.pause()).ok());  // already paused: nothing
    // 1000 Hz sounds only during the pause, so any trace of it in the movie would mean that sound
    // was taken while paused.
    play(player, u"speaker"_s, 1000, 0.6);
    // Only the first round ends in a pause. The second keeps recording until stop(), which gives
    // three parts from two pauses.
    for (int stretchNumber = 0; stretchNumber < 2; ++stretchNumber) {
        // Restarting here leaves the paused time out of the upper limit.
        around.restart();
        ASSERT_TRUE(test::runToCompletion(recorder.resume()).ok());
        stretch.restart();
        keepRunning(800ms);
        recorded += stretch.elapsed() / 1000.0;
        if (stretchNumber == 0) {
            ASSERT_TRUE(test::runToCompletion(recorder.pause()).ok());
            recordedAtMost += around.elapsed() / 1000.0;
            keepRunning(300ms);
        }
    }
    EXPECT_EQ(recorder.parts(), (QStringList{recorder.partsFolder() + u"/part-1.mp4"_s,
                                             recorder.partsFolder() + u"/part-2.mp4"_s,
                                             recorder.partsFolder() + u"/part-3.mp4"_s}));
    const QString movie = folder.filePath(u"movie.mp4"_s);
    const Result<QString> stopped = test::runToCompletion(recorder.stop(movie));
    // Still counting from the last resume, so this adds the third stretch together with the time
    // the stop took.
    recordedAtMost += around.elapsed() / 1000.0;
    ASSERT_TRUE(stopped.ok()) << stopped.error().detail.toStdString();
    EXPECT_EQ(stopped.value(), movie);
    EXPECT_FALSE(QFileInfo::exists(recorder.partsFolder()));
    EXPECT_FALSE(recorder.isCapturing());
    EXPECT_EQ(unexpectedStops, 0);

    const auto probed = test::probe(movie);
    ASSERT_TRUE(probed);
    const auto video = probed->ofType(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].codec, AV_CODEC_ID_H264);
    // Sizes are rounded down to even numbers: the blue window of 333 by 251 is recorded as 332 by
    // 250.
    const QSize expected = param.window ? QSize(332, 250) : param.area ? QSize(600, 400) : screen.size;
    EXPECT_EQ(QSize(video[0].width, video[0].height), expected);
    // If the inner stretches add up to 3.0 seconds and the outer ones to 3.4, a movie between 2.7
    // and 3.7 seconds passes.
    EXPECT_GT(probed->seconds, recorded - 0.3);
    EXPECT_LT(probed->seconds, recordedAtMost + 0.3);
    // System sound and microphone share a single audio track, which is why both tones are looked
    // for in the same samples below.
    ASSERT_EQ(probed->ofType(AVMEDIA_TYPE_AUDIO).size(), 1);

    const Result<QByteArray> sound = MediaAudioReader::read(movie);
    ASSERT_TRUE(sound.ok());
    // Comparing each tone with the power at 1000 Hz needs no absolute level, so the volume of the
    // mix does not matter.
    const double system = powerAt(sound.value(), 440);
    const double microphone = powerAt(sound.value(), 660);
    const double paused = powerAt(sound.value(), 1000);
    EXPECT_GT(system, 20 * paused) << system << " " << paused;
    EXPECT_GT(microphone, 20 * paused) << microphone << " " << paused;

    // Half a second in is still the first part, which runs for more than a second before the first
    // pause.
    const QImage picture = test::pictureAt(movie, 0.5);
    ASSERT_FALSE(picture.isNull());
    // Takes a point on the root and shifts it into the picture. In the area case, root point (200,
    // 175) is picture point (120, 95).
    const auto at = [&](QPoint rootPoint) { return picture.pixel(rootPoint - origin); };
    if (param.window) {
        EXPECT_TRUE(isNear(picture.pixel(40, 40), qRgb(0, 0, 255))) << std::hex << picture.pixel(40, 40);
    } else {
        // The first two points are the centres of red and green. Where red is left out, whatever
        // replaces it must not be red, but its exact colour is not fixed here.
        EXPECT_FALSE(isNear(at({200, 175}), qRgb(255, 0, 0))) << "a never-shared window of ours shows";
        EXPECT_TRUE(isNear(at({500, 175}), qRgb(0, 255, 0))) << "a kept window is missing";
        EXPECT_TRUE(isNear(at({650, 300}), qRgb(255, 255, 255)));
    }
    // In the area case the pointer would be at (570, 370) of a 600 by 400 picture, so the whole
    // searched square lies inside it and has to stay white.
    if (param.showsCursor)
        EXPECT_GT(darkPixelsAround(picture, pointer - origin), 0);
    else
        EXPECT_EQ(darkPixelsAround(picture, pointer - origin), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, ScreenRecorderSources,
                         ::testing::Values(SourceCase{"display", false, false, true},
                                           SourceCase{"area", false, true, false},
                                           SourceCase{"window", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The working folder on a small disk of its own, filled while the recorder writes.
class ScreenRecorderFullDisk : public ScreenRecorderSystemTest {
protected:
    // Records until the current part holds seconds of whole fragments, then notes what the part
    // holds at that moment and fills the disk; returns once the failed write has been reported.
    void recordUntilTheDiskFills(ScreenRecorder& recorder, double seconds, int& unexpectedStops)
    {
        // Numbered by the count of parts and kept in the folder for results, apart from the part
        // that is still being written.
        const QString snapshot = folder.filePath(u"before-%1.mp4"_s.arg(recorder.parts().size()));
        ASSERT_TRUE(waitUntil(
            [&] {
                // The part is still growing, so each poll takes a fresh copy. The one that ends
                // the wait tells how much was written just before the fill.
                QFile::remove(snapshot);
                return test::copyWholeFragments(recorder.parts().last(), snapshot) &&
                       test::playableSeconds(snapshot) >= seconds;
            },
            20s));
        // Adds instead of assigning, because a test may already have counted an earlier part. The
        // total is a member since a function that uses ASSERT has to return void.
        writtenBeforeTheFill += test::playableSeconds(snapshot);
        disk.fill();
        // The counter must still be zero when the disk fills, or this wait would end at once. The
        // pause after it gives a second report time to show up.
        ASSERT_TRUE(waitUntil([&] { return unexpectedStops > 0; }, 20s)) << "the full disk was not reported";
        keepRunning(300ms);
        EXPECT_EQ(unexpectedStops, 1);
    }

    // Built after the base fixture's members, so root exists, and before a test body makes a
    // recorder, so the working folder ends up on this disk.
    test::SmallDisk disk{root.path() + u"/cache"_s, 3 << 20};
    double writtenBeforeTheFill = 0;  // seconds in whole fragments of the parts, before the fill
};

TEST_F(ScreenRecorderFullDisk, ThePartCutOffIsSavedAsAPlayableMovieOfWhatWasWritten)
{
    int unexpectedStops = 0;
    ScreenRecorder recorder(audio, screen.screens());
    recorder.onUnexpectedStop = [&](const Error&) { ++unexpectedStops; };
    ASSERT_TRUE(test::runToCompletion(recorder.start(options(DisplaySource{7}, false))).ok());
    // The tone lasts 4 seconds, longer than the 1.5 seconds awaited below, so the part has
    // microphone sound in it when the disk fills.
    microphonePlayer.start(u"paplay"_s, {u"-d"_s, u"micfeed"_s, tone(660, 4)});
    recordUntilTheDiskFills(recorder, 1.5, unexpectedStops);

    // Onto the same full disk: one part only moves, so it needs no room.
    const QString movie = disk.folder() + u"/Screen Recording.mp4"_s;
    const Result<QString> stopped = test::runToCompletion(recorder.stop(movie));
    ASSERT_TRUE(stopped.ok()) << stopped.error().detail.toStdString();
    EXPECT_FALSE(recorder.isCapturing());
    EXPECT_FALSE(QFileInfo::exists(recorder.partsFolder()));
    // The movie may hold more than the copy did, since fragments can still be written between the
    // copy and the failure, but never less.
    EXPECT_GE(test::playableSeconds(movie), writtenBeforeTheFill);
    const Result<QByteArray> sound = MediaAudioReader::read(movie);
    ASSERT_TRUE(sound.ok()) << sound.error().detail.toStdString();
    // Samples are 16-bit mono, so half the byte count is the number of samples: at a rate of R,
    // 1.5 seconds take 3R bytes.
    EXPECT_GE(double(sound.value().size()) / 2 / MediaAudioReader::sampleRate, writtenBeforeTheFill - 0.1);
    EXPECT_GT(powerAt(sound.value(), 660), 20 * powerAt(sound.value(), 1000)) << "the microphone's sound was kept";
}

TEST_F(ScreenRecorderFullDisk, PartsTheFullDiskCannotJoinStayPlayableAndALaterStopSavesThem)
{
    int unexpectedStops = 0;
    ScreenRecorder recorder(audio, screen.screens());
    recorder.onUnexpectedStop = [&](const Error&) { ++unexpectedStops; };
    ASSERT_TRUE(test::runToCompletion(recorder.start(options(DisplaySource{7}, false))).ok());
    keepRunning(1200ms);
    ASSERT_TRUE(test::runToCompletion(recorder.pause()).ok());
    // The pause has finished this part, so its full length counts. The second part is added by
    // recordUntilTheDiskFills, which looks at the last part only.
    writtenBeforeTheFill += test::playableSeconds(recorder.parts().first());
    ASSERT_TRUE(test::runToCompletion(recorder.resume()).ok());
    recordUntilTheDiskFills(recorder, 1.0, unexpectedStops);

    const QString movie = disk.folder() + u"/Screen Recording.mp4"_s;
    // Two parts have to be joined into a new file, which needs room the disk does not have, unlike
    // the move of a single part.
    const Result<QString> failed = test::runToCompletion(recorder.stop(movie));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().detail.contains(recorder.partsFolder())) << "the error says where the recording is";
    // A failed join must not leave a half-written movie under the user's file name.
    EXPECT_FALSE(QFileInfo::exists(movie));
    ASSERT_EQ(recorder.parts().size(), 2);
    for (const QString& part : recorder.parts())
        EXPECT_GT(test::playableSeconds(part), 0.5) << part.toStdString();

    disk.makeRoom();
    // The same recorder is asked again with the same target. This works only because the failed
    // stop kept its list of parts and their files.
    const Result<QString> saved = test::runToCompletion(recorder.stop(movie));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    EXPECT_GE(test::playableSeconds(movie), writtenBeforeTheFill - 0.05);
    EXPECT_FALSE(QFileInfo::exists(recorder.partsFolder()));
}

TEST_F(ScreenRecorderFullDisk, OnePartIsSavedOntoAnotherFileSystem)
{
    // Without a mount of its own, the small disk shares a file system with the target, and the
    // case under test would not arise.
    if (!disk.isOwnFileSystem())
        GTEST_SKIP() << "mounting needs root";
    ScreenRecorder recorder(audio, screen.screens());
    ASSERT_TRUE(test::runToCompletion(recorder.start(options(DisplaySource{7}, false))).ok());
    keepRunning(1200ms);

    // The working folder is on the small disk, the user's folder is not: a rename cannot cross.
    const QString movie = folder.filePath(u"Screen Recording.mp4"_s);
    const Result<QString> saved = test::runToCompletion(recorder.stop(movie));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    EXPECT_EQ(saved.value(), movie);
    EXPECT_GT(test::playableSeconds(movie), 0.8);
    EXPECT_FALSE(QFileInfo::exists(recorder.partsFolder()));
}

TEST_F(ScreenRecorderSystemTest, TwoStopsAtOnceRunOneAfterTheOtherAndBothGetTheSavedMovie)
{
    ScreenRecorder recorder(audio, screen.screens());
    ASSERT_TRUE(test::runToCompletion(recorder.start(options(DisplaySource{7}, false))).ok());
    keepRunning(600ms);
    const QString movie = folder.filePath(u"movie.mp4"_s);
    // QCoro tasks start running when called, not when awaited, so the second stop is made while
    // the first is still under way.
    QCoro::Task<Result<QString>> first = recorder.stop(movie);
    QCoro::Task<Result<QString>> second = recorder.stop(folder.filePath(u"other.mp4"_s));
    const Result<QString> one = test::runToCompletion(std::move(first));
    const Result<QString> two = test::runToCompletion(std::move(second));
    ASSERT_TRUE(one.ok()) << one.error().detail.toStdString();
    ASSERT_TRUE(two.ok()) << two.error().detail.toStdString();
    EXPECT_EQ(one.value(), movie);
    // The later call gets the path the first one saved to. Its own target is ignored, and no file
    // appears there.
    EXPECT_EQ(two.value(), movie);
    EXPECT_GT(test::playableSeconds(movie), 0.3);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"other.mp4"_s)));
}

TEST_F(ScreenRecorderSystemTest, AFailedJoinEndsCaptureAndKeepsTheParts)
{
    ScreenRecorder recorder(audio, screen.screens());
    // Refuses a write that would end at byte 2000 or beyond: 100 bytes at 1800 pass, 200 bytes at
    // 1800 do not. The join thus fails early, without a full disk.
    recorder.joinWriteGate = [](std::int64_t position, std::int64_t size) { return position + size < 2000; };
    ASSERT_TRUE(test::runToCompletion(recorder.start(options(DisplaySource{7}, false))).ok());
    keepRunning(400ms);
    // Pausing and resuming makes a second part, so that stop() has something to join and reaches
    // the gate.
    ASSERT_TRUE(test::runToCompletion(recorder.pause()).ok());
    ASSERT_TRUE(test::runToCompletion(recorder.resume()).ok());
    keepRunning(400ms);

    const QString movie = folder.filePath(u"movie.mp4"_s);
    EXPECT_FALSE(test::runToCompletion(recorder.stop(movie)).ok());
    // A failed join still ends capture, so the recorder is not left running after stop() returned
    // an error.
    EXPECT_FALSE(recorder.isCapturing());
    EXPECT_FALSE(QFileInfo::exists(movie));
    for (const QString& part : recorder.parts())
        EXPECT_TRUE(test::probe(part)) << part.toStdString();
    EXPECT_EQ(recorder.parts().size(), 2);
}

TEST_F(ScreenRecorderSystemTest, TheRecordedWindowClosingIsReportedOnceAndTheStopSavesWhatWasRecorded)
{
    int unexpectedStops = 0;
    Error reported;
    ScreenRecorder recorder(audio, screen.screens());
    recorder.onUnexpectedStop = [&](const Error& error) {
        ++unexpectedStops;
        reported = error;
    };
    RecordingOptions windowOnly = options(WindowSource{std::uint32_t(screen.blue)}, false);
    // Without sound sources, the blue window is the only thing being recorded.
    windowOnly.systemAudio = windowOnly.microphone = false;
    ASSERT_TRUE(test::runToCompletion(recorder.start(windowOnly)).ok());
    keepRunning(600ms);
    screen.close(screen.blue);
    ASSERT_TRUE(waitUntil([&] { return unexpectedStops > 0; }, 20s));
    // The counter is checked only after this extra time, so a repeated report would be caught.
    keepRunning(300ms);
    EXPECT_EQ(unexpectedStops, 1);
    // The same code that start() gives for a window that does not exist.
    EXPECT_EQ(reported.serviceCode, u"windowNotShareable"_s);

    const QString movie = folder.filePath(u"movie.mp4"_s);
    const Result<QString> stopped = test::runToCompletion(recorder.stop(movie));
    ASSERT_TRUE(stopped.ok()) << stopped.error().detail.toStdString();
    const auto probed = test::probe(movie);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(recorder.partsFolder()));
}

TEST_F(ScreenRecorderSystemTest, ALostXConnectionIsReportedOnceAndTheStopSavesWhatWasRecorded)
{
    // An X server of this test's own, killed while recording.
    QTemporaryDir scratch;
    // Xvfb picks a free display number itself and writes it into this pipe, so the test cannot
    // clash with a server already running.
    int pipe[2] = {};
    ASSERT_EQ(::pipe(pipe), 0);
    QProcess server;
    server.setProgram(u"Xvfb"_s);
    server.setArguments({u"-displayfd"_s, QString::number(pipe[1]), u"-screen"_s, u"0"_s, u"640x480x24"_s,
                         u"-nolisten"_s, u"tcp"_s});
    // Runs in the child before Xvfb is executed and clears the close-on-exec flag, so that the
    // descriptor named in the arguments is still open there.
    server.setChildProcessModifier([fd = pipe[1]] { fcntl(fd, F_SETFD, 0); });
    server.start();
    ::close(pipe[1]);
    char number[16] = {};
    // Blocks until the server reports its number. The parent has closed its own write end, so a
    // server that dies early gives a length of 0 here instead of an endless wait.
    const ssize_t length = ::read(pipe[0], number, sizeof number - 1);
    ::close(pipe[0]);
    ASSERT_GT(length, 0);
    const QByteArray previous = qgetenv("DISPLAY");
    // The number arrives with a line break, which trimmed() removes: "5" and a newline become
    // ":5".
    qputenv("DISPLAY", ":" + QByteArray(number, int(length)).trimmed());

    int unexpectedStops = 0;
    {
        RecordingScreens screens;
        // Has to match the 640x480 screen given to Xvfb above.
        screens.displays = [] { return QList<RecordingDisplay>{{7, QRect(0, 0, 640, 480), 1.0}}; };
        ScreenRecorder recorder(audio, screens);
        recorder.onUnexpectedStop = [&](const Error&) { ++unexpectedStops; };
        RecordingOptions display = options(DisplaySource{7}, true);
        display.systemAudio = display.microphone = false;
        const Result<Done> started = test::runToCompletion(recorder.start(display));
        // Restored as soon as start() has returned, and before the check, so a failed start does
        // not leave later tests pointing at this server.
        qputenv("DISPLAY", previous);
        ASSERT_TRUE(started.ok()) << started.error().detail.toStdString();
        keepRunning(600ms);
        // Killed without a chance to shut down, so the recorder sees its connection break in the
        // middle of recording.
        server.kill();
        server.waitForFinished();
        ASSERT_TRUE(waitUntil([&] { return unexpectedStops > 0; }, 20s));
        keepRunning(300ms);
        EXPECT_EQ(unexpectedStops, 1);

        const QString movie = folder.filePath(u"movie.mp4"_s);
        const Result<QString> stopped = test::runToCompletion(recorder.stop(movie));
        ASSERT_TRUE(stopped.ok()) << stopped.error().detail.toStdString();
        EXPECT_FALSE(recorder.isCapturing());
        const auto probed = test::probe(movie);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
    }
}

TEST_F(ScreenRecorderSystemTest, DiscardEndsCaptureAndLeavesNothing)
{
    ScreenRecorder recorder(audio, screen.screens());
    ASSERT_TRUE(test::runToCompletion(recorder.start(options(DisplaySource{7}, true))).ok());
    keepRunning(300ms);
    // Unlike stop(), this takes no target and saves no movie; the parts go away together with
    // their folder.
    test::runToCompletion(recorder.discard());
    EXPECT_FALSE(recorder.isCapturing());
    EXPECT_FALSE(QFileInfo::exists(recorder.partsFolder()));
}

TEST_F(ScreenRecorderSystemTest, AGrabberAskedToStopEndsItsThreadWhileItLives)
{
    ScreenGrabber::Target target;
    target.region = QRect(0, 0, 64, 64);
    target.outputSize = QSize(64, 64);
    // Counted on the grabber's thread and read on this one, hence atomic. Declared before the
    // grabber, so it is still there while the grabber is being destroyed.
    std::atomic<int> frames{0};
    ScreenGrabber::Callbacks callbacks;
    callbacks.onFrame = [&frames](media::Frame, std::uint64_t) { ++frames; };
    Result<std::unique_ptr<ScreenGrabber>> started = ScreenGrabber::start(target, Clock::system(), std::move(callbacks));
    ASSERT_TRUE(started.ok());
    const std::unique_ptr<ScreenGrabber> grabber = std::move(started).value();
    // Waits for a first frame, so the stop below meets a thread that is really grabbing.
    ASSERT_TRUE(waitUntil([&] { return frames.load() > 0; }));
    // Only asks; the thread ends on its own later. The grabber object stays alive, so it is not
    // its destructor that ends the thread.
    grabber->requestStop();
    ASSERT_TRUE(waitUntil([&] { return !grabber->isRunning(); }));
    // Read after the thread has ended, so from here on the count must not change.
    const int taken = frames.load();
    keepRunning(200ms);
    EXPECT_EQ(frames.load(), taken);
}

TEST_F(ScreenRecorderSystemTest, AMissingDisplayOrWindowFailsTheStart)
{
    ScreenRecorder noDisplay(audio, screen.screens());
    // The test screen lists display 7 only.
    const Result<Done> display = test::runToCompletion(noDisplay.start(options(DisplaySource{99}, false)));
    ASSERT_FALSE(display.ok());
    EXPECT_EQ(display.error().serviceCode, u"displayNotFound"_s);

    ScreenRecorder noWindow(audio, screen.screens());
    // X resource ids keep their top three bits zero, so this number cannot belong to a window.
    const Result<Done> window = test::runToCompletion(noWindow.start(options(WindowSource{0x7fffffff}, false)));
    ASSERT_FALSE(window.ok());
    EXPECT_EQ(window.error().serviceCode, u"windowNotShareable"_s);
    EXPECT_FALSE(noWindow.isCapturing());
}

}  // namespace
}  // namespace corvane
