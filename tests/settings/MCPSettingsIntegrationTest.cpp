// The connected assistants against the local backend: listed, disconnected, and both failures.
#include "SettingsFixture.h"

#include "settings/MCPSettings.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "support/Async.h"
#include "support/LocalBackend.h"
#include "ui/CorvaneButton.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Runs the real page against a local server process that can be stopped and started mid-test, so
// requests succeed or fail for real. The fixture signs up an account, a test adds grants to it by
// email, and showPage opens the page and waits for its first load to settle. The tests then read
// row titles, button state and footer through the page's accessors, polling where an answer
// arrives later. Grants have to be added before the page is shown, since the first load is what
// lists them.
QStringList rowTitles(const MCPSettings& page)
{
    QStringList rows;
    for (SettingRow* row : page.connectedRows())
        rows.append(row->title());
    return rows;
}

class MCPSettingsIntegrationTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not
        // start is reported once, with its own error text.
        ASSERT_TRUE(localBackend.isRunning()) << localBackend.errorString().toStdString();
        backend = {localBackend.baseUrl(), localBackend.publishableKey(), localBackend.siteUrl(), {}};
        ASSERT_TRUE(accountSettled());
        ASSERT_TRUE(runToCompletion(account().signUp(u"Ann"_s, email, u"a long pass phrase"_s)).ok());
    }

    MCPSettings* showPage()
    {
        // Stored before the view is made, so that the view opens on this page; if other content
        // comes up, the cast gives null and the caller's ASSERT_NE stops the test.
        storeSettingsPage(defaults, SettingsPage::Mcp);
        SettingsView& view = showView();
        auto* page = qobject_cast<MCPSettings*>(view.content());
        // A failed first load also gives grants a value, so this wait ends with the server stopped
        // too. Running out of time is recorded as a non-fatal failure and the page is still
        // returned.
        if (page && !QTest::qWaitFor([&] { return page->grants().has_value(); }, 20000))
            ADD_FAILURE() << "no answer to the first load";
        return page;
    }

    const QString email = u"ann@example.org"_s;
    LocalBackend localBackend;
};

TEST_F(MCPSettingsIntegrationTest, ListsTheGrantsInTheServicesOrderAndDisconnectsWithoutLoadingBetween)
{
    const QString desk = localBackend.addOAuthGrant(email, u"Desk Assistant"_s, {u"openid"_s});
    const QString unnamed = localBackend.addOAuthGrant(email, QString());
    ASSERT_FALSE(desk.isEmpty());
    ASSERT_FALSE(unnamed.isEmpty());
    // The expected order is taken from the service's own answer, not from the order in which the
    // grants were added, so the test assumes no sorting.
    const Result<QList<OAuthGrant>> listed = runToCompletion(client().auth().oauthGrants());
    ASSERT_TRUE(listed.ok());
    QStringList expected;
    for (const OAuthGrant& grant : listed.value())
        expected.append(grant.clientName.isEmpty() ? u"Unnamed assistant"_s : grant.clientName);

    MCPSettings* page = showPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->grants().has_value());
    EXPECT_EQ(rowTitles(*page), expected);
    for (SettingRow* row : page->connectedRows()) {
        EXPECT_TRUE(row->detail().startsWith(u"Connected "_s)) << row->detail().toStdString();
        // "Connected " is 10 characters long, so more than 12 means that at least three characters
        // follow it.
        EXPECT_GT(row->detail().size(), 12);  // a readable time follows
    }
    EXPECT_EQ(page->connectedGroup()->rows()->count(), 3);  // one divider between the two

    // The row stays, its button off, until the reloaded list replaces it; "Loading…" never shows.
    CorvaneButton* disconnect = page->disconnectButton(desk);
    ASSERT_NE(disconnect, nullptr);
    QTest::mouseClick(disconnect, Qt::LeftButton);
    EXPECT_FALSE(disconnect->isEnabled());
    EXPECT_TRUE(page->isRevoking(desk));
    // Gathered over all the polls, because a loading row could come and go before the wait ends
    // and a single look afterwards would miss it.
    bool sawLoading = false;
    const bool gone = QTest::qWaitFor([&] {
        sawLoading = sawLoading || rowTitles(*page).contains(u"Loading\u2026"_s);
        return !rowTitles(*page).contains(u"Desk Assistant"_s);
    }, 20000);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(sawLoading);
    EXPECT_EQ(rowTitles(*page), QStringList{u"Unnamed assistant"_s});
    EXPECT_EQ(page->connectedGroup()->rows()->count(), 1);
    EXPECT_FALSE(page->isRevoking(desk));
    EXPECT_EQ(page->error(), std::nullopt);
}

TEST_F(MCPSettingsIntegrationTest, ARefusedDisconnectKeepsTheRowAndALaterLoadClearsTheMessage)
{
    const QString desk = localBackend.addOAuthGrant(email, u"Desk Assistant"_s);
    MCPSettings* page = showPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(rowTitles(*page), QStringList{u"Desk Assistant"_s});
    // Stopped only once the list is in, so that the disconnect is the request that fails and not
    // the first load.
    ASSERT_TRUE(localBackend.stop());
    QTest::mouseClick(page->disconnectButton(desk), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->error().has_value(); }, 20000));
    EXPECT_EQ(page->connectedGroup()->footer(), u"Couldn't disconnect. Try again."_s);
    EXPECT_EQ(rowTitles(*page), QStringList{u"Desk Assistant"_s});
    EXPECT_TRUE(page->disconnectButton(desk)->isEnabled());

    ASSERT_TRUE(localBackend.start());
    // The error stays until a load succeeds, so the restart alone is not enough to clear it.
    page->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->error().has_value(); }, 20000));
    EXPECT_EQ(page->connectedGroup()->footer(), std::nullopt);
    EXPECT_EQ(rowTitles(*page), QStringList{u"Desk Assistant"_s});
}

TEST_F(MCPSettingsIntegrationTest, AFirstLoadThatFailsSaysNothingIsConnectedAndWhy)
{
    // With a grant really there, "Nothing connected yet" below can't come from an empty answer; it
    // has to come from the failed load.
    ASSERT_FALSE(localBackend.addOAuthGrant(email, u"Desk Assistant"_s).isEmpty());
    ASSERT_TRUE(localBackend.stop());
    MCPSettings* page = showPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->grants().has_value());
    EXPECT_EQ(rowTitles(*page), QStringList{u"Nothing connected yet"_s});
    EXPECT_EQ(page->connectedRows().first()->detail(), u"Assistants you connect show up here."_s);
    EXPECT_EQ(page->connectedGroup()->footer(), MCPSettings::loadFailed);
}

}  // namespace
}  // namespace corvane::test
