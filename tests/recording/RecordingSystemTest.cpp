// Recordings from the recording controller through the coordinator into the media library and the
// account: real recorders on a desktop of its own (Xvfb with two monitors and openbox), the private
// sound server of scripts/test, the video compressor, and the real sync engine against the local backend.
#include "RecordingDesktopFixture.h"

#include "capture/MediaFixtures.h"
#include "capture/SplitDesktop.h"
#include "speech/MediaAudioReader.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>

extern "C" {
#include <libavutil/avutil.h>
}

#include <gtest/gtest.h>

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace corvane::test {
namespace {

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

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
