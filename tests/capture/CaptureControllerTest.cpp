/*
 * Runs CaptureController against the fixture's displays, windows, clock and stored defaults, and
 * checks what a capture leaves behind: feedback, clipboard entries, saved files and shutter
 * sounds. A capture is driven in one of two ways. runToCompletion() sees a request through to its
 * end, while captureArea(), captureScreen() and captureWindow() only start one, so that the test
 * can act on the overlay and then wait for busy() to turn false. Tests that capture more than once
 * call reset() in between and fetch the controller anew, because the expected counts are per
 * capture.
 */
#include "capture/CaptureFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

namespace corvane::test {
namespace {

// One combination of the two switches with a place that can or cannot be written, and the whole
// feedback it must give.
struct DeliveryCase {
    const char* name;
    bool copies;
    bool saves;
    bool writable;
    QString feedback;
};

class Delivery : public CaptureFixture {};

TEST_F(Delivery, FeedbackFollowsTheSwitchesAndTheWrite)
{
    const QString blocker = dir.filePath(u"blocker"_s);
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A file is written in every row; the folder switch only picks the place, the chosen folder or
    // the library. The feedback names the copy first and mentions the file when it went to the
    // chosen folder or failed. So copying with a good library write says just "Copied to
    // clipboard", while a failed write never hides that the copy worked.
    const DeliveryCase cases[] = {
        {"copy to library", true, false, true, u"Copied to clipboard"_s},
        {"copy, library unwritable", true, false, false, u"Copied. Couldn't save the screenshot"_s},
        {"copy and folder", true, true, true, u"Copied and saved to Shots"_s},
        {"copy, folder unwritable", true, true, false, u"Copied. Couldn't save to Shots"_s},
        {"library", false, false, true, u"Saved to your account"_s},
        {"library unwritable", false, false, false, u"Couldn't save the screenshot"_s},
        {"folder", false, true, true, u"Saved to Shots"_s},
        {"folder unwritable", false, true, false, u"Couldn't save to Shots"_s},
    };
    for (const DeliveryCase& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir place;
        // Tests run as root: only a path below a regular file can't be written.
        const QString folder = row.writable ? place.filePath(u"Shots"_s) : blocker + u"/Shots"_s;
        // The only window in the list, so the saved shot is expected to carry its application's
        // name, "Editor".
        source.windowList = {{1, 4242, 0, std::nullopt, QRectF(0, 0, 100, 100), u"Editor"_s, u"notes"_s}};
        defaults.set(u"capture.copy"_s, row.copies);
        defaults.set(u"capture.download"_s, row.saves);
        defaults.set(u"capture.folder"_s, folder);
        // All rows share one fixture. Without this the shutter count and the saved list, both
        // expected to hold one entry, would add up from row to row.
        reset();
        libraryFolder = row.writable ? place.filePath(u"library"_s) : blocker + u"/library"_s;
        CaptureController& subject = controller();
        runToCompletion(subject.screen());
        EXPECT_EQ(feedback, QStringList{row.feedback});
        EXPECT_EQ(clipboard.size(), row.copies ? 1 : 0);
        // The shutter sounds once in each row, also when the write fails: it belongs to the
        // capture and not to the saving.
        EXPECT_EQ(shutters, 1);
        if (row.writable) {
            ASSERT_EQ(saved.size(), 1);
            EXPECT_EQ(saved.first().second, std::optional<QString>(u"Editor"_s));
            const QString expectedFolder = row.saves ? folder : libraryFolder;
            EXPECT_EQ(QFileInfo(saved.first().first).absolutePath(), QDir(expectedFolder).absolutePath());
            QImageReader reader(saved.first().first);
            EXPECT_EQ(reader.size(), QSize(400, 300));
        } else {
            EXPECT_TRUE(saved.isEmpty()) << "saved reported for a failed write";
        }
        EXPECT_FALSE(subject.busy());
    }
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST_F(Delivery, AFailedEncodingAfterTheShutterSaysSoAndSavesNothing)
{
    // The picture is taken but cannot be encoded. The shutter has sounded by then, yet neither
    // clipboard nor folder gets anything, and the one message speaks of the capture, not of
    // copying or saving.
    failEncoding = true;
    runToCompletion(controller().screen());
    EXPECT_EQ(shutters, 1);
    EXPECT_EQ(feedback, QStringList{u"Couldn't capture the screen"_s});
    EXPECT_TRUE(clipboard.isEmpty());
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(QDir(libraryFolder).isEmpty());
}

TEST_F(Delivery, TheFileRecordsPointsThroughItsResolution)
{
    // A 2× display: 400 × 300 points are 800 × 600 pixels, 144 dpi.
    source.displayList = {{7, u"A"_s, QRect(0, 0, 400, 300), 2.0, true}};
    runToCompletion(controller().screen());
    ASSERT_EQ(saved.size(), 1);
    const QImage image(saved.first().first);
    EXPECT_EQ(image.size(), QSize(800, 600));
    // Image files hold resolution as whole dots per metre. 144 dpi is 5669.3 of them, so 5669
    // reads back as about 143.99 and needs the tolerance.
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 144.0, 0.5);
    // value(0) gives empty data when nothing was copied, so the size check fails cleanly instead
    // of reading outside the list.
    EXPECT_EQ(QImage::fromData(clipboard.value(0)).size(), QSize(800, 600));
    // TIFF goes along where the image plugins can write it.
    EXPECT_EQ(clipboardFormats.contains(u"image/tiff"_s), QImageWriter::supportedImageFormats().contains("tiff"));
}

TEST_F(Delivery, WithoutScreenAccessNothingIsShownOrPlayed)
{
    source.available = false;
    runToCompletion(controller().area());
    EXPECT_EQ(feedback, QStringList{u"Allow Screen Recording in Settings to capture"_s});
    EXPECT_EQ(shutters, 0);
    // Access is checked before the overlay is built: a refused area capture leaves no panels
    // behind and does not stay busy.
    EXPECT_TRUE(controller().selection().panels().isEmpty());
    EXPECT_FALSE(controller().busy());
}

class Guards : public CaptureFixture {};

TEST_F(Guards, ASecondRequestWhileTheOverlayWaitsReturnsAtOnce)
{
    CaptureController& subject = controller();
    // Only started, not waited for: the capture stays open until someone selects an area or
    // cancels.
    subject.captureArea();
    ASSERT_TRUE(subject.isPicking());
    ASSERT_TRUE(subject.busy());
    const int overlays = int(subject.selection().panels().size());
    runToCompletion(subject.window());  // returns although the selection still waits
    runToCompletion(subject.area());
    // Neither later request may disturb the first: its selection is still active, no window picker
    // opened beside it, and the number of panels is the same.
    EXPECT_TRUE(subject.selection().isActive());
    EXPECT_FALSE(subject.picker().isActive());
    EXPECT_EQ(int(subject.selection().panels().size()), overlays);

    subject.cancelPicking();
    // Gives the cancelled capture a turn of the event loop to end in before busy() is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(subject.isPicking());
    EXPECT_FALSE(subject.busy());
    EXPECT_TRUE(feedback.isEmpty());
    EXPECT_EQ(shutters, 0);
}

TEST_F(Guards, OneScreenIsTakenAtOnceTwoAskWhichAndWaitAfterTheClick)
{
    runToCompletion(controller().screen());
    EXPECT_EQ(saved.size(), 1);
    ASSERT_EQ(source.displayGrabs.size(), 1);
    EXPECT_EQ(source.displayGrabs.first().displayID, 7u);

    reset();
    source.displayGrabs.clear();
    // Placed to the right of the first display, covering x from 400 to 700 and y from 0 to 200.
    source.displayList.append({9, u"B"_s, QRect(400, 0, 300, 200), 1.0, false});
    CaptureController& subject = controller();
    subject.captureScreen();
    ASSERT_TRUE(subject.picker().isActive());
    EXPECT_EQ(subject.picker().kind(), TargetPicker::Kind::Screen);
    // Inside display 9, so hit() finds that one and not the first.
    source.pointerAt = QPoint(500, 50);
    subject.picker().finish(subject.picker().hit());
    // The overlay grabbed its stills; the capture itself waits for the clock.
    const qsizetype stills = source.displayGrabs.size();
    EXPECT_TRUE(subject.busy());
    // The grab comes 50 ms after the click: at 49 ms the count is unchanged, one more millisecond
    // adds exactly one.
    clock.advance(std::chrono::milliseconds(49));
    EXPECT_EQ(source.displayGrabs.size(), stills);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(source.displayGrabs.size(), stills + 1);
    EXPECT_EQ(source.displayGrabs.last().displayID, 9u);
    // The pixels count from the display's own corner, so they start at 0, 0 although the display
    // lies at x = 400.
    EXPECT_EQ(source.displayGrabs.last().pixels, QRect(0, 0, 300, 200));
    // The manual clock covers only the delay. What follows the grab ends through the event loop in
    // real time, hence a wait with a limit of 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !subject.busy(); }, 10000));
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(Guards, StoredValuesOfTheWrongKindReadAsTheDefaults)
{
    // Both strings say the opposite of the default, which is to copy and not to save. They must
    // not be converted: QVariant would turn "yes" into true and switch saving on.
    defaults.set(u"capture.copy"_s, u"no"_s);
    defaults.set(u"capture.download"_s, u"yes"_s);
    CaptureController& subject = controller();
    EXPECT_TRUE(subject.copiesToClipboard());
    EXPECT_FALSE(subject.savesToFile());

    QSignalSpy copies(&subject, &CaptureController::copiesToClipboardChanged);
    const QString folder = subject.folder();
    defaults.set(u"capture.copy"_s, false);
    defaults.set(u"capture.folder"_s, dir.filePath(u"elsewhere"_s));
    subject.reloadPreferences();
    subject.reloadPreferences();
    EXPECT_FALSE(subject.copiesToClipboard());
    // Two reloads, one signal: the second finds the value already false and must stay silent.
    EXPECT_EQ(copies.count(), 1);
    EXPECT_EQ(subject.folder(), folder);  // only chosen, never reloaded

    subject.setFolder(dir.filePath(u"chosen"_s));
    // Choosing a folder also switches saving on and stores a real boolean in place of the "yes"
    // from above.
    EXPECT_TRUE(subject.savesToFile());
    EXPECT_EQ(defaults.value(u"capture.download"_s), std::optional<QVariant>(true));
}

TEST_F(Guards, AWindowCaptureNamesTheWindowsOwnerFromTheList)
{
    source.windowList = {{55, 4242, 0, std::nullopt, QRectF(10, 10, 100.3, 80), u"Editor"_s, u"notes"_s}};
    CaptureController& subject = controller();
    subject.captureWindow();
    ASSERT_TRUE(subject.picker().isActive());
    source.pointerAt = QPoint(50, 50);
    subject.picker().finish(subject.picker().hit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !subject.busy(); }, 10000));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().second, std::optional<QString>(u"Editor"_s));

    reset();
    source.windowList.clear();  // gone before the image was made
    CaptureController& again = controller();
    again.captureWindow();
    // With the list empty, hit() would have no window to find, so the pick of window 55 is put
    // together by hand, as if the window had closed right after the click.
    again.picker().finish(TargetPicker::Picked{TargetPicker::Kind::Window, 55, {}, {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again.busy(); }, 10000));
    EXPECT_EQ(feedback, QStringList{u"Couldn't capture the window"_s});
    EXPECT_EQ(shutters, 0);
}

TEST_F(Guards, AClickOnOurOwnWindowSaysWhyNothingIsCapturedUnlessAWindowBehindItIsPicked)
{
    const auto own = std::int32_t(getpid());
    // Listed as a normal window, or on layer 1 as the frameless main window is (an override type first).
    source.windowList = {{71, own, 0, std::nullopt, QRectF(0, 0, 400, 300), u"Corvane"_s, u"Corvane"_s},
                         {72, own, 1, std::nullopt, QRectF(900, 0, 300, 200), u"Corvane"_s, u"Corvane"_s},
                         {55, 4242, 0, std::nullopt, QRectF(200, 100, 400, 300), u"Editor"_s, u"notes"_s}};
    const QString why = u"Corvane's own windows can't be picked. Capture an area or the screen instead"_s;
    struct Click {
        QPoint at;
        bool saysWhy;
        qsizetype saved;
    };
    // Window 71 covers 0 to 400 by 0 to 300, the editor 200 to 600 by 100 to 400. The point (300,
    // 200) lies in both, and the editor is taken although it comes later in the list; (50, 50)
    // lies in ours alone, and (700, 500) in none.
    const QList<Click> clicks{
        {{50, 50}, true, 0},
        {{1000, 100}, true, 0},  // the main window as a utility window
        {{300, 200}, false, 1},  // the editor behind our window, as the list goes
        {{700, 500}, false, 0},  // the empty desktop: like a cancel, without a word
    };
    // Kept apart because each round puts the picker's panels into the source's list; starting from
    // this copy keeps those of earlier rounds out.
    const QList<ScreenWindow> listed = source.windowList;
    for (const Click& click : clicks) {
        reset();
        CaptureController& subject = controller();
        subject.captureWindow();
        ASSERT_TRUE(subject.picker().isActive());
        // The picker's own overlays lie over everything, in front: they are not what was clicked.
        source.windowList = listed;
        for (const QWidget* panel : subject.picker().panels())
            source.windowList.prepend({std::uint32_t(panel->winId()), own, 1, std::nullopt,
                                       QRectF(panel->geometry()), u"Corvane"_s, QString()});
        // Makes sure that at least one panel went in, otherwise the round would prove nothing
        // about overlays.
        ASSERT_GT(source.windowList.size(), listed.size());
        source.pointerAt = click.at;
        subject.picker().click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !subject.busy(); }, 10000));
        EXPECT_EQ(feedback.contains(why), click.saysWhy) << click.at.x();
        EXPECT_EQ(saved.size(), click.saved) << click.at.x();
        // A capture that succeeds has feedback of its own, so the exact count holds only for
        // clicks that save nothing: one message with the reason, or none.
        if (click.saved == 0)
            EXPECT_EQ(feedback.size(), click.saysWhy ? 1 : 0) << click.at.x();
    }
}

// What a screen or area shot is named after: the application in front when it was asked for, ours as well.
TEST_F(Guards, AShotIsNamedAfterTheApplicationInFrontOursIncluded)
{
    const QString ownName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(u"Corvane"_s);
    // The display name is shared by the whole process. The guard puts it back even when an ASSERT
    // leaves the test early.
    const auto restore = qScopeGuard([&] { QGuiApplication::setApplicationDisplayName(ownName); });
    const auto own = std::int32_t(getpid());
    // Front to back: a pill of ours, our main window, a terminal, an editor.
    const QList<ScreenWindow> listed{{80, own, 1, std::nullopt, QRectF(0, 0, 40, 20), u"Corvane"_s, QString()},
                                     {71, own, 1, std::nullopt, QRectF(0, 0, 300, 200), u"Corvane"_s, u"Corvane"_s},
                                     {55, 4242, 0, std::nullopt, QRectF(50, 50, 300, 200), u"XTerm"_s, u"sh"_s},
                                     {56, 4343, 0, std::nullopt, QRectF(90, 90, 300, 200), QString(), u"notes"_s}};
    // A front window found in the list decides by itself: 71 gives our name, and 56 without a
    // class gives none rather than the next window's. With no front window, or with 99 which is
    // not listed, the list is walked from the front past our 80 and 71 to 55, XTerm.
    const struct {
        const char* name;
        std::optional<std::uint32_t> front;
        std::optional<QString> app;
    } cases[] = {
        {"our main window in front", 71, u"Corvane"_s},
        {"the terminal in front, under our window", 55, u"XTerm"_s},
        {"a window without a class in front", 56, std::nullopt},
        // Without a window in front, the list tells: our windows above the others are not what one works in.
        {"nothing in front", std::nullopt, u"XTerm"_s},
        {"a window in front that the list does not hold", 99, u"XTerm"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Both kinds of shot must follow the same naming, so each row runs once for the screen and
        // once for an area.
        for (const bool area : {false, true}) {
            reset();
            source.windowList = listed;
            source.front = row.front;
            CaptureController& subject = controller();
            if (area) {
                subject.captureArea();
                ASSERT_TRUE(subject.selection().isActive());
                // Named when asked for: the overlay in front since changes nothing.
                source.front = 80;
                // Stands in for dragging an area on display 7. Were the name read only now, window
                // 80 would make it "Corvane" and four of the five rows would fail.
                subject.selection().finish(AreaSelection::Selection{7, QRect(10, 10, 100, 80)});
            } else {
                subject.captureScreen();
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return !subject.busy(); }, 10000));
            ASSERT_EQ(saved.size(), 1);
            // A missing name becomes "(none)" on both sides, so two missing names compare equal
            // and a mismatch prints readable text.
            EXPECT_EQ(saved.first().second.value_or(u"(none)"_s), row.app.value_or(u"(none)"_s)) << (area ? "area" : "screen");
        }
    }
}

}  // namespace
}  // namespace corvane::test
