// What the screenshot and recording engines hand the coordinator, filed in real media libraries over a
// fake sync engine; compression, dialogs and engines are fakes the test drives.
#include "backend/LinkCopy.h"
#include "invocation/CaptureEngine.h"
#include "invocation/CoordinatorFixture.h"
#include "invocation/RecordingEngine.h"
#include "library/MediaLibrary.h"
#include "support/FakeWorkspace.h"
#include "ui/CopyLink.h"

#include <QClipboard>
#include <QGuiApplication>

#include <deque>

namespace corvane::test {
namespace {

// A screenshot engine whose captures end when the test says; it hands over what the test saves.
class ScriptedCapture final : public CaptureEngine {
public:
    Feedback feedback;
    Saved saved;
    QString captureFolder = u"/nowhere"_s;
    bool saves = false;
    int areas = 0;
    std::deque<OneShot<bool>> pendingAreas;

    void setOnFeedback(Feedback f) override { feedback = std::move(f); }
    void setOnSaved(Saved s) override { saved = std::move(s); }
    void reloadPreferences() override {}
    QString folder() const override { return captureFolder; }
    bool savesToFile() const override { return saves; }
    // Drops the task on purpose: a QCoro task starts running when it is called, so the count and
    // the queue entry are there on return and the coroutine waits on by itself.
    void captureArea() override { (void)area(); }
    void captureScreen() override {}
    void captureWindow() override {}
    // Counts the request, queues a copy of the one-shot and suspends on its own copy. Both copies
    // stand for the same signal, so endArea can wake this coroutine from the queued one. The area
    // ends the same way whether or not a picture was taken; a test that wants one calls saved
    // before endArea.
    QCoro::Task<> area() override
    {
        ++areas;
        OneShot<bool> done;
        pendingAreas.push_back(done);
        co_await done.wait();
    }
    // Picking is derived from the queue, so it holds from the call of area until the last waiting
    // area is ended.
    bool isPicking() const override { return !pendingAreas.empty(); }
    void cancelPicking() override { endArea(); }
    void endArea()
    {
        if (pendingAreas.empty())
            return;
        OneShot<bool> done = pendingAreas.front();
        // Popped before the signal is set, so that whatever runs when the waiter wakes already
        // finds this area gone from the queue and isPicking up to date.
        pendingAreas.pop_front();
        done.set(true);
    }
};

// A recording engine that only keeps what the coordinator installs and answers as the test sets.
class ScriptedRecorder final : public RecordingEngine {
public:
    Feedback feedback;
    Saved saved;
    std::function<void()> closed;
    std::function<void()> wishChanged;
    QString recordingFolder;
    // On by default, so a saved recording asks for a link unless the test turns this off before
    // saving.
    bool copies = true;
    bool saves = false;
    bool idle = true;
    bool wishes = false;
    QStringList log;

    void setOnFeedback(Feedback f) override { feedback = std::move(f); }
    void setOnSaved(Saved s) override { saved = std::move(s); }
    void setOnClosedWithoutSaving(std::function<void()> c) override { closed = std::move(c); }
    void setOnEscapeWishChanged(std::function<void()> c) override { wishChanged = std::move(c); }
    void reloadPreferences() override {}
    void watchCameras() override { log << u"watchCameras"_s; }
    QString folder() const override { return recordingFolder; }
    bool copiesToClipboard() const override { return copies; }
    bool savesToFile() const override { return saves; }
    bool isIdle() const override { return idle; }
    void toggle() override
    {
        log << u"toggle"_s;
        // Nothing in this class sets idle back. After a toggle the recorder counts as busy until
        // the test writes idle = true itself.
        idle = false;
    }
    bool wantsEscape() const override { return wishes; }
    void escape() override {}
    void saveBeforeQuit() override { log << u"saveBeforeQuit"_s; }
};

// Puts the scripted engines and two real libraries under a coordinator. A test calls started(),
// then plays the engine by calling capture.saved or recorder.saved with a file it has just
// written, and reads the result from the libraries, the toast, the clipboard and the fake sync.
class MediaRouting : public CoordinatorFixture {
protected:
    MediaRouting()
    {
        captureEngine = &capture;
        recordingEngine = &recorder;
        userFolder = root.path() + u"/Movies"_s;
        QDir().mkpath(userFolder);
        recorder.recordingFolder = userFolder;
        // Only stored here. The libraries are still null at this point and are made in SetUp, so
        // their pointers have to be fetched when the function runs, not when it is installed.
        configureEnvironment = [this](InvocationEnvironment& environment) {
            environment.recordings = recordings.get();
            environment.screenshots = screenshots.get();
            environment.compress = [this](QString source, QString destination) {
                return compress(std::move(source), std::move(destination));
            };
            environment.chooseUpload = [this](UploadKind kind) {
                uploadDialogs << kind;
                // An empty optional, the state before a test sets one, stands for a dialog the
                // user cancelled.
                return chosenUpload;
            };
        };
    }

    void SetUp() override
    {
        CoordinatorFixture::SetUp();
        MediaLibraryServices services{defaults, workspace, clock, sync};
        // Both libraries are built over the same defaults, workspace, clock and fake sync, so
        // advancing the one clock or holding links affects recordings and screenshots alike.
        recordings = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        screenshots = std::make_unique<MediaLibrary>(MediaKind::Screenshot, services);
    }

    void TearDown() override
    {
        // Cleared before the loop, because a resumed task that compresses again would otherwise
        // queue a new gate behind the one just released.
        holdCompression = false;
        while (!heldCompressions.empty())
            releaseCompression();
        while (!capture.pendingAreas.empty())
            capture.endArea();
        // The engines and libraries are members of this class and are destroyed before those of
        // the base fixture. The coordinator holds pointers to them, so it has to go while they
        // still exist.
        destroyCoordinator();
    }

    // Writes a real file, making its folder when needed, and returns the path. An existing file of
    // that name is replaced. The stream closes on return, so the bytes are on disk before the
    // caller hands the path on.
    QString file(const QString& folder, const QString& name, const QByteArray& bytes = "bytes")
    {
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        QFile out(path);
        // An expectation and not an assertion, since gtest's fatal assertions only work in
        // functions that return void.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // Stands in for the encoder. The paths are taken by value because the coroutine may be
    // suspended at the gate long after the caller's strings are gone.
    QCoro::Task<Result<Done>> compress(QString source, QString destination)
    {
        // Logged before the gate, so a test can check what was asked for while the compression is
        // still held.
        compressions << QFileInfo(source).fileName() + u" -> "_s + QFileInfo(destination).fileName();
        if (holdCompression) {
            OneShot<bool> gate;
            heldCompressions.push_back(gate);
            co_await gate.wait();
        }
        // Read after the wait: a test may still change the outcome of a held compression until it
        // releases it.
        if (failCompression)
            co_return Error{ErrorCode::Storage, u"encoder refused"_s};
        // Equal paths mean compressing in place, which succeeds without touching the file.
        // Otherwise the source is copied, and as QFile::copy does not overwrite, a destination
        // that already exists comes back as a storage error.
        if (source != destination && !QFile::copy(source, destination))
            co_return Error{ErrorCode::Storage, u"copy failed"_s};
        co_return Done{};
    }
    // Lets the oldest held compression go on, then gives the event loop a turn for the work that
    // follows it. Does nothing when none is held.
    void releaseCompression()
    {
        if (heldCompressions.empty())
            return;
        OneShot<bool> gate = heldCompressions.front();
        heldCompressions.pop_front();
        gate.set(true);
        QCoreApplication::processEvents();
    }

    // Lets the link tasks' turns of the event loop run.
    void settle()
    {
        // One pass may only queue the next step of a task, so several are run before the test
        // looks at the outcome.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // How long the toast showing now stays: the first whole 100 ms step at which it is gone.
    std::chrono::milliseconds toastLifetime()
    {
        // Works by moving the test's clock until the toast is gone, so it uses the toast up: check
        // the text first. A 2500 ms toast is gone after 25 steps. With no toast showing the result
        // is zero.
        std::chrono::milliseconds shown{0};
        // The limit ends the loop for a toast that never leaves; the result is then 10 s, which
        // fails the comparison instead of hanging the test.
        while (!toastText().isEmpty() && shown < 10s) {
            advance(100ms);
            shown += 100ms;
        }
        return shown;
    }

    // The first record is the newest. The list must not be empty, so tests file something or
    // assert the size beforehand. The result refers into the library, so copy what has to survive
    // the next change.
    [[nodiscard]] const MediaRecord& newest(const MediaLibrary& library) { return library.records().constFirst(); }

    FakeWorkspace workspace;
    ScriptedCapture capture;
    ScriptedRecorder recorder;
    std::unique_ptr<MediaLibrary> recordings;
    std::unique_ptr<MediaLibrary> screenshots;
    QString userFolder;
    QStringList compressions;
    bool holdCompression = false;
    bool failCompression = false;
    std::deque<OneShot<bool>> heldCompressions;
    std::optional<QString> chosenUpload;
    QList<UploadKind> uploadDialogs;
};

// The path identifies a capture: reporting the same file again, even with another application,
// adds no record and does not rename the first.
TEST_F(MediaRouting, ANewScreenshotIsNamedAfterItsApplicationOnceAndAKnownPathIsLeftAlone)
{
    started();
    const QString shot = file(root.path() + u"/Shots"_s, u"Screenshot 1.png"_s);
    capture.saved(shot, u"Editor"_s);
    ASSERT_EQ(screenshots->records().size(), 1);
    EXPECT_EQ(newest(*screenshots).title, u"Screenshot · Editor"_s);
    // A screenshot is ready as soon as it is filed, unlike a movie, which stays in processing
    // until its compression ends.
    EXPECT_FALSE(screenshots->processing().contains(newest(*screenshots).id));
    capture.saved(shot, u"Browser"_s);
    EXPECT_EQ(screenshots->records().size(), 1);
    EXPECT_EQ(newest(*screenshots).title, u"Screenshot · Editor"_s);
    capture.saved(file(root.path() + u"/Shots"_s, u"Screenshot 2.png"_s), std::nullopt);
    EXPECT_EQ(screenshots->records().size(), 2);
    // Without an application there is nothing to name the picture after, so the title stays empty
    // and no generic one is made up.
    EXPECT_FALSE(newest(*screenshots).title);
}

// The request lives from captureVersion until the picked area ends. A picture saved in between
// joins the existing record as its newest version instead of making a record of its own.
TEST_F(MediaRouting, AScreenshotTakenForAVersionBecomesOneAndIsNotNamed)
{
    InvocationCoordinator& subject = started();
    capture.saved(file(root.path() + u"/Shots"_s, u"Screenshot 1.png"_s), std::nullopt);
    const QString id = newest(*screenshots).id;
    subject.captureVersion(id);
    EXPECT_EQ(capture.areas, 1);
    EXPECT_EQ(subject.screenshotVersionOf(), id);
    const QString second = file(root.path() + u"/Shots"_s, u"Screenshot 2.png"_s);
    // Saved before the area ends, as the end clears the request; in the other order the picture
    // would be filed as a new screenshot.
    capture.saved(second, u"Editor"_s);
    capture.endArea();
    EXPECT_FALSE(subject.screenshotVersionOf());
    ASSERT_EQ(screenshots->records().size(), 1);
    EXPECT_EQ(newest(*screenshots).path, second);
    EXPECT_EQ(newest(*screenshots).allVersions().size(), 2);
    // The application was given this time, yet a version leaves the title of its record as it was,
    // here empty.
    EXPECT_FALSE(newest(*screenshots).title);
    EXPECT_FALSE(screenshots->processing().contains(id));

    subject.captureVersion(id);  // cancelled: nothing added, the request gone
    capture.endArea();
    EXPECT_FALSE(subject.screenshotVersionOf());
    EXPECT_EQ(newest(*screenshots).allVersions().size(), 2);
}

// Runs the same movie path twice, with the encoder succeeding and then refusing. Either way the
// record must leave processing, and only the refusal leaves a line in the log.
TEST_F(MediaRouting, AMovieWaitsInProcessingUntilCompressedEvenWhenCompressionFails)
{
    recorder.copies = false;
    started();
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        failCompression = fails;
        // Holding the encoder keeps the record in processing long enough to be seen there; without
        // it the compression could end before the check.
        holdCompression = true;
        QStringList logged;
        Log::setSink([&logged](Log::Level, const QString& line) { logged << line; });
        const QString movie = file(userFolder, fails ? u"Screen Recording 2.mp4"_s : u"Screen Recording 1.mp4"_s);
        recorder.saved(movie, {});
        const QString id = newest(*recordings).id;
        EXPECT_TRUE(recordings->processing().contains(id));
        // The same name on both sides: a new movie is compressed in place, not into a second file.
        EXPECT_EQ(compressions.last(), QFileInfo(movie).fileName() + u" -> "_s + QFileInfo(movie).fileName());
        releaseCompression();
        EXPECT_FALSE(recordings->processing().contains(id));
        EXPECT_EQ(logged.filter(u"sync: compressão falhou, sobe o original: encoder refused"_s).size(), fails ? 1 : 0);
        // The sink refers to this pass's local list, so it has to be removed before the list goes
        // out of scope.
        Log::setSink({});
    }
    EXPECT_TRUE(toastText().isEmpty());  // the engine speaks for itself when links are off
}

// With an .m4a file the coordinator skips the encoder altogether: nothing is in processing even
// without releasing anything, and the one new record has already been reported to sync.
TEST_F(MediaRouting, VoiceRecordingsAreReadyAtOnceAndNeverCompressed)
{
    recorder.copies = false;
    started();
    recorder.saved(file(userFolder, u"Recording 1.m4a"_s), {});
    EXPECT_TRUE(recordings->processing().isEmpty());
    EXPECT_TRUE(compressions.isEmpty());
    EXPECT_EQ(sync.reportedIds(SyncKind::Recording), QStringList{newest(*recordings).id});
}

// Each row saves one recording and checks the whole message. The parts come in a fixed order: the
// stop reason if there is one, the outcome of the link, then the folder if the file is really in
// it.
TEST_F(MediaRouting, TheLinkMessageNamesThePlaceOnlyWhereTheFileReallyWentAndWhyARecordingStopped)
{
    const QString closed = u"Recording stopped because the recorded window closed"_s;
    const struct {
        const char* name;
        bool saves;
        // Separate from saves, because wanting a folder and ending up in it differ: in the "folder
        // unusable" row saving is on but the file lies in the fallback folder, so the message
        // names no place.
        bool inUserFolder;
        bool linkWorks;
        QString stopReason;
        QString toast;
        std::chrono::milliseconds lifetime;
    } table[] = {
        {"folder", true, true, true, {}, u"Link copied. Paste it anywhere. Saved to Movies."_s, 2500ms},
        {"account", false, false, true, {}, u"Link copied. Paste it anywhere."_s, 2500ms},
        {"folder unusable", true, false, true, {}, u"Link copied. Paste it anywhere."_s, 2500ms},
        {"no link", true, true, false, {}, u"Couldn't create the link. Copy it later in Recording."_s, 3000ms},
        // Stopped by itself: the reason first, in the message that takes the place of the one that gave it.
        {"window closed", false, false, true, closed,
         u"Recording stopped because the recorded window closed. Link copied. Paste it anywhere."_s, 2500ms},
        {"window closed, folder", true, true, true, closed,
         u"Recording stopped because the recorded window closed. Link copied. Paste it anywhere. Saved to Movies."_s,
         2500ms},
        {"window closed, no link", false, false, false, closed,
         u"Recording stopped because the recorded window closed. Couldn't create the link. Copy it later in Recording."_s,
         3000ms},
    };
    started();
    int made = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        recorder.saves = row.saves;
        sync.shareLink = row.linkWorks ? std::optional(QUrl(u"https://share.example/r/1"_s)) : std::nullopt;
        // Emptied for each row, or a row whose link fails would still find the link of the row
        // before.
        QGuiApplication::clipboard()->clear();
        const QString folder = row.inUserFolder ? userFolder : MediaLibrary::fallbackFolder(MediaKind::Recording);
        // The counter gives each row a path of its own. A path the library already knows would not
        // be taken as a new recording.
        recorder.saved(file(folder, u"Recording %1.m4a"_s.arg(++made)), row.stopReason);
        settle();
        EXPECT_EQ(toastText(), row.toast);
        // Comes after the text check because it runs the toast out, which also leaves the next row
        // with none showing.
        EXPECT_EQ(toastLifetime(), row.lifetime);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), row.linkWorks ? u"https://share.example/r/1"_s : QString());
    }
}

// The account holding the link back: the pill says the link is being made, then, at the deadline, that no
// answer came (the link may still be made); a link made while the user copied something else is not put over it.
TEST_F(MediaRouting, ALinkThatTakesLongIsSaidToBeMadeAndGivenUpOnAtTheDeadline)
{
    const QString closed = u"Recording stopped because the recorded window closed"_s;
    started();
    sync.shareLink = QUrl(u"https://share.example/r/1"_s);
    // The fake keeps link requests unanswered until releaseLinks, so the time in between is
    // entirely in the test's hands.
    sync.holdLinks = true;
    QGuiApplication::clipboard()->setText(u"before"_s);
    recorder.saved(file(userFolder, u"Recording 1.m4a"_s), closed);
    settle();
    EXPECT_EQ(toastText(), closed + u". Creating link…"_s);
    // Stops one millisecond short, so that the next millisecond alone decides between the waiting
    // message and the giving up.
    advance(LinkCopy::deadline - 1ms);
    EXPECT_EQ(toastText(), closed + u". Creating link…"_s) << "it stays while the link is made";
    advance(1ms);
    settle();
    EXPECT_EQ(toastText(), closed + u". No answer from your account yet. Copy it later in Recording."_s);
    sync.releaseLinks();  // the late answer
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"before"_s);
    EXPECT_EQ(toastText(), closed + u". No answer from your account yet. Copy it later in Recording."_s);

    // Links are still held, so this request is pending too, but it is answered before the
    // deadline. What keeps the link off the clipboard this time is the text the user copied after
    // the request.
    recorder.saved(file(userFolder, u"Recording 2.m4a"_s), {});
    settle();
    QGuiApplication::clipboard()->setText(u"copied meanwhile"_s);
    sync.releaseLinks();
    settle();
    EXPECT_EQ(toastText(), u"Link not copied: you copied something else meanwhile. Copy it later in Recording."_s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"copied meanwhile"_s);
}

// The message that ends a recording copies its link as every other place does, and says each outcome in
// the one wording, pointing to where the link can be copied later.
class CopyLinkEverywhere : public MediaRouting {};

// Every row starts from a known clipboard text, so a link that must not be copied shows as that
// text left untouched, or as the user's later copy.
TEST_F(CopyLinkEverywhere, TheRecordingMessageSaysEachOutcomeInTheOneWording)
{
    enum class Answer { AtOnce, Fails, Never, AfterUserCopy };
    const struct {
        const char* name;
        Answer answer;
        QString toast;
        bool copied;
    } table[] = {
        {"copied", Answer::AtOnce, u"Link copied. Paste it anywhere."_s, true},
        {"failed", Answer::Fails, u"Couldn't create the link. Copy it later in Recording."_s, false},
        {"no answer by the deadline, and a late one", Answer::Never,
         u"No answer from your account yet. Copy it later in Recording."_s, false},
        {"superseded by the user's own copy", Answer::AfterUserCopy,
         u"Link not copied: you copied something else meanwhile. Copy it later in Recording."_s, false},
    };
    started();
    int made = 0;
    for (const auto& test : table) {
        SCOPED_TRACE(test.name);
        QGuiApplication::clipboard()->setText(u"mine before"_s);
        sync.shareLink = test.answer == Answer::Fails ? std::nullopt : std::optional(QUrl(u"https://share.example/s/1"_s));
        // These two outcomes need an open request: one to let it run past the deadline, the other
        // to change the clipboard before the answer comes.
        sync.holdLinks = test.answer == Answer::Never || test.answer == Answer::AfterUserCopy;
        recorder.saved(file(MediaLibrary::fallbackFolder(MediaKind::Recording), u"Recording %1.m4a"_s.arg(++made)), {});
        settle();
        if (test.answer == Answer::Never) {
            advance(LinkCopy::deadline);
            settle();
        }
        if (test.answer == Answer::AfterUserCopy)
            QGuiApplication::clipboard()->setText(u"copied meanwhile"_s);
        sync.releaseLinks();  // for "never", the late answer: it changes nothing
        settle();
        // Turned off again so the next row's request is not held by this one.
        sync.holdLinks = false;
        EXPECT_EQ(toastText(), test.toast);
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  test.copied ? u"https://share.example/s/1"_s
                              : (test.answer == Answer::AfterUserCopy ? u"copied meanwhile"_s : u"mine before"_s));
    }
}

// Messages from the engines are shown word for word; only their time on screen depends on the
// engine. Measuring the first also clears it before the second is sent.
TEST_F(MediaRouting, EngineMessagesStayTwoSecondsForScreenshotsAndTwoAndAHalfForRecordings)
{
    started();
    capture.feedback(u"Copied to clipboard"_s);
    EXPECT_EQ(toastLifetime(), 2000ms);
    recorder.feedback(u"Saved to Movies"_s);
    EXPECT_EQ(toastText(), u"Saved to Movies"_s);
    EXPECT_EQ(toastLifetime(), 2500ms);
}

TEST_F(MediaRouting, ARecordingVersionIsFiledWithoutLinkOrMessageAndForgottenWhenClosedWithoutSaving)
{
    InvocationCoordinator& subject = started();
    recorder.saved(file(userFolder, u"Screen Recording 1.mp4"_s), {});
    settle();
    const QString id = newest(*recordings).id;
    // The first recording, being new, may ask for a link. Keeping the count here lets the end of
    // the test show that filing a version adds no further request.
    const int links = sync.linkRequests;
    subject.recordVersion(id);
    EXPECT_EQ(subject.recordingVersionOf(), id);
    EXPECT_EQ(recorder.log.filter(u"toggle"_s).size(), 1);
    subject.recordVersion(u"OTHER"_s);  // the recorder is busy: nothing
    EXPECT_EQ(subject.recordingVersionOf(), id);
    recorder.closed();  // toolbar closed, discarded or a failed save
    EXPECT_FALSE(subject.recordingVersionOf());

    // Closing does not free the scripted recorder, and a busy one ignores recordVersion, as the
    // call with the other id has just shown.
    recorder.idle = true;
    subject.recordVersion(id);
    const QString second = file(userFolder, u"Screen Recording 2.mp4"_s);
    recorder.saved(second, {});
    settle();
    EXPECT_FALSE(subject.recordingVersionOf());
    ASSERT_EQ(recordings->records().size(), 1);
    EXPECT_EQ(newest(*recordings).path, second);
    EXPECT_EQ(sync.linkRequests, links);
    EXPECT_FALSE(recordings->processing().contains(id));
    // One for the first movie and one for the version: a version skips the link and the message
    // but not the compression.
    EXPECT_EQ(compressions.size(), 2);
}

// The target name is built from the source. In a:b\c.MOV the colon and the backslash become
// hyphens and the ending becomes mp4, giving a-b-c.mp4; the second upload finds that name taken
// and gets a-b-c 2.mp4. The audio file keeps its name, and the image gets a lowercase ending.
TEST_F(MediaRouting, UploadedVersionsAreNamedFromTheirSourceAndOnlyACompleteFileBecomesAVersion)
{
    const QString sources = root.path() + u"/Uploads"_s;
    const struct {
        const char* name;
        QString source;
        UploadKind kind;
        QString target;  // in the fallback folder of its kind
    } table[] = {
        {"movie", file(sources, u"a:b\\c.MOV"_s), UploadKind::Recording, u"a-b-c.mp4"_s},
        {"movie again", file(sources, u"a:b\\c.MOV"_s), UploadKind::Recording, u"a-b-c 2.mp4"_s},
        {"audio", file(sources, u"Voice.M4A"_s, QByteArray("ID3") + QByteArray(64, '\0')), UploadKind::Recording,
         u"Voice.M4A"_s},
        {"image", file(sources, u"Shot.PNG"_s, QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(32, '\0')),
         UploadKind::Screenshot, u"Shot.png"_s},
    };
    InvocationCoordinator& subject = started();
    // A version needs a record to belong to, so one recording and one screenshot are filed before
    // the table is run.
    recorder.saved(file(userFolder, u"Recording 1.m4a"_s), {});
    capture.saved(file(root.path() + u"/Shots"_s, u"Screenshot 1.png"_s), std::nullopt);
    settle();
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        chosenUpload = row.source;
        const bool screenshot = row.kind == UploadKind::Screenshot;
        MediaLibrary& library = screenshot ? *screenshots : *recordings;
        // Copied before the upload, since the record keeps its id while its path changes to the
        // new version.
        const QString id = newest(library).id;
        if (screenshot)
            subject.uploadScreenshotVersion(id);
        else
            subject.uploadVersion(id);
        EXPECT_EQ(uploadDialogs.constLast(), row.kind);
        EXPECT_EQ(toastText(), u"Uploading the new version…"_s);
        const QString target =
            QDir(MediaLibrary::fallbackFolder(screenshot ? MediaKind::Screenshot : MediaKind::Recording)).filePath(row.target);
        EXPECT_EQ(newest(library).path, target);
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_FALSE(library.processing().contains(id));
    }
}

TEST_F(MediaRouting, AFailedOrCancelledUploadChangesNoRecord)
{
    InvocationCoordinator& subject = started();
    recorder.saved(file(userFolder, u"Recording 1.m4a"_s), {});
    capture.saved(file(root.path() + u"/Shots"_s, u"Screenshot 1.png"_s), std::nullopt);
    settle();
    // Full copies and not references, so the comparison at the end is against the state before the
    // uploads and covers every field that equality compares.
    const MediaRecord recording = newest(*recordings);
    const MediaRecord shot = newest(*screenshots);

    subject.uploadVersion(recording.id);  // cancelled
    EXPECT_TRUE(compressions.isEmpty());
    failCompression = true;
    chosenUpload = file(root.path() + u"/Uploads"_s, u"notes.txt"_s, "just text");
    subject.uploadVersion(recording.id);
    EXPECT_EQ(toastText(), u"Couldn't upload notes.txt"_s);
    EXPECT_EQ(toastLifetime(), 3000ms);
    chosenUpload = file(root.path() + u"/Uploads"_s, u"fake.png"_s, "just text");
    subject.uploadScreenshotVersion(shot.id);
    EXPECT_EQ(toastText(), u"Couldn't upload fake.png"_s);

    EXPECT_EQ(newest(*recordings), recording);
    EXPECT_EQ(newest(*screenshots), shot);
    // A refused upload must leave no file behind under the name it would have had.
    EXPECT_FALSE(QFileInfo::exists(QDir(MediaLibrary::fallbackFolder(MediaKind::Screenshot)).filePath(u"fake.png"_s)));
}

TEST_F(MediaRouting, TheRecordersEscapeWishReachesTheHotkeyMonitor)
{
    started();
    const auto escapeWithheld = [this] { return tap->consumableKeys.contains(KeyChord{escapeKeyCode, std::nullopt}); };
    EXPECT_FALSE(escapeWithheld());
    // Set before the callback fires: the callback carries no value, so the coordinator has to ask
    // wantsEscape for the current wish.
    recorder.wishes = true;  // a toolbar opened from a menu, not by the shortcut
    recorder.wishChanged();
    EXPECT_TRUE(escapeWithheld());
    recorder.wishes = false;
    recorder.wishChanged();
    EXPECT_FALSE(escapeWithheld());
}

// Once saving before quitting has been requested, the movie is only filed. It is not compressed
// and no link is asked for, although the recorder still copies to the clipboard by default.
TEST_F(MediaRouting, ARecordingSavedOnTheWayOutIsFiledAsItIs)
{
    InvocationCoordinator& subject = started();
    subject.saveRecordingBeforeQuit();
    EXPECT_EQ(recorder.log.filter(u"saveBeforeQuit"_s).size(), 1);
    recorder.saved(file(userFolder, u"Screen Recording 1.mp4"_s), {});
    settle();
    ASSERT_EQ(recordings->records().size(), 1);
    EXPECT_TRUE(recordings->processing().isEmpty());
    EXPECT_TRUE(compressions.isEmpty());
    EXPECT_EQ(sync.linkRequests, 0);
}

TEST_F(MediaRouting, EarlierCapturesInEveryFolderAreImportedAtTheFirstStart)
{
    // The folder and its files have to be in place before started(), as the import happens during
    // the start.
    capture.captureFolder = root.path() + u"/Pictures"_s;
    file(userFolder, u"Screen Recording 2025-01-01 at 10.00.00.mp4"_s);
    file(capture.captureFolder, u"Recording 2025-01-02 at 10.00.00.m4a"_s);
    file(capture.captureFolder, u"Screenshot 2025-01-03 at 10.00.00.png"_s);
    file(MediaLibrary::fallbackFolder(MediaKind::Screenshot), u"Screenshot 2025-01-04 at 10.00.00.png"_s);
    file(userFolder, u"Holiday.mp4"_s);  // not a capture
    started();
    // The movie from the recorder's folder and the voice recording from the screenshot folder:
    // files are sorted by what they are, not by the folder they lie in. The two screenshots come
    // from the screenshot folder and the fallback folder.
    EXPECT_EQ(recordings->records().size(), 2);
    EXPECT_EQ(screenshots->records().size(), 2);
}

}  // namespace
}  // namespace corvane::test
