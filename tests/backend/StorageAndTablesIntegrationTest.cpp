/*
 * Runs the backend client against a local backend started for each test, so table queries and file
 * storage are checked by real replies. SetUp signs up a user and looks up the workspace that user
 * belongs to; the tests build their rows and storage paths from those two ids. Results are taken
 * by running each asynchronous call to completion before the next one starts, since the later
 * steps read what the earlier ones wrote. A second fixture starts the backend with a small upload
 * limit to reach the refusal of a large file.
 */
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "support/Async.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A signed-in client with its workspace, as the sync engine starts from.
class StorageAndTables : public ::testing::Test {
protected:
    explicit StorageAndTables(test::LocalBackend::Options options = {}) : backend(std::move(options)) {}

    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        client = std::make_unique<BackendClient>(
            BackendConfiguration{backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, store, clock,
            QUrl(u"corvane://auth-callback"_s));
        // The sign-up has to return a session at once: the queries that follow are made as this
        // user, and userId is read from it.
        const auto signedUp =
            test::runToCompletion(client->auth().signUp(u"st@example.com"_s, u"long enough 9"_s, {}, QUrl()));
        ASSERT_TRUE(signedUp.ok() && signedUp.value().session);
        userId = signedUp.value().session->user.id;
        // The workspace is looked up, not created, so signing up must already have led to a
        // membership. Because of limit(1), the size check below proves that there is at least one,
        // not exactly one.
        const Result<QJsonArray> memberships = test::runToCompletion(client->from(u"memberships"_s)
                                                                         .select(u"workspace_id"_s)
                                                                         .eq(u"user_id"_s, userId)
                                                                         .order(u"created_at"_s)
                                                                         .limit(1)
                                                                         .get());
        ASSERT_TRUE(memberships.ok()) << memberships.error().detail.toStdString();
        ASSERT_EQ(memberships.value().size(), 1);
        workspaceId = memberships.value().first()[u"workspace_id"_s].toString();
    }

    // The QFile is local, so it is flushed and closed on return, before the path reaches an
    // upload. The file itself lives until the fixture's temporary folder goes.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    test::LocalBackend backend;
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    test::MemorySecretStore store;
    // Declared after the store and the clock it is built over, so it is destroyed before them.
    std::unique_ptr<BackendClient> client;
    QTemporaryDir folder;
    QString userId;
    QString workspaceId;
};

class StorageWithALimit : public StorageAndTables {
protected:
    // The limit lies below the 4096 bytes that the test on this fixture uploads.
    StorageWithALimit() : StorageAndTables(test::LocalBackend::Options{false, {u"--storage-size-limit"_s, u"1024"_s}}) {}
};

TEST_F(StorageAndTables, UpsertReplacesTheRowAndFiltersFindIt)
{
    // Only the text differs between calls. Workspace, kind and id stay the same, and they are the
    // conflict columns of the upsert below.
    const auto row = [&](const QString& text) {
        return QJsonObject{{u"workspace_id"_s, workspaceId}, {u"kind"_s, u"idea"_s},   {u"id"_s, u"ID-1"_s},
                           {u"data"_s, QJsonObject{{u"text"_s, text}}}, {u"files"_s, QJsonArray{}},
                           {u"deleted"_s, false},                         {u"owner_id"_s, userId}};
    };
    for (const QString& text : {u"first"_s, u"second"_s}) {
        const Result<QJsonArray> written = test::runToCompletion(
            client->from(u"items"_s).upsert(QJsonArray{row(text)}, u"workspace_id,kind,id"_s, true));
        ASSERT_TRUE(written.ok()) << written.error().detail.toStdString();
    }
    const Result<QJsonArray> pulled = test::runToCompletion(client->from(u"items"_s)
                                                                .select(u"kind,id,data,files,r2_files,deleted,synced_at"_s)
                                                                .eq(u"owner_id"_s, userId)
                                                                .order(u"synced_at"_s)
                                                                .limit(500)
                                                                .get());
    ASSERT_TRUE(pulled.ok()) << pulled.error().detail.toStdString();
    // Two writes and one row: the second upsert hit the first one's key and replaced it.
    ASSERT_EQ(pulled.value().size(), 1);
    const QJsonObject stored = pulled.value().first().toObject();
    EXPECT_EQ(stored[u"data"_s].toObject()[u"text"_s].toString(), u"second"_s);

    // The last synced_at serves as the cursor for the next pull. The comparison is strict, so the
    // row that supplied the cursor is not pulled again; its text is passed on as received, with no
    // date conversion that could lose digits.
    const Result<QJsonArray> later = test::runToCompletion(client->from(u"items"_s)
                                                               .select(u"id"_s)
                                                               .eq(u"owner_id"_s, userId)
                                                               .gt(u"synced_at"_s, stored[u"synced_at"_s].toString())
                                                               .get());
    ASSERT_TRUE(later.ok()) << later.error().detail.toStdString();
    EXPECT_TRUE(later.value().isEmpty());

    // "a,b" contains the character that separates list entries. It has to travel as one quoted
    // value, which matches no row, so only ID-1 is found.
    const Result<QJsonArray> chosen = test::runToCompletion(
        client->from(u"items"_s).select(u"id"_s).eq(u"kind"_s, u"idea"_s).in(u"id"_s, {u"ID-1"_s, u"a,b"_s}).get());
    ASSERT_TRUE(chosen.ok()) << chosen.error().detail.toStdString();
    EXPECT_EQ(chosen.value().size(), 1);
}

TEST_F(StorageAndTables, UploadOverwriteDownloadAndRemove)
{
    const QString path = u"%1/%2/idea/ID-1/audio.wav"_s.arg(workspaceId.toLower(), userId.toLower());
    ASSERT_TRUE(test::runToCompletion(client->storage().upload(path, writeFile(u"a.wav"_s, "first"), u"3600"_s)).ok());
    // Another file for a path that is already taken must succeed, and the download below must give
    // the new bytes alone.
    const Result<Done> again =
        test::runToCompletion(client->storage().upload(path, writeFile(u"b.wav"_s, "second take"), u"3600"_s));
    ASSERT_TRUE(again.ok()) << again.error().detail.toStdString();

    const Result<QByteArray> downloaded = test::runToCompletion(client->storage().download(path));
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().detail.toStdString();
    EXPECT_EQ(downloaded.value(), "second take");

    // One path exists and one does not. The missing one is no error; it is just absent from the
    // returned list, hence one entry for two paths.
    const Result<QJsonArray> removed =
        test::runToCompletion(client->storage().remove({path, u"%1/missing.wav"_s.arg(workspaceId.toLower())}));
    ASSERT_TRUE(removed.ok()) << removed.error().detail.toStdString();
    EXPECT_EQ(removed.value().size(), 1);

    const Result<QByteArray> gone = test::runToCompletion(client->storage().download(path));
    ASSERT_FALSE(gone.ok());
    // The code is text even where it looks like an HTTP status.
    EXPECT_EQ(gone.error().serviceCode, u"404"_s);
}

TEST_F(StorageWithALimit, ATooLargeFileCarriesStatus413)
{
    const QString path = u"%1/%2/idea/ID-2/audio.wav"_s.arg(workspaceId.toLower(), userId.toLower());
    const Result<Done> uploaded =
        test::runToCompletion(client->storage().upload(path, writeFile(u"big.wav"_s, QByteArray(4096, 'x')), u"3600"_s));
    ASSERT_FALSE(uploaded.ok());
    EXPECT_EQ(uploaded.error().serviceCode, u"413"_s);
}

}  // namespace
}  // namespace corvane
