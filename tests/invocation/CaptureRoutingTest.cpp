#include "invocation/CaptureEngine.h"
#include "invocation/CoordinatorFixture.h"
#include "invocation/RecordingEngine.h"

namespace corvane::test {
namespace {

using Action = ShortcutAction;

// Engines that only log what the coordinator asked of them.
class LoggingCapture final : public CaptureEngine {
public:
    QStringList& log;
    // Raised by the test alone: the capture calls only log, and cancelPicking() lowers it again.
    bool picking = false;
    explicit LoggingCapture(QStringList& log) : log(log) {}
    Feedback feedback;
    void setOnFeedback(Feedback f) override { feedback = std::move(f); }
    void setOnSaved(Saved) override {}
    void reloadPreferences() override { log << u"capture.reload"_s; }
    QString folder() const override { return u"/shots"_s; }
    bool savesToFile() const override { return false; }
    void captureArea() override { log << u"area"_s; }
    void captureScreen() override { log << u"screen"_s; }
    void captureWindow() override { log << u"window"_s; }
    QCoro::Task<> area() override
    {
        log << u"area"_s;
        co_return;
    }
    bool isPicking() const override { return picking; }
    void cancelPicking() override
    {
        log << u"cancelPicking"_s;
        picking = false;
    }
};

class LoggingRecorder final : public RecordingEngine {
public:
    QStringList& log;
    // Drives two answers at once: while true the recorder is not idle and wants Escape. escape()
    // leaves it as it is, so the test has to clear it.
    bool configuring = false;
    explicit LoggingRecorder(QStringList& log) : log(log) {}
    void setOnFeedback(Feedback) override {}
    void setOnSaved(Saved) override {}
    void setOnClosedWithoutSaving(std::function<void()>) override {}
    void setOnEscapeWishChanged(std::function<void()>) override {}
    void reloadPreferences() override { log << u"recording.reload"_s; }
    void watchCameras() override { log << u"watchCameras"_s; }
    QString folder() const override { return u"/videos"_s; }
    bool copiesToClipboard() const override { return true; }
    bool savesToFile() const override { return false; }
    bool isIdle() const override { return !configuring; }
    void toggle() override { log << u"toggle"_s; }
    bool wantsEscape() const override { return configuring; }
    void escape() override { log << u"recording.escape"_s; }
    void saveBeforeQuit() override { log << u"recording.saveBeforeQuit"_s; }
};

class Routing : public CoordinatorFixture {
protected:
    Routing()
    {
        captureEngine = &capture;
        recordingEngine = &recorder;
    }
    // Declared ahead of the engines, which keep references to it, so it is built first and
    // destroyed last.
    QStringList log;
    LoggingCapture capture{log};
    LoggingRecorder recorder{log};
};

struct RouteCase {
    Action action;
    QString idle;       // what the engines were asked with nothing listening
    QString listening;  // and while a dictation listens
};

TEST_F(Routing, ActionsReachTheirEnginesOnlyWhenNothingListens)
{
    InvocationCoordinator& subject = started();
    int notes = 0;
    subject.setOnNotetaker([&notes] { ++notes; });
    ASSERT_EQ(log, QStringList{u"watchCameras"_s});
    log.clear();
    const std::vector<RouteCase> cases{
        {Action::CaptureArea, u"area"_s, QString()},   {Action::CaptureScreen, u"screen"_s, QString()},
        {Action::CaptureWindow, u"window"_s, QString()}, {Action::RecordScreen, u"toggle"_s, QString()},
        {Action::PushToTalk, QString(), QString()},     {Action::HandsFree, QString(), QString()},
    };
    for (const RouteCase& route : cases) {
        SCOPED_TRACE(rawValue(route.action).toStdString());
        subject.runCapture(route.action);
        // Joining shows repeats as well: two area calls would read "area,area" and fail. An action
        // that must not reach the engines expects an empty string.
        EXPECT_EQ(log.join(u','), route.idle);
        log.clear();
        // The same action again, now with a hands-free dictation listening. Cancelling it
        // afterwards lets the next case start idle, and the clear drops whatever the cancel
        // logged.
        subject.handsFreeToggled(now());
        subject.runCapture(route.action);
        EXPECT_EQ(log.join(u','), route.listening);
        subject.listeningModel().onCancel()();
        log.clear();
    }
    EXPECT_FALSE(subject.isListening());
    subject.runCapture(Action::Notetaker);
    EXPECT_EQ(notes, 1);
    subject.handsFreeToggled(now());
    subject.runCapture(Action::Notetaker);
    EXPECT_EQ(notes, 1);
    EXPECT_FALSE(speech.sessions.empty());
}

// The first Idea starts listening and the second ends it, so this action still works while
// listening, when the capture actions are ignored.
TEST_F(Routing, IdeaAndTaskAlwaysGoToTheirToggle)
{
    InvocationCoordinator& subject = started();
    subject.runCapture(Action::Idea);
    EXPECT_EQ(subject.purpose(), InvocationCoordinator::Purpose::Idea);
    subject.toggleDictation();  // another purpose listens: nothing
    EXPECT_EQ(subject.purpose(), InvocationCoordinator::Purpose::Idea);
    EXPECT_TRUE(subject.isListening());
    subject.runCapture(Action::Idea);
    EXPECT_FALSE(subject.isListening());
    EXPECT_TRUE(log.filter(u"area"_s).isEmpty());
}

TEST_F(Routing, EscapeGoesToThePickerThenTheRecorderThenTheInvocation)
{
    InvocationCoordinator& subject = started();
    log.clear();
    const auto escapeWithheld = [this] {
        return tap->consumableKeys.contains(KeyChord{escapeKeyCode, std::nullopt});
    };
    EXPECT_FALSE(escapeWithheld());  // nothing wants it: every application gets it
    EXPECT_FALSE(pressEscape());
    capture.picking = true;  // the selection the action starts waits for the user
    subject.runCapture(Action::CaptureArea);
    EXPECT_TRUE(escapeWithheld());
    capture.picking = false;
    log.clear();

    subject.handsFreeToggled(now());
    capture.picking = true;
    recorder.configuring = true;
    // Three takers now want Escape. cancelPicking() lowers picking, so the second press falls to
    // the recorder; its escape() changes no state, so configuring is cleared by hand before the
    // third press can reach the dictation.
    EXPECT_TRUE(pressEscape());
    EXPECT_EQ(log, QStringList{u"cancelPicking"_s});
    EXPECT_TRUE(subject.isListening());  // the selection went, the invocation goes on
    EXPECT_TRUE(pressEscape());
    EXPECT_EQ(log, (QStringList{u"cancelPicking"_s, u"recording.escape"_s}));
    recorder.configuring = false;
    EXPECT_TRUE(pressEscape());
    EXPECT_FALSE(subject.isListening());
    EXPECT_TRUE(subject.pendingCancel());
}

TEST_F(Routing, ReloadReachesBothEngines)
{
    InvocationCoordinator& subject = started();
    log.clear();
    subject.reloadPreferences();
    EXPECT_EQ(log, (QStringList{u"capture.reload"_s, u"recording.reload"_s}));
}

TEST_F(Routing, ScreenshotFeedbackIsAToastForTwoSeconds)
{
    started();
    // Calling an empty std::function throws, so the test stops here if the coordinator set no
    // handler.
    ASSERT_TRUE(capture.feedback);
    capture.feedback(u"Copied to clipboard"_s);
    EXPECT_EQ(toastText(), u"Copied to clipboard"_s);
    // 1990 ms is just short of two seconds and the next 20 ms make 2010, so the two checks bracket
    // the moment the toast goes.
    advance(std::chrono::milliseconds(1990));
    EXPECT_EQ(toastText(), u"Copied to clipboard"_s);
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(toastText(), QString());
}

}  // namespace
}  // namespace corvane::test
