// Share and request links against the local backend: a share made on one computer is found by the
// other, a share of another workspace of the user is not taken, requests are created, renamed and
// listed newest first, rows with null fields decode.

#include "BackendFixture.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class SyncLinksAgainstBackend : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        sync->setShareBase(backend.siteUrl());
    }

    QJsonArray table(const QString& name)
    {
        const auto read = runToCompletion(client.from(name).select(u"*"_s).get());
        EXPECT_TRUE(read.ok());
        return read.ok() ? read.value() : QJsonArray();
    }
};

TEST_F(SyncLinksAgainstBackend, AShareMadeOnOneComputerIsTheShareOfTheOther)
{
    const auto first = runToCompletion(sync->link(SyncKind::Recording, u"R-1"_s));
    ASSERT_TRUE(first.ok()) << first.error().detail.toStdString();
    const QJsonArray shares = table(u"shares"_s);
    ASSERT_EQ(shares.size(), 1);
    const QString slug = shares.first()[u"slug"_s].toString();
    EXPECT_TRUE(QRegularExpression(u"^[A-Za-z0-9_-]{22}$"_s).match(slug).hasMatch()) << slug.toStdString();
    EXPECT_EQ(shares.first()[u"item_id"_s].toString(), u"R-1"_s);
    EXPECT_EQ(QUuid::fromString(shares.first()[u"workspace_id"_s].toString()), workspace);
    EXPECT_EQ(first.value().host(), backend.siteUrl().host());
    EXPECT_TRUE(first.value().path().endsWith(u"/s/"_s + slug)) << first.value().toString().toStdString();

    Sync other(recording, clock, root.path() + u"/other/sync.json"_s);
    other.setShareBase(backend.siteUrl());
    other.setUserID(user);
    other.setWorkspaceID(workspace);
    const auto second = runToCompletion(other.link(SyncKind::Recording, u"R-1"_s));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(table(u"shares"_s).size(), 1);
    EXPECT_EQ(other.state().shares->value(u"recording/R-1"_s), slug);

    // Another record gets a slug of its own.
    const auto third = runToCompletion(sync->link(SyncKind::Recording, u"R-2"_s));
    ASSERT_TRUE(third.ok());
    EXPECT_NE(third.value(), first.value());
    EXPECT_EQ(table(u"shares"_s).size(), 2);
}

// The user also belongs to a second workspace, which holds a share of a record with the same kind and
// id. The row rules let the user see it; the lookup must still answer for the engine's workspace only.
TEST_F(SyncLinksAgainstBackend, AShareOfAnotherWorkspaceOfTheUserIsNotTaken)
{
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The service has no call that adds a member: the test writes the rows as an administrator would.
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"second-workspace"_s);
        database.setDatabaseName(backend.dataDir() + u"/backend.sqlite3"_s);
        ASSERT_TRUE(database.open()) << database.lastError().text().toStdString();
        QSqlQuery query(database);
        const qint64 later = QDateTime::currentMSecsSinceEpoch() * 1000 + 60'000'000;  // after the personal one
        ASSERT_TRUE(query.exec(u"PRAGMA busy_timeout = 5000"_s));
        ASSERT_TRUE(query.prepare(u"INSERT INTO workspaces (id, created_at) VALUES (?, ?)"_s));
        query.addBindValue(other);
        query.addBindValue(later);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        ASSERT_TRUE(query.prepare(u"INSERT INTO memberships (workspace_id, user_id, role, created_at) VALUES (?, ?, 'owner', ?)"_s));
        query.addBindValue(other);
        query.addBindValue(user.toString(QUuid::WithoutBraces).toLower());
        query.addBindValue(later);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        query.finish();
        database.close();
    }
    QSqlDatabase::removeDatabase(u"second-workspace"_s);

    const QString otherSlug = u"otherWorkspaceSlug0000"_s;
    const auto inserted = runToCompletion(client.from(u"shares"_s).insert(QJsonArray{QJsonObject{
        {u"slug"_s, otherSlug}, {u"workspace_id"_s, other}, {u"kind"_s, u"recording"_s}, {u"item_id"_s, u"R-1"_s}}}));
    ASSERT_TRUE(inserted.ok()) << inserted.error().detail.toStdString();
    ASSERT_EQ(table(u"shares"_s).size(), 1);  // the user sees the other workspace's share

    const auto link = runToCompletion(sync->link(SyncKind::Recording, u"R-1"_s));
    ASSERT_TRUE(link.ok()) << link.error().detail.toStdString();
    EXPECT_FALSE(link.value().path().endsWith(otherSlug)) << link.value().toString().toStdString();
    QStringList workspaces;
    for (const QJsonValue row : table(u"shares"_s))
        workspaces.append(QUuid::fromString(row[u"workspace_id"_s].toString()).toString(QUuid::WithoutBraces));
    workspaces.sort();
    QStringList expected{workspace.toString(QUuid::WithoutBraces), QUuid::fromString(other).toString(QUuid::WithoutBraces)};
    expected.sort();
    EXPECT_EQ(workspaces, expected);
}

TEST_F(SyncLinksAgainstBackend, RequestsAreCreatedRenamedAndListedNewestFirst)
{
    const auto older = runToCompletion(sync->createRequest(sync->newSlug().value(), u"Screenshots of the bug"_s));
    ASSERT_TRUE(older.ok()) << older.error().detail.toStdString();
    const auto newer = runToCompletion(sync->createRequest(sync->newSlug().value(), QString()));
    ASSERT_TRUE(newer.ok());
    // A row written by another client with neither title nor kind.
    QJsonArray bare;
    bare.append(QJsonObject{{u"slug"_s, u"bare-slug"_s}, {u"workspace_id"_s, workspace.toString(QUuid::WithoutBraces)},
                            {u"message"_s, QJsonValue::Null}});
    ASSERT_TRUE(runToCompletion(client.from(u"requests"_s).insert(bare)).ok());

    const QString olderSlug = older.value().path().section(u'/', -1);
    ASSERT_TRUE(runToCompletion(sync->renameRequest(olderSlug, u"Renamed"_s)).ok());

    const auto listed = runToCompletion(sync->requestLinks());
    ASSERT_TRUE(listed.ok()) << listed.error().detail.toStdString();
    ASSERT_EQ(listed.value().size(), 3u);
    EXPECT_EQ(listed.value().at(0).slug, u"bare-slug"_s);
    EXPECT_FALSE(listed.value().at(0).message);
    EXPECT_FALSE(listed.value().at(0).kind);
    EXPECT_TRUE(listed.value().at(0).active);
    EXPECT_EQ(listed.value().at(1).slug, newer.value().path().section(u'/', -1));
    EXPECT_EQ(listed.value().at(1).message, u""_s);
    EXPECT_EQ(listed.value().at(2).slug, olderSlug);
    EXPECT_EQ(listed.value().at(2).message, u"Renamed"_s);
    EXPECT_TRUE(newer.value().path().contains(u"/r/"_s));
}

}  // namespace
}  // namespace corvane::test
