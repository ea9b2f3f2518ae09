// The account page against the local backend: the name change, the upload warning and signing out.
#include "SettingsFixture.h"

#include "settings/AccountSettings.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "support/Async.h"
#include "support/LocalBackend.h"
#include "sync/FakeSyncSource.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"

#include <QLabel>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// These tests sign a new user up on a local backend, drive the account page with synthetic keys
// and clicks, and compare the widgets with the Account, the view's state and the fixture's fakes.
// SetUp leads each of them through sign-up to an open account page. Replies arrive through the
// event loop, so a test waits for an effect or settles the view before it reads the result. The
// sync test feeds the engine directly, and the last test, outside the fixture, checks the
// warning's text alone.
class AccountSettingsTest : public SettingsFixture {
protected:
    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so the tests can
    // use view and page without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(localBackend.isRunning()) << localBackend.errorString().toStdString();
        // The backend's address and key are filled in before the account is first asked for.
        backend = {localBackend.baseUrl(), localBackend.publishableKey(), localBackend.siteUrl(), {}};
        ASSERT_TRUE(accountSettled());
        const Result<bool> signedUp =
            runToCompletion(account().signUp(u"Ann Lee"_s, u"ann@example.org"_s, u"a long pass phrase"_s));
        ASSERT_TRUE(signedUp.ok()) << signedUp.error().detail.toStdString();
        ASSERT_EQ(account().status(), Account::Status::SignedIn);
        // The page is stored before the view is shown, because the view opens on the stored page;
        // on another one the cast below gives null.
        storeSettingsPage(defaults, SettingsPage::Account);
        view = &showView();
        page = qobject_cast<AccountSettings*>(view->content());
        ASSERT_NE(page, nullptr);
    }

    // Types the text into the name field as a person would, after clearing it.
    void type(const QString& text)
    {
        // An empty text sends no keys, so typing over the selection would leave the old name in
        // place. Backspace does the clearing, which the empty row of the save test depends on.
        page->nameField()->selectAll();
        QTest::keyClick(page->nameField(), Qt::Key_Backspace);
        QTest::keyClicks(page->nameField(), text);
    }

    // Waits until the account holds this name and the view heard back.
    bool nameBecomes(const QString& name)
    {
        // Runs the event loop so the reply can arrive, and gives false after 20 seconds. The
        // comparison is exact: "  Bea Ray  " stored with its spaces would never match "Bea Ray".
        return QTest::qWaitFor([&] { return account().name() == name; }, 20000);
    }

    LocalBackend localBackend;
    SettingsView* view = nullptr;
    // Points at the content of the page now shown. After a change of page it has to be fetched
    // from the view again.
    AccountSettings* page = nullptr;
};

TEST_F(AccountSettingsTest, SaveAndReturnSendOnlyANewNameAndSendItTrimmed)
{
    EXPECT_EQ(page->nameField()->text(), u"Ann Lee"_s);
    EXPECT_EQ(page->emailRow()->detail(), u"ann@example.org"_s);
    // Made after SetUp, so the changes from signing up are not counted.
    QSignalSpy userChanges(&account(), &Account::userChanged);
    // The row that saves has to stay last: the loop only types it, and the Return after the loop
    // sends what is then in the field.
    const struct {
        QString typed;
        bool saves;
    } cases[] = {
        {QString(), false},
        {u"    "_s, false},
        {u"\tAnn Lee  "_s, false},  // the same name once trimmed
        {u"Ann Lee"_s, false},
        {u"  Bea Ray  "_s, true},
    };
    for (const auto& [typed, saves] : cases) {
        SCOPED_TRACE(typed.toStdString());
        type(typed);
        EXPECT_EQ(page->saveButton()->isEnabled(), saves);
        // Both ways of saving are tried. Return doesn't pass through the disabled button, so the
        // page has to refuse the name there as well.
        if (!saves) {
            QTest::keyClick(page->nameField(), Qt::Key_Return);
            QTest::mouseClick(page->saveButton(), Qt::LeftButton);
        }
    }
    // The last row, by Return: sent without the spaces, while the field keeps what was typed.
    QTest::keyClick(page->nameField(), Qt::Key_Return);
    ASSERT_TRUE(nameBecomes(u"Bea Ray"_s));
    EXPECT_EQ(userChanges.count(), 1);  // none of the refused rows reached the service
    EXPECT_EQ(page->nameField()->text(), u"  Bea Ray  "_s);
    // The button compares the trimmed text: the field still holds the spaces, but "Bea Ray" is now
    // the account's name, so there is nothing to save.
    EXPECT_FALSE(page->saveButton()->isEnabled());
    EXPECT_EQ(page->profileGroup()->footer(), std::nullopt);

    // And by the button, read back by the service.
    type(u"Cy Doe"_s);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(nameBecomes(u"Cy Doe"_s));
    // Asks the auth client for the session, so the check doesn't rest on the name that the Account
    // object holds.
    const Result<AuthSession> session = runToCompletion(client().auth().session());
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.value().user.userMetadata[u"full_name"_s].stringValue(), u"Cy Doe"_s);
}

TEST_F(AccountSettingsTest, AFailedChangeShowsItsMessageUnderTheCardUntilALaterOneSucceeds)
{
    ASSERT_TRUE(localBackend.stop());
    type(u"Dee Fox"_s);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    // The footer is empty until the request has failed, so its first text marks the end of the
    // attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->profileGroup()->footer().has_value(); }, 20000));
    EXPECT_EQ(page->profileGroup()->footer(), u"No connection. Check your internet and try again."_s);
    EXPECT_EQ(view->state().accountError(), page->profileGroup()->footer());
    EXPECT_EQ(page->nameField()->text(), u"Dee Fox"_s);
    EXPECT_EQ(account().name(), u"Ann Lee"_s);
    EXPECT_TRUE(page->saveButton()->isEnabled());  // it can be tried again

    // The error stays with the screen while another page is shown, until a save succeeds.
    view->setPage(SettingsPage::General);
    view->setPage(SettingsPage::Account);
    // Coming back to the page builds new content, so the pointer from SetUp must not be used from
    // here on.
    page = qobject_cast<AccountSettings*>(view->content());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->nameField()->text(), u"Ann Lee"_s);  // unsaved text goes with the page
    EXPECT_TRUE(page->profileGroup()->footer().has_value());

    // The backend's address is not filled in again, so the retry also depends on the restarted
    // server answering where the first one did and still knowing the user.
    ASSERT_TRUE(localBackend.start());
    type(u"Dee Fox"_s);
    QTest::keyClick(page->nameField(), Qt::Key_Return);
    ASSERT_TRUE(nameBecomes(u"Dee Fox"_s));
    // The account can hold the new name before the page has cleared its message, so this is a wait
    // of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->profileGroup()->footer().has_value(); }, 5000));
    EXPECT_EQ(view->state().accountError(), std::nullopt);
}

TEST_F(AccountSettingsTest, DismissingTheQuestionKeepsTheUserSignedIn)
{
    QTest::mouseClick(page->signOutButton(), Qt::LeftButton);
    QWidget* question = page->signOutQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel*>(u"title"_s)->text(), AccountSettings::signOutTitle);
    EXPECT_EQ(question->findChild<QLabel*>(u"message"_s)->text(), u"You can sign in again anytime."_s);
    EXPECT_TRUE(view->state().confirmingSignOut());
    // False is the answer that dismisses the question; true, in the sign-out test below, confirms
    // it.
    Confirmation::answer(question, false);
    settleView();
    EXPECT_FALSE(view->state().confirmingSignOut());
    EXPECT_EQ(account().status(), Account::Status::SignedIn);
    // The stored session has to survive as well: without it the user would be signed in only until
    // the next start.
    EXPECT_EQ(secrets.items.count(BackendAuth::sessionKey), 1u);
    EXPECT_EQ(workspace.relaunches, 0);
}

// The question says whether a note goes with the session, as the notetaker stands while it is shown.
TEST_F(AccountSettingsTest, TheQuestionSaysWhetherARunningNoteIsEnded)
{
    const QString ended = u"The note in progress is saved and ended."_s;
    const QString anytime = u"You can sign in again anytime."_s;
    NotetakerController& notes = notetaker();
    // A second view, shown once the notetaker has been asked for. This test uses its page and not
    // the one from SetUp.
    SettingsView& withNotes = showView();
    auto* accountPage = qobject_cast<AccountSettings*>(withNotes.content());
    ASSERT_NE(accountPage, nullptr);
    // Looks the question up on each call, as every click opens a new one. With none open it gives
    // an empty string, so the comparison fails instead of following a null pointer.
    const auto message = [&] {
        QWidget* question = accountPage->signOutQuestion();
        return question ? question->findChild<QLabel*>(u"message"_s)->text() : QString();
    };
    // The rows share one notetaker and build on each other: pausing needs the note begun in the
    // row before, and ending needs that same note. They can't be reordered.
    const struct {
        const char* state;
        std::function<void()> reach;
        QString shown;
    } states[] = {
        {"idle", [] {}, anytime},
        {"recording", [&] { notes.begin(std::nullopt); }, ended},
        {"paused", [&] { notes.pause(u"Pause"_s); }, ended},
        {"ended", [&] { notes.finishNote(u"End"_s); }, anytime},
    };
    for (const auto& [state, reach, shown] : states) {
        SCOPED_TRACE(state);
        reach();
        QTest::mouseClick(accountPage->signOutButton(), Qt::LeftButton);
        EXPECT_EQ(message(), shown);
        Confirmation::answer(accountPage->signOutQuestion(), false);
        settleView();
    }
    // A note that starts while the question is up changes what it says.
    QTest::mouseClick(accountPage->signOutButton(), Qt::LeftButton);
    EXPECT_EQ(message(), anytime);
    notes.begin(std::nullopt);
    // Read without another click, so the new words must have reached the question that was already
    // open.
    EXPECT_EQ(message(), ended);
    Confirmation::answer(accountPage->signOutQuestion(), false);
    settleView();
    notes.finishNote(u"End"_s);
    EXPECT_EQ(account().status(), Account::Status::SignedIn);
    EXPECT_EQ(workspace.relaunches, 0);
}

// The service can't be reached, yet nothing of the session stays here once the application starts
// afresh: the new instance shows the sign-in screen.
TEST_F(AccountSettingsTest, SigningOutRemovesTheStoredSessionBeforeTheOneRelaunchEvenOffline)
{
    // Offline comes first because SetUp leaves the user signed in. That pass ends the session, so
    // the online one has to start the server and sign in again.
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        if (!offline) {
            ASSERT_TRUE(localBackend.start());
            ASSERT_TRUE(runToCompletion(client().auth().signIn(u"ann@example.org"_s, u"a long pass phrase"_s)).ok());
        } else {
            ASSERT_TRUE(localBackend.stop());
        }
        workspace.relaunches = 0;
        // Filled in at the moment of the relaunch, so it shows the order of the two steps and not
        // just the final state. Empty means the relaunch never came, which fails the comparison
        // with false too.
        std::optional<bool> storedAtRelaunch;
        workspace.onRelaunch = [&] { storedAtRelaunch = secrets.items.count(BackendAuth::sessionKey) > 0; };
        QTest::mouseClick(page->signOutButton(), Qt::LeftButton);
        QWidget* question = page->signOutQuestion();
        ASSERT_NE(question, nullptr);
        Confirmation::answer(question, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return workspace.relaunches > 0; }, 20000));
        // The wait ends at the first relaunch; settling gives a second one time to happen, so that
        // the count of 1 means something.
        settleView();
        EXPECT_EQ(workspace.relaunches, 1);
        EXPECT_EQ(storedAtRelaunch, false);
        EXPECT_FALSE(view->state().confirmingSignOut());
    }
}

// The upload warning follows the sync engine: records waiting after a failure.
TEST_F(AccountSettingsTest, TheCloudGroupShowsWhileRecordsWaitAfterAFailure)
{
    EXPECT_FALSE(page->cloudGroup()->isVisible());
    FakeSyncSource dictations(SyncKind::Dictation);
    syncEngine.registerSource(dictations);
    QStringList ids;
    for (int i = 0; i < 12; ++i) {
        ids.append(u"D"_s + QString::number(i));
        dictations.put(ids.last(), R"({"text":"t"})");
    }
    syncEngine.changed(SyncKind::Dictation, ids);
    settleView();
    EXPECT_FALSE(page->cloudGroup()->isVisible());  // waiting, but nothing failed

    // Refuses whatever the engine sends, which turns the waiting records into a failure at the
    // next flush.
    syncRemote.failure = [](const QString&) { return std::optional(Error{ErrorCode::Network, u"refused"_s}); };
    syncEngine.setUserID(QUuid::createUuid());
    syncEngine.setWorkspaceID(QUuid::createUuid());
    runToCompletion(syncEngine.flush());
    settleView();
    ASSERT_TRUE(page->cloudGroup()->isVisible());
    EXPECT_EQ(page->cloudRow()->title(), u"Not uploaded yet"_s);
    // The 12 is the number of records put above. The reason is the fixed offline text for a
    // network error, not the "refused" that the error carries.
    EXPECT_EQ(page->cloudRow()->detail(), u"12 items are still only on this computer: "_s + Sync::offlineMessage);

    syncRemote.failure = nullptr;
    runToCompletion(syncEngine.flush());
    settleView();
    EXPECT_EQ(syncEngine.pending(), 0);
    EXPECT_FALSE(page->cloudGroup()->isVisible());
}

TEST(SyncProblem, CountsInPlainDigitsAndOnlyAfterAFailure)
{
    const QLocale before;
    // German writes 1000 as "1.000", so the last row fails if the count is formatted by the
    // locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::optional<QString> error = u"Offline."_s;
    // Text needs both an error and a count above zero: 12 without an error and -1 with one both
    // give none. A count of 1 takes the singular.
    const struct {
        int pending;
        std::optional<QString> lastError;
        std::optional<QString> text;
    } cases[] = {
        {0, std::nullopt, std::nullopt},
        {1, std::nullopt, std::nullopt},
        {12, std::nullopt, std::nullopt},
        {1000, std::nullopt, std::nullopt},
        {0, error, std::nullopt},
        {-1, error, std::nullopt},
        {1, error, u"1 item is still only on this computer: Offline."_s},
        {12, error, u"12 items are still only on this computer: Offline."_s},
        {1000, error, u"1000 items are still only on this computer: Offline."_s},
    };
    for (const auto& [pending, lastError, text] : cases) {
        SCOPED_TRACE(pending);
        EXPECT_EQ(syncProblem(pending, lastError), text);
    }
    // The default locale belongs to the whole process, so it is put back for later tests. The
    // checks above are EXPECTs, which don't return early, so this line is reached.
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace corvane::test
