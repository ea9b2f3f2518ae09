// Settings sync end to end: two computers signed in to one account, each with its own user defaults,
// keep the synchronised preferences in step through the local backend's "user_settings" table.

#include "backend/SettingsBackendRemote.h"
#include "backend/SettingsSync.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "support/Async.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"
#include "support/TemporaryRoot.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

const QString email = u"settings@example.org"_s;
const QString password = u"correct horse"_s;

// One computer: its own secret store, client, user defaults, clock and settings sync.
struct Computer {
    Computer(LocalBackend& backend, const QString& defaultsPath, QDateTime wallStart)
        : client({backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, secrets, Clock::system(),
                 QUrl(u"corvane://auth-callback"_s)),
          remote(client),
          defaults(defaultsPath),
          clock(wallStart),
          sync(remote, defaults, clock)
    {
    }

    // Lets the debounced push become due and waits for the backend's answer.
    bool pushDue()
    {
        clock.advance(SettingsSync::pushDelay);
        return QTest::qWaitFor([this] { return !sync.isPushPending(); }, 20000);
    }

    MemorySecretStore secrets;
    BackendClient client;
    SettingsBackendRemote remote;
    Defaults defaults;
    ManualClock clock;
    SettingsSync sync;
    QSignalSpy remotelyChanged{&sync, &SettingsSync::preferencesChangedRemotely};
};

class SettingsSyncAgainstBackend : public WithTemporaryRoot {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        const auto signedUp = runToCompletion(first.client.auth().signUp(email, password, {}, QUrl()));
        ASSERT_TRUE(signedUp.ok()) << signedUp.error().detail.toStdString();
        const auto signedIn = runToCompletion(second.client.auth().signIn(email, password));
        ASSERT_TRUE(signedIn.ok()) << signedIn.error().detail.toStdString();
    }

    // The account's row as the service holds it.
    QJsonObject row()
    {
        const auto read = runToCompletion(first.client.from(u"user_settings"_s).select(u"data,updated_at"_s).get());
        EXPECT_TRUE(read.ok() && read.value().size() == 1);
        return read.ok() && !read.value().isEmpty() ? read.value().first().toObject() : QJsonObject();
    }

    LocalBackend backend;
    Computer first{backend, root.path() + u"/first/defaults.json"_s,
                   QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC)};
    Computer second{backend, root.path() + u"/second/defaults.json"_s,
                    QDateTime(QDate(2026, 3, 1), QTime(9, 45), Qt::UTC)};
};

TEST_F(SettingsSyncAgainstBackend, TwoComputersOnOneAccountConverge)
{
    const QByteArray shortcut = R"({"key":49,"modifiers":["control","shift"]})";
    ASSERT_TRUE(first.defaults.set(u"recording.countdown"_s, 3));
    ASSERT_TRUE(first.defaults.set(u"capture.copy"_s, true));
    ASSERT_TRUE(first.defaults.set(u"recording.quality"_s, 2.5));
    ASSERT_TRUE(first.defaults.set(u"shortcut"_s, shortcut));
    ASSERT_TRUE(second.defaults.set(u"recording.countdown"_s, 10));
    ASSERT_TRUE(second.defaults.set(u"hideMainWindow"_s, true));
    ASSERT_TRUE(second.defaults.set(u"settings.page"_s, u"privacy"_s));

    // The first computer finds no row and creates it from its own settings.
    runToCompletion(first.sync.start());
    const QJsonObject created = row();
    EXPECT_EQ(created[u"data"_s].toObject().size(), 4);
    EXPECT_EQ(first.defaults.string(SettingsSync::versionKey), created[u"updated_at"_s].toString());

    // The second takes the row whole: its own synchronised values go, its local ones stay.
    runToCompletion(second.sync.start());
    EXPECT_EQ(second.remotelyChanged.count(), 1);
    EXPECT_EQ(second.defaults.kind(u"recording.countdown"_s), Defaults::Kind::Integer);
    EXPECT_EQ(second.defaults.integer(u"recording.countdown"_s), 3);
    EXPECT_EQ(second.defaults.kind(u"recording.quality"_s), Defaults::Kind::Double);
    EXPECT_EQ(second.defaults.doubleValue(u"recording.quality"_s), 2.5);
    EXPECT_EQ(second.defaults.data(u"shortcut"_s), shortcut);
    EXPECT_TRUE(second.defaults.boolValue(u"capture.copy"_s));
    EXPECT_FALSE(second.defaults.contains(u"hideMainWindow"_s));
    EXPECT_EQ(second.defaults.string(u"settings.page"_s), u"privacy"_s);
    // Applying pushed nothing back.
    EXPECT_FALSE(second.sync.isPushPending());
    EXPECT_TRUE(second.pushDue());
    EXPECT_EQ(row(), created);

    // A change on the second reaches the first at its next refresh.
    ASSERT_TRUE(second.defaults.set(u"recording.countdown"_s, 5));
    QCoreApplication::processEvents();
    ASSERT_TRUE(second.sync.isPushPending());
    ASSERT_TRUE(second.pushDue());
    const QJsonObject changed = row();
    EXPECT_NE(changed[u"updated_at"_s], created[u"updated_at"_s]);
    EXPECT_EQ(second.defaults.string(SettingsSync::versionKey), changed[u"updated_at"_s].toString());

    runToCompletion(first.sync.pull());
    EXPECT_EQ(first.remotelyChanged.count(), 1);
    EXPECT_EQ(first.defaults.integer(u"recording.countdown"_s), 5);
    EXPECT_FALSE(first.sync.isPushPending());
    EXPECT_EQ(first.sync.snapshot(), second.sync.snapshot());

    // Refreshes of the unchanged row apply nothing again.
    runToCompletion(first.sync.pull());
    runToCompletion(second.sync.pull());
    EXPECT_EQ(first.remotelyChanged.count(), 1);
    EXPECT_EQ(second.remotelyChanged.count(), 1);
    EXPECT_EQ(row(), changed);
}

// A computer that starts while the backend is unreachable knows nothing of the account's row: its local
// changes wait, and the next refresh takes the row another computer wrote instead of replacing it.
TEST_F(SettingsSyncAgainstBackend, AComputerStartedOfflineTakesTheAccountsRowAtTheNextRefresh)
{
    ASSERT_TRUE(first.defaults.set(u"recording.countdown"_s, 3));
    ASSERT_TRUE(second.defaults.set(u"recording.countdown"_s, 10));
    runToCompletion(first.sync.start());
    const QJsonObject created = row();

    ASSERT_TRUE(backend.stop());
    runToCompletion(second.sync.start());
    EXPECT_FALSE(second.sync.lastSynced());
    ASSERT_TRUE(second.defaults.set(u"recording.countdown"_s, 12));
    QCoreApplication::processEvents();
    EXPECT_FALSE(second.sync.isPushPending());

    ASSERT_TRUE(backend.start());
    runToCompletion(second.sync.pull());
    EXPECT_EQ(row(), created);
    EXPECT_EQ(second.defaults.integer(u"recording.countdown"_s), 3);
    EXPECT_EQ(second.remotelyChanged.count(), 1);
}

}  // namespace
}  // namespace corvane::test
