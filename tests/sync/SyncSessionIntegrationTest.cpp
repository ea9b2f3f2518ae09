// Two computers on one account against the local backend, when one of them loses its session: a
// computer that cannot read the account as its user must not take an empty answer for the account.

#include "FakeSyncSource.h"
#include "backend/R2Media.h"
#include "backend/Sync.h"
#include "backend/SyncBackendRemote.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "support/Async.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"
#include "support/TemporaryRoot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

const QString email = u"two@example.org"_s;
const QString password = u"correct horse"_s;

// One computer: its own keyring, client, engine and dictation store. Its auth clock is its own, so a
// test can let its access token run out without waiting.
struct Computer {
    Computer(LocalBackend& backend, const QString& folder)
        : client({backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, secrets, authClock,
                 QUrl(u"corvane://auth-callback"_s)),
          media(client.network(), backend.baseUrl(), backend.publishableKey(), R2Media::tokenOf(client.auth())),
          remote(client, media),
          sync(remote, engineClock, folder + u"/sync.json"_s)
    {
        dictations.keepsApplied = true;
        sync.registerSource(dictations);
    }

    // Lets the flushes the engine scheduled run to their end.
    void settle()
    {
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        const QDeadlineTimer deadline(30s);
        while (sync.isSyncing() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_FALSE(sync.isSyncing()) << "a flush is still running";
    }

    [[nodiscard]] QString text(const QString& id) const
    {
        return QJsonDocument::fromJson(dictations.records.value(id).json).object().value(u"text"_s).toString();
    }

    MemorySecretStore secrets;
    ManualClock authClock{QDateTime::currentDateTimeUtc()};
    BackendClient client;
    R2Media media;
    SyncBackendRemote remote;
    ManualClock engineClock;
    FakeSyncSource dictations{SyncKind::Dictation};
    Sync sync;
};

class ComputersOfOneAccount : public WithTemporaryRoot {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        const auto signedUp = runToCompletion(a.client.auth().signUp(email, password, {}, QUrl()));
        ASSERT_TRUE(signedUp.ok() && signedUp.value().session)
            << (signedUp.ok() ? "no session" : signedUp.error().detail.toStdString());
        user = QUuid::fromString(signedUp.value().session->user.id);
        ASSERT_FALSE(user.isNull());
    }

    // The account's row of a dictation, read by a client of its own.
    QJsonObject serverRow(const QString& id)
    {
        MemorySecretStore secrets;
        BackendClient reader({backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, secrets,
                             Clock::system(), QUrl());
        EXPECT_TRUE(runToCompletion(reader.auth().signIn(email, password)).ok());
        const auto rows = runToCompletion(
            reader.from(u"items"_s).select(u"id,data,deleted"_s).eq(u"kind"_s, u"dictation"_s).eq(u"id"_s, id).get());
        EXPECT_TRUE(rows.ok());
        return rows.ok() && !rows.value().isEmpty() ? rows.value().first().toObject() : QJsonObject();
    }

    LocalBackend backend;
    Computer a{backend, root.path() + u"/a"_s};
    Computer b{backend, root.path() + u"/b"_s};
    QUuid user;
};

TEST_F(ComputersOfOneAccount, AComputerWhoseSessionWasRevokedNeverOverwritesNewerEditsWhenItComesBack)
{
    a.dictations.put(u"X"_s, R"({"text":"v1"})");
    runToCompletion(a.sync.start(user));
    a.settle();
    ASSERT_EQ(serverRow(u"X"_s).value(u"data"_s)[u"text"_s].toString(), u"v1"_s);

    ASSERT_TRUE(runToCompletion(b.client.auth().signIn(email, password)).ok());
    runToCompletion(b.sync.start(user));
    b.settle();
    ASSERT_EQ(b.text(u"X"_s), u"v1"_s);

    // A third computer signs the account out everywhere.
    {
        MemorySecretStore secrets;
        BackendClient third({backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, secrets,
                            Clock::system(), QUrl());
        ASSERT_TRUE(runToCompletion(third.auth().signIn(email, password)).ok());
        ASSERT_TRUE(runToCompletion(third.auth().signOut()).ok());
    }

    // A signs in again and edits the record.
    ASSERT_TRUE(runToCompletion(a.client.auth().signIn(email, password)).ok());
    a.dictations.put(u"X"_s, R"({"text":"v2 edited on A"})");
    a.sync.changed(SyncKind::Dictation, u"X"_s);
    a.settle();
    ASSERT_EQ(serverRow(u"X"_s).value(u"data"_s)[u"text"_s].toString(), u"v2 edited on A"_s);

    // B's access token runs out; its refresh is refused, so B has no session. Its refreshes go on, a
    // reconcile among them.
    b.authClock.advance(2h);
    b.engineClock.suspend(Sync::reconcileInterval + 1s);
    runToCompletion(b.sync.refresh());
    b.settle();
    const auto asNobody = runToCompletion(b.client.from(u"items"_s).select(u"id"_s).get());
    EXPECT_FALSE(asNobody.ok()) << "read as nobody: " << asNobody.value().size() << " rows";
    if (!asNobody.ok())
        EXPECT_EQ(asNobody.error().code, ErrorCode::Unauthorized);
    EXPECT_TRUE(b.sync.state().outbox.isEmpty()) << b.sync.state().outbox.join(u',').toStdString();

    // B's user signs in again: the sign-in starts the engine once more.
    ASSERT_TRUE(runToCompletion(b.client.auth().signIn(email, password)).ok());
    runToCompletion(b.sync.start(user));
    b.settle();
    EXPECT_EQ(b.text(u"X"_s), u"v2 edited on A"_s);
    EXPECT_EQ(serverRow(u"X"_s).value(u"data"_s)[u"text"_s].toString(), u"v2 edited on A"_s);

    runToCompletion(a.sync.refresh());
    a.settle();
    EXPECT_EQ(a.text(u"X"_s), u"v2 edited on A"_s);
}

}  // namespace
}  // namespace corvane::test
