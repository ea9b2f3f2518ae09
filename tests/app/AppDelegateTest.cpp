/*
 * Drives AppDelegate through launch, sign-in, links, settings and quit, with FakeAppParts standing
 * in for the rest of the application. The fake appends a name to its effects list for what the
 * delegate asks of it, so comparing that list checks both what happened and in which order. Tests
 * call launch() first, since it installs the hook that signIn() fires, and clear the effects
 * between steps to look at one step alone.
 */
#include "app/AppDelegate.h"
#include "app/AppRouter.h"
#include "app/FakeAppParts.h"
#include "foundation/Log.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

const QUuid userA = QUuid::fromString(u"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"_s);
const QUuid userB = QUuid::fromString(u"0a1b2c3d-4e5f-4607-8899-aabbccddeeff"_s);

// The form in which user ids appear in effects and log lines: userA becomes
// 6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B.
QString upper(const QUuid& user)
{
    return user.toString(QUuid::WithoutBraces).toUpper();
}

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest()
    {
        // The sink is global and captures this fixture, so the destructor replaces it before
        // logLines is gone.
        Log::setSink([this](Log::Level, const QString& line) { logLines.append(line); });
    }
    ~AppDelegateTest() override { Log::setSink({}); }

    // Launches, then forgets the launch's effects so a test sees only what follows.
    void launch()
    {
        delegate.applicationDidFinishLaunching();
        parts.effects.clear();
    }
    // The user is set before the hook runs, because the delegate reads it from the parts during
    // the call. The ASSERT leaves this helper alone, not the calling test.
    void signIn(std::optional<QUuid> user)
    {
        parts.user = user;
        ASSERT_TRUE(parts.signedInHook);
        parts.signedInHook();
    }

    // Declaration order matters: the delegate is constructed from parts and router, so both must
    // exist before it and outlive it.
    FakeAppParts parts;
    AppRouter router;
    AppDelegate delegate{parts, router};
    QStringList logLines;
};

// Uses its own parts and delegate for each pass instead of launch(), which would clear the very
// effects compared here. The dock setting adds one step, between the termination signal and the
// activation. Services stay off until a sign-in.
TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrderAndStartsNoService)
{
    for (const bool dock : {false, true}) {
        SCOPED_TRACE(dock);
        FakeAppParts launched;
        launched.dock = dock;
        AppRouter launchRouter;
        AppDelegate launchDelegate(launched, launchRouter);
        launchDelegate.applicationDidFinishLaunching();

        QStringList expected{u"updater"_s, u"privacy.start"_s, u"terminationSignal"_s};
        if (dock)
            expected << u"dock"_s;
        expected << u"activate"_s << u"register:dictation"_s << u"register:idea"_s << u"register:task"_s
                 << u"register:dictionary"_s << u"register:screenshot"_s << u"register:recording"_s
                 << u"register:note"_s << u"observeRemoteSettings"_s << u"hook"_s << u"account.start"_s;
        EXPECT_EQ(launched.effects, expected);
        EXPECT_FALSE(launchDelegate.servicesStarted());
    }
}

// Two sign-ins of one user: the first yields coordinator, meetings and sync in that order, the
// second sync alone, so starting the services must be guarded by state that outlasts a session.
TEST_F(AppDelegateTest, FirstSignInStartsTheServicesOnceAndEverySignInStartsSync)
{
    launch();
    signIn(userA);
    const QStringList first{u"coordinator.start"_s, u"meetings.start"_s, u"sync.start:"_s + upper(userA)};
    EXPECT_EQ(parts.effects, first);
    // The wires are in place once the services run.
    EXPECT_TRUE(parts.noteIsRecording && parts.onNotetaker && parts.recordingMicrophone && parts.recordingOpenSettings);
    EXPECT_TRUE(parts.fakeNotetaker().preferredMicrophone && parts.fakeNotetaker().openSettings);

    parts.effects.clear();
    signIn(userA);  // the session ended on its own and the same user came back
    EXPECT_EQ(parts.effects, QStringList{u"sync.start:"_s + upper(userA)});
    // Both sign-ins are logged, including the one that started no services.
    EXPECT_EQ(logLines, (QStringList{u"sync: login: "_s + upper(userA), u"sync: login: "_s + upper(userA)}));
}

// A session without a user id still starts the services, but there is no id to sync under, so the
// log line says so in place of the id.
TEST_F(AppDelegateTest, SignInWithoutAUserStartsServicesButNoSync)
{
    launch();
    signIn(std::nullopt);
    EXPECT_EQ(parts.effects, (QStringList{u"coordinator.start"_s, u"meetings.start"_s}));
    EXPECT_EQ(logLines, QStringList{u"sync: login: sem user"_s});
    EXPECT_TRUE(delegate.servicesStarted());
}

TEST_F(AppDelegateTest, AnotherUserSigningInRelaunchesInsteadOfSyncingTheOldRecords)
{
    launch();
    signIn(userA);
    parts.effects.clear();
    // The services already run with userA's records, so a different user gets a relaunch and no
    // sync.start. syncedUser() stays userA, as this process never syncs for userB.
    signIn(userB);
    EXPECT_EQ(parts.effects, QStringList{u"relaunch"_s});
    EXPECT_EQ(delegate.syncedUser(), userA);
}

// The observer is registered at launch, so a change reaches the coordinator, the notetaker and
// privacy even with nobody signed in. Signing in must not add a second round of reloads.
TEST_F(AppDelegateTest, RemoteSettingsReloadEveryReaderBeforeAndAfterSignIn)
{
    launch();
    const QStringList reload{u"coordinator.reloadPreferences"_s, u"notetaker.reloadPreferences"_s,
                             u"privacy.reapply"_s};
    parts.remoteSettingsChanged();
    EXPECT_EQ(parts.effects, reload);
    signIn(userA);
    parts.effects.clear();
    parts.remoteSettingsChanged();
    EXPECT_EQ(parts.effects, reload);
}

TEST_F(AppDelegateTest, NotetakerShortcutAndTheWiresFollowTheNoteState)
{
    launch();
    // The microphone is chosen before sign-in; the notetaker and the recording wires must both
    // report it at the end.
    parts.microphone = u"usb-mic"_s;
    signIn(userA);
    FakeNotetaker& notetaker = parts.fakeNotetaker();
    // The controller decides between showing the running note and beginning one.
    const struct {
        NotetakerControl::State state;
        QStringList effects;
        bool noteIsRecording;
    } cases[] = {
        {NotetakerControl::State::Idle, {u"notetaker.startOrShow"_s}, false},
        {NotetakerControl::State::Recording, {u"notetaker.startOrShow"_s}, true},
        {NotetakerControl::State::Paused, {u"notetaker.startOrShow"_s}, false},
    };
    // The wires are made once, at sign-in, while the state changes on each pass, so they have to
    // read the state when called. A paused note does not count as recording, and the shortcut has
    // the same effect in all three states.
    for (const auto& row : cases) {
        SCOPED_TRACE(int(row.state));
        notetaker.current = row.state;
        parts.effects.clear();
        parts.onNotetaker();
        EXPECT_EQ(parts.effects, row.effects);
        EXPECT_EQ(parts.noteIsRecording(), row.noteIsRecording);
    }
    EXPECT_EQ(notetaker.preferredMicrophone(), u"usb-mic"_s);
    EXPECT_EQ(parts.recordingMicrophone(), u"usb-mic"_s);
}

TEST_F(AppDelegateTest, SectionOpenerShowsTheClosedMainWindow)
{
    launch();
    signIn(userA);
    parts.effects.clear();
    QSignalSpy changed(&router, &AppRouter::sectionChanged);
    // Starts from the router's initial section, so this opener causes the one change counted
    // below.
    parts.recordingOpenSettings();
    EXPECT_EQ(router.section(), AppSection::Settings);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(parts.effects, QStringList{u"showMainWindow"_s});
    // The notetaker's settings: the settings screen on its Notetaker page.
    parts.fakeNotetaker().openSettings();
    EXPECT_EQ(changed.count(), 1);  // already there: no second change
    EXPECT_EQ(parts.effects, (QStringList{u"showMainWindow"_s, u"settings.page:notetaker"_s, u"showMainWindow"_s}));
    // Moves away first, so the final check proves that the opener itself switches the section back
    // to Settings.
    router.setSection(AppSection::Notetaker);
    parts.fakeNotetaker().openSettings();
    EXPECT_EQ(router.section(), AppSection::Settings);
}

// The page is stored first so that the window finds it when it appears. This works without a
// sign-in.
TEST_F(AppDelegateTest, OpeningSettingsOnAPageStoresThePageBeforeShowingTheSection)
{
    launch();
    parts.effects.clear();
    delegate.openSettings(SettingsPage::Notetaker);
    EXPECT_EQ(router.section(), AppSection::Settings);
    EXPECT_EQ(parts.effects, (QStringList{u"settings.page:notetaker"_s, u"showMainWindow"_s}));
}

TEST_F(AppDelegateTest, LinksOfTheSchemeAloneAreHandled)
{
    launch();
    const struct {
        QString link;
        bool handled;
    } cases[] = {
        {u"corvane://auth-callback?code=x"_s, true},
        {u"corvane://reset-password?code=y"_s, true},
        {u"Corvane://auth-callback?code=x"_s, false},
        {u"CORVANE://auth-callback?code=x"_s, false},
        {u"https://auth-callback?code=x"_s, false},
        {u"auth-callback?code=x"_s, false},
        {u"corvanex://auth-callback?code=x"_s, false},
        {QString(), false},
    };
    for (const auto& [link, handled] : cases) {
        SCOPED_TRACE(link.toStdString());
        parts.effects.clear();
        delegate.openUrls({link});
        EXPECT_EQ(parts.effects, (handled ? QStringList{u"activate"_s, u"handle:"_s + link} : QStringList{}));
    }
}

TEST_F(AppDelegateTest, FailedLinkPostsItsMessageAndTwoLinksAreHandledApart)
{
    launch();
    const QString good = u"corvane://auth-callback?code=good"_s;
    const QString bad = u"corvane://reset-password?code=bad"_s;
    parts.linkFailures[bad] = u"This link didn't work. Ask for a new one below."_s;
    // Holds each link's result until the test releases it, which lets the two links finish in the
    // opposite order to their arrival.
    parts.holdLinks = true;
    QSignalSpy failed(&delegate, &AppDelegate::accountLinkFailed);
    delegate.openUrls({bad, u"https://elsewhere.example"_s, good});
    // Both are under way before either finishes.
    EXPECT_EQ(parts.effects, (QStringList{u"activate"_s, u"handle:"_s + bad, u"activate"_s, u"handle:"_s + good}));
    // Index 0 is the bad link and 1 the good one; the https link between them was never handled.
    // Finishing the good one first must post no failure, and finishing the bad one posts exactly
    // one.
    ASSERT_EQ(parts.heldLinks.size(), 2u);
    parts.heldLinks[1]->set(true);
    EXPECT_EQ(failed.count(), 0);
    parts.heldLinks[0]->set(true);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), u"This link didn't work. Ask for a new one below."_s);
}

// An empty argument list means the user simply started the application again, so the window is
// shown. A link goes the same way as in openUrls, without showMainWindow.
TEST_F(AppDelegateTest, SecondLaunchWithoutArgumentsShowsTheWindow)
{
    launch();
    delegate.handleLaunchArguments({});
    EXPECT_EQ(parts.effects, QStringList{u"showMainWindow"_s});
    parts.effects.clear();
    delegate.handleLaunchArguments({u"corvane://auth-callback?code=z"_s});
    EXPECT_EQ(parts.effects, (QStringList{u"activate"_s, u"handle:corvane://auth-callback?code=z"_s}));
}

// Each effect appears once and in this sequence. The pending edits are written before the note is
// finished, so they do not depend on how that goes.
TEST_F(AppDelegateTest, QuittingSavesTheRecordingThenWritesPendingEditsBeforeFinishingTheNote)
{
    launch();
    delegate.applicationWillTerminate();
    EXPECT_EQ(parts.effects, (QStringList{u"saveRecordingForQuit"_s, u"flushPendingEdits"_s, u"notetaker.finishNote:app fechou"_s,
                                          u"coordinator.prepareForQuit"_s}));
}

}  // namespace
}  // namespace corvane::test
