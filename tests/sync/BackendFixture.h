/*
 * Gives a test a signed-up account on a local backend and a sync engine wired to it. SetUp signs
 * the user up, reads the workspace from the memberships table and then builds the engine, which
 * reaches the real remote through a recorder and takes its records from three fake sources. A test
 * changes a source, calls flush and compares the result with what rows, inBucket and inObjectStore
 * read back through the same signed-in client. makeEngine can be called again to get a fresh
 * engine while the account, the sources and the state file path stay the same.
 */
#pragma once

#include "FakeSyncSource.h"
#include "RecordingRemote.h"
#include "SyncFixture.h"
#include "backend/R2Media.h"
#include "backend/Sync.h"
#include "backend/SyncBackendRemote.h"
#include "backend/client/BackendClient.h"
#include "support/Async.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"
#include "support/TemporaryRoot.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::test {

// The real engine over the backend client and the object-store client, against a local backend, with
// one signed-up user. Retries run on a manual clock; the client keeps the real one (tokens are dated by it).
class BackendFixture : public WithTemporaryRoot {
protected:
    // The initializers follow the order of the member declarations: the client needs the backend's
    // address, the media client takes the client's network and its auth for tokens, and the remote
    // needs both clients.
    explicit BackendFixture(LocalBackend::Options options = {})
        : backend(std::move(options)),
          client({backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, secrets, Clock::system(),
                 QUrl(QStringLiteral("corvane://auth-callback"))),
          media(client.network(), backend.baseUrl(), backend.publishableKey(), R2Media::tokenOf(client.auth())),
          remote(client, media)
    {
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test gets as far as
        // using a null engine.
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        const auto signedUp = runToCompletion(
            client.auth().signUp(QStringLiteral("sync@example.org"), QStringLiteral("correct horse"), {}, QUrl()));
        ASSERT_TRUE(signedUp.ok()) << signedUp.error().detail.toStdString();
        ASSERT_TRUE(signedUp.value().session);
        user = QUuid::fromString(signedUp.value().session->user.id);
        const auto memberships =
            runToCompletion(client.from(QStringLiteral("memberships")).select(QStringLiteral("workspace_id"))
                                .eq(QStringLiteral("user_id"), signedUp.value().session->user.id).get());
        ASSERT_TRUE(memberships.ok() && !memberships.value().isEmpty());
        // Nothing here inserts a membership, so the row has to exist by the time the sign-up is
        // answered.
        workspace = QUuid::fromString(memberships.value().first().toObject().value(QStringLiteral("workspace_id")).toString());
        // QUuid::fromString gives a null id for malformed or empty text, so this also catches a
        // missing column.
        ASSERT_FALSE(user.isNull() || workspace.isNull());
        makeEngine();
    }

    [[nodiscard]] QString statePath() const { return root.path() + QStringLiteral("/data/sync.json"); }

    void makeEngine()
    {
        // The old engine is destroyed first. Assigning over it would build the new one while the
        // old one still held the same sources and state path.
        sync.reset();
        sync = std::make_unique<Sync>(recording, clock, statePath());
        for (FakeSyncSource* source : {&dictations, &recordings, &notes})
            sync->registerSource(*source);
        sync->setUserID(user);
        sync->setWorkspaceID(workspace);
    }

    void flush() { runToCompletion(sync->flush()); }

    // The item rows of the account, keyed "kind/id".
    QMap<QString, QJsonObject> rows()
    {
        const auto read = runToCompletion(client.from(QStringLiteral("items"))
                                              .select(QStringLiteral("kind,id,data,files,r2_files,deleted,workspace_id"))
                                              .get());
        // ASSERT needs a function that returns void, so a failed read is recorded with EXPECT and
        // the map comes back empty.
        EXPECT_TRUE(read.ok()) << (read.ok() ? std::string() : read.error().detail.toStdString());
        QMap<QString, QJsonObject> byKey;
        for (const QJsonValue row : read.ok() ? read.value() : QJsonArray())
            byKey.insert(row[QStringLiteral("kind")].toString() + u'/' + row[QStringLiteral("id")].toString(), row.toObject());
        return byKey;
    }

    [[nodiscard]] QString bucketPath(SyncKind kind, const QString& id, const QString& name) const
    {
        // Dereferenced unchecked: the id and name must be ones for which storagePath yields a
        // path.
        return *Sync::storagePath(workspace, user, kind, id, name);
    }

    // What the bucket holds at a path, or an empty optional when nothing is there.
    std::optional<QByteArray> inBucket(SyncKind kind, const QString& id, const QString& name)
    {
        const auto bytes = runToCompletion(client.storage().download(bucketPath(kind, id, name)));
        return bytes.ok() ? std::optional(bytes.value()) : std::nullopt;
    }

    std::optional<QByteArray> inObjectStore(SyncKind kind, const QString& id, const QString& name)
    {
        const QString path = root.path() + QStringLiteral("/check/") + name;
        // The check path holds the name but not the kind or id, so objects of the same name share
        // it and an earlier copy is removed first.
        QFile::remove(path);
        if (!runToCompletion(media.download(kind, id, name, path)).ok())
            return std::nullopt;
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt;
    }

    QString localFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = root.path() + QStringLiteral("/local/") + name;
        EXPECT_TRUE(writeFileAtomically(path, bytes).ok());
        return path;
    }

    LocalBackend backend;
    MemorySecretStore secrets;
    BackendClient client;
    R2Media media;
    SyncBackendRemote remote;
    RecordingRemote recording{remote};  // what the engine uses: the real remote, with its reads noted
    ManualClock clock;
    FakeSyncSource dictations{SyncKind::Dictation};
    FakeSyncSource recordings{SyncKind::Recording};
    FakeSyncSource notes{SyncKind::Note};
    // Declared after the recorder, the clock and the sources it was given, so it is destroyed
    // before them.
    std::unique_ptr<Sync> sync;
    QUuid user;
    QUuid workspace;
};

}  // namespace corvane::test
